// Named locks on Linux as sockets bound to a name in the abstract namespace:
// binding is atomic, a second bind of the name fails, and the name is free
// again as soon as the socket is closed, also by the end of a killed process.
// No file is made, so no file can be in the way or be a link.
#include "platform/named_lock.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/unique_fd.h"

namespace tarv::platform {
namespace {

class SocketLock final : public NamedLock {
public:
    explicit SocketLock(UniqueFd socket) : socket_(std::move(socket)) {}

private:
    UniqueFd socket_;
};

} // namespace

Result<std::unique_ptr<NamedLock>> takeNamedLock(const std::string& name)
{
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return Error(ErrorKind::Io, std::string("cannot make a lock: ") + std::strerror(errno));
    const std::string abstract = hashedLockName("tarvfw-lock-", name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy(address.sun_path + 1, abstract.data(), abstract.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EADDRINUSE)
            return Error(ErrorKind::Busy, "in use");
        return Error(ErrorKind::Io, std::string("cannot take a lock: ") + std::strerror(errno));
    }
    return std::unique_ptr<NamedLock>(std::make_unique<SocketLock>(std::move(socket)));
}

} // namespace tarv::platform
