/*
 * Tells a waiting loop about device nodes appearing or vanishing under a device root, using one
 * non-blocking inotify descriptor. The root is watched for hidraw nodes; its snd folder is watched
 * for controlC nodes, and that watch is added later if the folder only appears after start. wait
 * polls the descriptor until a deadline and drains every queued event, returning true only when
 * one of them is relevant.
 */
#include "platform/linux/dev_node_notifications.h"

#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace tarv::platform {
namespace {

// Creation, deletion, renames in and out, and attribute changes such as permissions.
constexpr uint32_t kNodeEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

class DevNodeNotifications final : public DeviceNotifications {
public:
    DevNodeNotifications(UniqueFd inotify, int devWatch, std::string devRoot)
        : inotify_(std::move(inotify)), devWatch_(devWatch), devRoot_(std::move(devRoot))
    {
        watchSoundFolder();
    }

    bool wait(uint32_t timeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{inotify_.get(), POLLIN, 0};
            // The remaining time is recomputed each round: a 500 ms wait interrupted after 200 ms
            // polls again for about 300 ms, and a passed deadline polls once with 0.
            const int result = ::poll(&ready, 1, left.count() > 0 ? int(left.count()) : 0);
            if (result < 0 && errno != EINTR)
                return false;
            // Irrelevant events are consumed and the wait continues until the deadline.
            if (result > 0 && readEvents())
                return true;
            if (Clock::now() >= deadline)
                return false;
        }
    }

private:
    // Reads every queued event; true when one of them is about a node that
    // a scan looks at.
    bool readEvents()
    {
        bool relevant = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            // The descriptor is non-blocking, so once the queue is drained read fails and the loop
            // returns.
            const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
            if (length <= 0)
                return relevant;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                // The kernel pads the name with NULs, so the view ends at the first one.
                const std::string_view name =
                    event.len ? std::string_view(buffer + at + sizeof event) : std::string_view();
                // isRelevant is called first so every event is examined, including the one that
                // starts watching snd.
                relevant = isRelevant(event, name) || relevant;
                at += ssize_t(sizeof event + event.len);
            }
        }
    }

    bool isRelevant(const inotify_event& event, std::string_view name)
    {
        if (event.mask & IN_Q_OVERFLOW)
            return true; // events were lost: one may have been ours
        if (event.wd == devWatch_) {
            if (name == "snd" && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
                watchSoundFolder(); // the first sound card of the machine
                return true;
            }
            return startsWith(name, "hidraw");
        }
        // Attribute changes of controlC nodes are ignored, while on the root a hidraw attribute
        // change counts.
        if (event.wd == soundWatch_ && soundWatch_ >= 0)
            return startsWith(name, "controlC") && !(event.mask & IN_ATTRIB);
        return false;
    }

    void watchSoundFolder()
    {
        const std::string folder = devRoot_ + "/snd";
        // When snd does not exist this returns -1, which no event's descriptor matches until the
        // folder is created.
        soundWatch_ = ::inotify_add_watch(inotify_.get(), folder.c_str(), kNodeEvents | IN_ONLYDIR);
    }

    UniqueFd inotify_;
    int devWatch_;
    int soundWatch_ = -1;
    std::string devRoot_;
};

} // namespace

std::unique_ptr<DeviceNotifications> createDevNodeNotifications(const std::string& devRoot)
{
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid())
        return nullptr;
    // Without a watch on the root the notifier is useless, so creation fails and returns null.
    const int devWatch = ::inotify_add_watch(inotify.get(), devRoot.c_str(), kNodeEvents | IN_ONLYDIR);
    if (devWatch < 0)
        return nullptr;
    return std::make_unique<DevNodeNotifications>(std::move(inotify), devWatch, devRoot);
}

} // namespace tarv::platform
