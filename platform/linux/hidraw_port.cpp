#include "platform/linux/hidraw_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace tarv::platform {
namespace {

// Input reports arrive without their report ID. The scratch buffer is larger
// than a report so that an oversized one shows as a wrong byte count instead
// of being cut to size unnoticed.
constexpr std::size_t kReportBodySize = kInputReportSize - 1;
constexpr std::size_t kReadScratchSize = 256;

enum class Pending { None, Read, Write };

ssize_t readRetrying(int fd, void* buffer, std::size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t writeRetrying(int fd, const void* buffer, std::size_t size)
{
    ssize_t n;
    do
        n = ::write(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

class HidrawDevice final : public HidDevice {
public:
    HidrawDevice(UniqueFd node, UniqueFd wake, DeviceClaim hold)
        : hold_(std::move(hold)), node_(std::move(node)), wake_(std::move(wake))
    {
    }

    // Starts the I/O thread; false when it cannot be created.
    bool startIoThread()
    {
        try {
            ioThread_ = std::thread([this] { ioLoop(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    ~HidrawDevice() override
    {
        {
            std::lock_guard lock(mutex_);
            exiting_ = true;
        }
        wakeIoThread();
        if (ioThread_.joinable())
            ioThread_.join();
    }

    TransferStart startRead(uint8_t (&report)[kInputReportSize], Event& done) override
    {
        std::lock_guard lock(mutex_);
        if (pending_ != Pending::None)
            return TransferStart::OtherError;
        const ssize_t n = readRetrying(node_.get(), scratch_, sizeof scratch_);
        if (n > 0) {
            deliverReadLocked(report, std::size_t(n));
            return TransferStart::CompletedAtOnce;
        }
        if (n == 0)  // end of file: the other side is gone
            return TransferStart::OtherError;
        const TransferStart start = transferStartForErrno(errno);
        if (start == TransferStart::Pending) {
            pending_ = Pending::Read;
            readTarget_ = report;
            done_ = &done;
            ++generation_;
            wakeIoThread();
        }
        return start;
    }

    TransferStart startWrite(const uint8_t (&report)[kOutputReportSize], Event& done) override
    {
        std::lock_guard lock(mutex_);
        if (pending_ != Pending::None || nodeGone())
            return TransferStart::OtherError;
        std::memcpy(writeBuffer_, report, kOutputReportSize);
        pending_ = Pending::Write;
        done_ = &done;
        ++generation_;
        wakeIoThread();
        return TransferStart::Pending;
    }

    bool transferResult(uint32_t& bytes) override
    {
        std::lock_guard lock(mutex_);
        if (!resultOk_)
            return false;
        bytes = resultBytes_;
        return true;
    }

    void cancelIo() override
    {
        {
            std::lock_guard lock(mutex_);
            if (pending_ == Pending::None)
                return;
            // After this no completion of the cancelled transfer touches the
            // caller's buffer or event: the I/O thread checks the generation
            // under the mutex before it delivers anything.
            pending_ = Pending::None;
            readTarget_ = nullptr;
            done_ = nullptr;
            ++generation_;
        }
        wakeIoThread();
    }

private:
    bool nodeGone() const
    {
        pollfd probe{node_.get(), 0, 0};
        return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }

    void wakeIoThread()
    {
        const uint64_t one = 1;
        // A full counter already means "wake up"; nothing else can fail here.
        [[maybe_unused]] ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    }

    void drainWake()
    {
        uint64_t count;
        [[maybe_unused]] ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
    }

    void deliverReadLocked(uint8_t* report, std::size_t n)
    {
        report[0] = 0x00;
        std::memcpy(report + 1, scratch_, std::min(n, kReportBodySize));
        resultOk_ = true;
        resultBytes_ = uint32_t(n + 1);
    }

    void completeLocked(bool ok, uint32_t bytes)
    {
        resultOk_ = ok;
        resultBytes_ = bytes;
        pending_ = Pending::None;
        readTarget_ = nullptr;
        Event* done = std::exchange(done_, nullptr);
        done->set();  // under the mutex, so a cancelIo that returned never sees it
    }

    // Called with the mutex held when the node is readable for the pending read.
    void finishReadLocked()
    {
        const ssize_t n = readRetrying(node_.get(), scratch_, sizeof scratch_);
        if (n > 0) {
            uint8_t* target = readTarget_;
            deliverReadLocked(target, std::size_t(n));
            completeLocked(true, resultBytes_);
        } else if (n == 0 || errno != EAGAIN) {
            completeLocked(false, 0);
        }
        // EAGAIN: another reader took the report; keep waiting.
    }

    void ioLoop()
    {
        // Writing to a stand-in socket whose peer has gone raises SIGPIPE;
        // here it must be a failed write, not the end of the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        // A write is tried as soon as it is started: hidraw nodes take a
        // write whenever the device is there, but kernels before 5.5 never
        // report POLLOUT on them. Only a write refused with EAGAIN (a
        // stand-in socket that is full) waits for POLLOUT.
        uint64_t writeRefusedIn = 0;  // generation whose write met EAGAIN; starts count from 1

        std::unique_lock lock(mutex_);
        while (!exiting_) {
            const Pending pending = pending_;
            const uint64_t generation = generation_;
            lock.unlock();

            const bool writeNow = pending == Pending::Write && writeRefusedIn != generation;
            bool nodeReady = false;
            if (!writeNow) {
                pollfd fds[2] = {
                    {wake_.get(), POLLIN, 0},
                    {pending == Pending::None ? -1 : node_.get(),
                     short(pending == Pending::Read ? POLLIN : POLLOUT), 0},
                };
                const int ready = ::poll(fds, 2, -1);
                if (ready < 0 && errno != EINTR) {
                    lock.lock();
                    if (pending_ != Pending::None && generation_ == generation)
                        completeLocked(false, 0);
                    continue;
                }
                if (ready > 0 && (fds[0].revents & POLLIN))
                    drainWake();
                nodeReady = ready > 0 && fds[1].revents != 0;
            }

            if (pending == Pending::Write && (writeNow || nodeReady)) {
                uint8_t report[kOutputReportSize];
                lock.lock();
                if (pending_ != Pending::Write || generation_ != generation)
                    continue;
                std::memcpy(report, writeBuffer_, sizeof report);
                lock.unlock();
                // May block until the controller takes the report.
                const ssize_t n = writeRetrying(node_.get(), report, sizeof report);
                const int error = errno;
                lock.lock();
                if (pending_ != Pending::Write || generation_ != generation)
                    continue;  // cancelled meanwhile; the result is nobody's
                if (n >= 0)
                    completeLocked(true, uint32_t(n));
                else if (error == EAGAIN)
                    writeRefusedIn = generation;
                else
                    completeLocked(false, 0);
                continue;
            }

            lock.lock();
            if (nodeReady && pending == Pending::Read && pending_ == Pending::Read
                && generation_ == generation)
                finishReadLocked();
        }
    }

    const DeviceClaim hold_;   // first member: let go after the node is closed
    UniqueFd node_;
    UniqueFd wake_;
    std::thread ioThread_;

    std::mutex mutex_;
    bool exiting_ = false;                 // all below guarded by mutex_
    Pending pending_ = Pending::None;
    uint64_t generation_ = 0;              // changes with every start and cancel
    uint8_t* readTarget_ = nullptr;
    Event* done_ = nullptr;
    uint8_t writeBuffer_[kOutputReportSize] = {};
    uint8_t scratch_[kReadScratchSize] = {};
    bool resultOk_ = false;
    uint32_t resultBytes_ = 0;
};

} // namespace

int openHidrawNode(const char* node)
{
    return ::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

TransferStart transferStartForErrno(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return TransferStart::Pending;
    case ENOMEM:
        return TransferStart::NotEnoughMemory;
    case EFAULT:
        return TransferStart::InvalidUserBuffer;
    case ENOBUFS:
        return TransferStart::NotEnoughQuota;
    default:  // ENODEV, EIO, EPIPE after an unplug, and the rest
        return TransferStart::OtherError;
    }
}

std::unique_ptr<HidDevice> makeHidrawDevice(UniqueFd fd, DeviceClaim hold)
{
    if (!fd.valid())
        return nullptr;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return nullptr;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid())
        return nullptr;
    auto device = std::make_unique<HidrawDevice>(std::move(fd), std::move(wake), std::move(hold));
    if (!device->startIoThread())
        return nullptr;
    return device;
}

HidrawPort::HidrawPort(HidrawPortOptions options) : options_(std::move(options))
{
    if (!options_.openNode)
        options_.openNode = openHidrawNode;
}

Error hidrawOpenError(const std::string& node, int error)
{
    if (isPermissionError(error))
        return Error(ErrorKind::NoPermission, permissionDeniedMessage(node));
    const std::string text = node + ": " + std::strerror(error);
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return Error(ErrorKind::NotFound, text);
    case EBUSY:
        return Error(ErrorKind::Busy, text);
    default:
        return Error(ErrorKind::Io, text);
    }
}

std::string nodeInUseText(const std::string& node)
{
    return node + ": " + kHeldByAnotherUserWords;
}

namespace {

// The node's path, or NotFound.
Result<std::string> nodeOf(const char* path, const HidrawPortOptions& options)
{
    if (path == nullptr || *path == '\0')
        return Error(ErrorKind::NotFound, "no device path");
    std::string node = options.resolveNode ? options.resolveNode(path) : std::string(path);
    if (node.empty())
        return Error(ErrorKind::NotFound, std::string(path) + ": no such device");
    return node;
}

// Locks the node through fd, its descriptor, for the port; the hold keeps
// keeper (fd itself, or a duplicate of it that the lock outlives the device
// with) open. A file system without such locks leaves nothing to honour.
Result<DeviceClaim> lockNode(const std::string& node, int fd, UniqueFd keeper)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Error(ErrorKind::Busy, nodeInUseText(node));
        if (errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP)
            return Error(ErrorKind::Io, node + ": cannot lock it: " + std::strerror(errno));
    }
    if (!keeper.valid())
        return Error(ErrorKind::Io, node + ": cannot keep its lock: " + std::strerror(errno));
    return DeviceClaim(std::make_shared<const UniqueFd>(std::move(keeper)));
}

} // namespace

OpenedDevice HidrawPort::open(const char* path)
{
    Result<std::string> node = nodeOf(path, options_);
    if (!node)
        return std::move(node).error();
    UniqueFd fd(options_.openNode(node->c_str()));
    if (!fd.valid())
        return hidrawOpenError(*node, errno);
    // The first open of the port takes the lock on this descriptor; its
    // duplicate holds it on for the port's later opens.
    Result<DeviceClaim> hold =
        claims_.hold(*node, [&] { return lockNode(*node, fd.get(), UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0))); });
    if (!hold)
        return std::move(hold).error();
    std::unique_ptr<HidDevice> device = makeHidrawDevice(std::move(fd), std::move(*hold));
    if (!device)
        return Error(ErrorKind::Io, *node + ": cannot start its I/O thread");
    return device;
}

Result<DeviceClaim> HidrawPort::claim(const char* path)
{
    Result<std::string> node = nodeOf(path, options_);
    if (!node)
        return std::move(node).error();
    return claims_.hold(*node, [&]() -> Result<DeviceClaim> {
        UniqueFd fd(options_.openNode(node->c_str()));
        if (!fd.valid())
            return hidrawOpenError(*node, errno);
        const int descriptor = fd.get();
        return lockNode(*node, descriptor, std::move(fd));
    });
}

} // namespace tarv::platform
