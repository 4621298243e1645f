/*
 * Connects a VirtualController to the device side of a HID gadget. open opens the hidg node
 * nonblocking and the UDC state attribute, then starts the controller unplugged. run polls both,
 * along with a stop descriptor. The controller is plugged in and connected only while the UDC
 * reads "configured" (followUdcState). Requests read from the node go to the controller under its
 * mutex (receive). Answers the controller has ready are written back one at a time once the node
 * takes output. run returns when stopFd becomes readable, or on an I/O error.
 */
#include "sim/gadget/hidg_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tarv::sim {
namespace {

using Clock = VirtualController::Clock;

// Larger than a report, so that an oversized one shows instead of being cut.
constexpr std::size_t kScratchSize = 256;
// Reports on the wire carry no report ID, while the controller's report types keep byte 0 for it;
// each body is the report size less that byte.
constexpr std::size_t kRequestBodySize = platform::kOutputReportSize - 1;   // 32
constexpr std::size_t kAnswerBodySize = platform::kInputReportSize - 1;     // 64

// How often the UDC state is read again when the kernel does not notify a
// change of it (sysfs_notify is not promised for every UDC driver).
constexpr auto kStateRecheck = std::chrono::milliseconds(100);

std::string readState(int fd)
{
    // One byte is kept for the null. pread at offset 0 reads the attribute from its start every
    // time, as sysfs wants after a poll.
    char text[64] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return {};
    std::string state(text, std::size_t(n));
    // Trailing newline and spaces are trimmed, e.g. "configured\n" becomes "configured".
    while (!state.empty() && (state.back() == '\n' || state.back() == ' '))
        state.pop_back();
    return state;
}

} // namespace

HidgLink::HidgLink(std::shared_ptr<VirtualController> controller, platform::UniqueFd hid, platform::UniqueFd state,
                   std::string hidNode, std::string statePath)
    : controller_(std::move(controller)), hid_(std::move(hid)), state_(std::move(state)),
      hidNode_(std::move(hidNode)), statePath_(std::move(statePath))
{
}

Result<std::unique_ptr<HidgLink>> HidgLink::open(std::shared_ptr<VirtualController> controller,
                                                 const std::string& hidNode, const std::string& udcStatePath)
{
    platform::UniqueFd hid(::open(hidNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!hid.valid())
        return Error(ErrorKind::Io, hidNode + ": " + std::strerror(errno));
    platform::UniqueFd state(::open(udcStatePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!state.valid())
        return Error(ErrorKind::Io, udcStatePath + ": " + std::strerror(errno));
    std::unique_ptr<HidgLink> link(
        new HidgLink(std::move(controller), std::move(hid), std::move(state), hidNode, udcStatePath));
    // Until the host configures the device the controller is not plugged in.
    link->controller_->unplug();
    link->followUdcState();
    return link;
}

void HidgLink::followUdcState()
{
    // Acts only on a change, so repeated calls in the same state do nothing.
    const bool configured = readState(state_.get()) == "configured";
    if (configured == configured_)
        return;
    configured_ = configured;
    if (configured) {
        controller_->plug();
        connection_ = controller_->connect();
    } else {
        if (connection_)
            controller_->disconnect(connection_);
        connection_.reset();
        controller_->unplug();
    }
}

void HidgLink::receive(const uint8_t* bytes, std::size_t size)
{
    if (!connection_)
        return;   // not configured: nobody sent it
    OutputReport request{};
    // Shorter requests are zero-padded and longer ones cut to 32 bytes; byte 0 stays zero for the
    // absent report ID.
    std::copy(bytes, bytes + std::min(size, kRequestBodySize), request.begin() + 1);
    std::lock_guard lock(controller_->mutex());
    const Clock::time_point now = Clock::now();
    // Presence is brought up to date first; if that marks the connection dead, the request is
    // dropped.
    controller_->updatePresenceLocked(now);
    if (connection_->dead)
        return;
    controller_->receiveLocked(request, now);
    controller_->changed().notify_all();
}

Result<void> HidgLink::run(int stopFd)
{
    std::optional<InputReport> answer;   // taken from the controller, not yet written
    for (;;) {
        Clock::time_point wakeAt = Clock::now() + kStateRecheck;
        // A new answer is taken only after the last one is written, so answers go out in order;
        // with none ready, the wait is cut to when the next is due.
        if (connection_ && !answer) {
            std::lock_guard lock(controller_->mutex());
            const Clock::time_point now = Clock::now();
            controller_->updatePresenceLocked(now);
            InputReport report;
            if (controller_->takeInputLocked(*connection_, now, report))
                answer = report;
            else
                wakeAt = std::min(wakeAt, controller_->nextInputAtLocked(*connection_));
        }
        pollfd fds[3] = {
            {stopFd, POLLIN, 0},
            {hid_.get(), short(POLLIN | (answer ? POLLOUT : 0)), 0},
            {state_.get(), POLLPRI, 0},
        };
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now());
        // The timeout is clamped to 0..100 ms, so the UDC state is reread at least that often;
        // ceil keeps the poll from waking just short of the due time.
        const int ready = ::poll(fds, 3, int(std::clamp<long long>(wait.count(), 0, kStateRecheck.count())));
        if (ready < 0 && errno != EINTR)
            return Error(ErrorKind::Io, std::string("poll: ") + std::strerror(errno));
        // The stop request wins over any other readiness in the same wakeup.
        if (ready > 0 && fds[0].revents)
            return {};
        // Checked on every wakeup, timeouts included, since POLLPRI on the state attribute may
        // never come.
        followUdcState();
        if (!connection_)
            answer.reset();   // an answer for a host that went is lost with it
        if (ready <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            uint8_t scratch[kScratchSize];
            // EAGAIN, EINTR and ESHUTDOWN are not fatal: the loop carries on, and followUdcState
            // deals with a host that went.
            const ssize_t n = ::read(hid_.get(), scratch, sizeof scratch);
            if (n > 0)
                receive(scratch, std::size_t(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != ESHUTDOWN)
                return Error(ErrorKind::Io, hidNode_ + ": " + std::strerror(errno));
        }
        if (answer && (fds[1].revents & POLLOUT)) {
            // Only the body after the report-ID byte is written: 64 bytes.
            const ssize_t n = ::write(hid_.get(), answer->data() + 1, kAnswerBodySize);
            if (n >= 0 || (errno != EAGAIN && errno != EINTR))
                answer.reset();   // written, or lost with a host that went (ESHUTDOWN)
        }
    }
}

} // namespace tarv::sim
