// Named locks on Windows as named semaphores of count one in the global
// namespace, so that programs of every session see the same lock. A
// semaphore, not a mutex: a mutex belongs to the thread that took it, and a
// lock is taken and dropped on whichever thread opens and closes a device.
// A holder that is killed never gives its count back, but its handle closes
// and the semaphore goes with the last handle: holders keep a handle only
// while they hold the count, and a taker that finds it taken closes its own
// at once, so the next taker makes a fresh one.
#include "platform/named_lock.h"

#include <windows.h>

#include <string>

namespace tarv::platform {
namespace {

class SemaphoreLock final : public NamedLock {
public:
    explicit SemaphoreLock(HANDLE semaphore) : semaphore_(semaphore) {}
    ~SemaphoreLock() override
    {
        ReleaseSemaphore(semaphore_, 1, nullptr);
        CloseHandle(semaphore_);
    }
    SemaphoreLock(const SemaphoreLock&) = delete;
    SemaphoreLock& operator=(const SemaphoreLock&) = delete;

private:
    const HANDLE semaphore_;
};

} // namespace

Result<std::unique_ptr<NamedLock>> takeNamedLock(const std::string& name)
{
    const HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, hashedLockName("Global\\tarvfw-lock-", name).c_str());
    if (!semaphore) {
        const DWORD error = GetLastError();
        // A holder whose rights this program lacks (an elevated dialog seen
        // from a plain one): the lock exists, so it is held.
        if (error == ERROR_ACCESS_DENIED)
            return Error(ErrorKind::Busy, "in use");
        return Error(ErrorKind::Io, "cannot make a lock: error " + std::to_string(error));
    }
    if (WaitForSingleObject(semaphore, 0) != WAIT_OBJECT_0) {
        CloseHandle(semaphore);
        return Error(ErrorKind::Busy, "in use");
    }
    return std::unique_ptr<NamedLock>(std::make_unique<SemaphoreLock>(semaphore));
}

} // namespace tarv::platform
