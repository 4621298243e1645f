// One simulated TARV controller: its USB identity, its two memories (TUSB3200
// code memory and STM32 flash), the request handling of its firmware, its
// faults and a transcript of every report that crossed its link.
//
// The STM32 application area behaves as flash: programming only clears bits
// (the bytes written are ANDed into what the cell holds), an erased page reads
// 0xFF, and a page below 0xFC00 is erased only by the stream (WriteNext), as
// the scenario's erase model says; WriteMemory there programs without erasing.
// The last page (0xFC00-0xFFFF, with the checksum word) the firmware keeps in
// RAM and reprograms whole, so a WriteMemory there replaces its bytes. The
// TUSB3200 memory is plain memory.
//
// What the controller reports about itself (version, build date and time,
// configuration block, serial number) is what its TUSB3200 memory held when it
// last booted: an upload changes the memory at once, but the identity only
// once the controller has been away and is back (unplug and plug, a scheduled
// unplug, unplug-after, replug-after-upload), as on the hardware.
//
// The link: by default a report crosses as soon as it is sent, after the
// scenario's latency=. With link=usb reports move as over a full-speed
// interrupt endpoint: on 1 ms frame boundaries counted from the controller's
// start, at most one report per direction per frame, the answer to a request
// ready for the frame after the one that carried the request. A request
// is handled at its frame's boundary, whenever the link's thread gets to it,
// so the simulator's own scheduling delays never move an answer's frame; a
// host that reads each answer and writes the next request within the frame
// does an exchange in two frames, and every frame more is the host's.
//
// Thread safety: every public member may be called from any thread; one mutex
// guards the whole controller.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/hid_port.h"
#include "platform/named_lock.h"
#include "sim/scenario.h"

namespace tarv::sim {

class TranscriptReplay;

using OutputReport = std::array<uint8_t, platform::kOutputReportSize>;   // host -> controller
using InputReport = std::array<uint8_t, platform::kInputReportSize>;     // controller -> host

// Memory sizes and layout the controller's firmware relies on.
inline constexpr uint32_t kTusbMemorySize = 0x2000;
inline constexpr uint32_t kStm32FlashSize = 0x10000;
inline constexpr uint32_t kStm32PageSize = 1024;
inline constexpr uint32_t kStm32LastPageAddress = 0xFC00;
inline constexpr uint32_t kSerialDescriptorAddress = 0x1F0C;
inline constexpr uint32_t kVersionBlockAddress = 0x1F22;
inline constexpr uint32_t kConfigurationBlockAddress = 0x1F34;

// Answer faults a test switches on in code. Each applies to the next answers
// to requests with the given command code (0: any command).
enum class AnswerFault : uint8_t {
    Stray,          // an answer to another command comes first (the real one follows)
    WrongLength,    // the length byte is one too high
    WrongAddress,   // the address (bytes 4 and 5) is one too high; answers without one are unchanged
    BadReportId,    // byte 0 is 0x01
    Drop,           // the answer is lost
};

// Completion faults: the next transfers of that kind complete like this.
enum class CompletionFault : uint8_t {
    ShortRead,      // a read completes with 64 bytes
    ShortWrite,     // a write completes with 32 bytes (the controller gets nothing)
    ReadIoError,    // a read completes with an error (its report stays queued)
    WriteIoError,   // a write completes with an error (the controller gets nothing)
};

struct TranscriptEntry {
    double seconds = 0;          // since the simulation started
    bool toController = false;   // '>' host -> controller, '<' controller -> host
    std::vector<uint8_t> bytes;  // the whole report, 33 or 65 bytes, byte 0 included
};

class VirtualController {
public:
    using Clock = std::chrono::steady_clock;

    // Builds the controller's memories from the controllerSpec: those kept in
    // controllerSpec.memoryPath when that file exists, else the firmware builder's
    // image of controllerSpec's fw/date/time/serial/wheel, or the file controllerSpec.imagePath.
    // An error when the memories cannot be made or loaded, or a file of the
    // controllerSpec cannot be read or written.
    // With a memoryPath the memories are written back there by keepMemories,
    // or else when the controller is destroyed (an error then goes to
    // standard error). A memoryPath that is a symbolic link, or in a folder
    // where no file can be made, is refused here, before any run. A memory
    // file is one controller: the process that creates its controller first
    // is its user until that controller goes (a named lock on the file's
    // path); a controller made meanwhile elsewhere from the same file is
    // shown but in use: it opens for no one and writes nothing back.
    static Result<std::shared_ptr<VirtualController>> create(const ControllerSpec& controllerSpec,
                                                             Clock::time_point start);
    VirtualController(const ControllerSpec& controllerSpec, Clock::time_point start);
    ~VirtualController();
    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    // ---- identity ----
    ControllerKind kind() const { return spec_.kind; }
    const ControllerSpec& controllerSpec() const { return spec_; }
    // The serial number as given in the scenario (the stable identity of the
    // simulated USB device; it names the instance identifiers).
    const std::string& scenarioSerial() const { return spec_.serial; }
    // The HID serial-number string: the UTF-16 units of the serial-number
    // descriptor in the TUSB3200 memory it booted with (empty when the
    // descriptor is invalid).
    std::u16string serialNumberString() const;
    // The same as ASCII (low byte of each unit).
    std::string serialNumber() const;
    // The firmware version it booted with as major << 8 | minor (1.03:
    // 0x0103), the USB device's bcdDevice when it is a real USB device.
    uint16_t bootedVersionBcd() const;
    // HID child of the USB device (kinds 0300 and 0202; empty for 2702), e.g.
    // HID\VID_3F5D&PID_0300&MI_02\7&1A2B3C4D&0&0000, and its interface path
    // \\?\HID#VID_3F5D&PID_0300&MI_02#7&1A2B3C4D&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}.
    std::string hidInstanceId() const;
    std::string hidInterfacePath() const;
    // The USB device's instance identifier: USB\VID_3F5D&PID_0300\<serial>,
    // USB\VID_3F5D&PID_0202\<serial>, or USB\VID_08BB&PID_2702\5&...&0&1 for 2702.
    std::string usbInstanceId() const;
    // Kind 2702 only: the companion USB\VID_3F5D&PID_0100\<serial>_1 (empty otherwise).
    std::string companionInstanceId() const;
    // The path the device operations open: the HID interface path, or for
    // 2702 the companion's instance identifier.
    std::string devicePath() const;

    // Another process uses this controller's memory file: opening refused.
    bool memoryUsedElsewhere() const { return memoryUsedElsewhere_; }
    // "the virtual controller SERIAL (memory file 'PATH') is in use by another program"
    std::string memoryInUseText() const;

    // ---- presence ----
    // Present now: plugged, and within its plug/unplug schedule.
    bool isPresent() const;
    void plug();     // appears (again); a new connection: upload mode off, open handles stay dead
    void unplug();   // goes: outstanding transfers fail, opens fail
    // Counts the connections that have ended: a different number means the
    // controller has been away since (what hangs off a connection, such as
    // a removed audio node, is new again).
    uint64_t connectionsEnded() const;

    // ---- memories (tests and the device tree look at them directly) ----
    std::vector<uint8_t> tusbMemory() const;
    std::vector<uint8_t> stm32Flash() const;
    void writeTusbMemory(uint32_t address, const std::vector<uint8_t>& bytes);
    void writeStm32Flash(uint32_t address, const std::vector<uint8_t>& bytes);
    // Image offset 0 of the STM32 (the stm32Address the memories were built from).
    uint32_t stm32BaseAddress() const;
    bool inUploadMode() const;

    // ---- faults (besides those of the controllerSpec) ----
    void injectAnswerFault(AnswerFault fault, uint8_t command = 0, uint32_t times = 1);
    void injectCompletionFault(CompletionFault fault, uint32_t times = 1);
    // The next count transfer starts fail with this result.
    void failTransferStarts(platform::TransferStart result, uint32_t count);
    // Rewrites the answers to a request just before they are sent (after the
    // other faults); a test's general tool for malformed answers.
    using AnswerHook = std::function<void(const OutputReport& request, std::vector<InputReport>& answers)>;
    void setAnswerHook(AnswerHook hook);
    // Sends a report unasked (a status report at any time, garbage, ...).
    void sendUnsolicited(const InputReport& report);
    static InputReport statusReport();

    // ---- transcript ----
    std::vector<TranscriptEntry> transcript() const;
    void clearTranscript();
    // One line per report: "   12.345678 > 00 0A 02 00 ..." (seconds since start).
    static std::string formatTranscriptLine(const TranscriptEntry& entry);
    bool writeTranscript(const std::string& path) const;

    // ---- replay (replay=PATH) ----
    bool replays() const { return !spec_.replayPath.empty(); }
    // Empty when the controller does not replay, or the host has sent every
    // recorded request and nothing else; otherwise where the host left the
    // recording. A host that leaves it finds the controller unplugged.
    std::string replayVerdict() const;

    // ---- memory=PATH ----
    // Writes the memories to the file now, at the end of a run, so that the
    // run can fail when they cannot be kept; the controller then writes them
    // no more. Nothing to do (and success) without a memoryPath.
    Result<void> keepMemories();

    // ---- the link, used by the HID port backends ----
    // One open handle. Every answer is copied into the inbox of every open
    // connection (as a HID driver buffers input reports per handle).
    struct Connection {
        struct Queued {
            InputReport report;
            Clock::time_point readyAt;
        };
        std::deque<Queued> inbox;   // guarded by the controller's mutex
        bool dead = false;          // unplugged (or the controller went) since it opened
    };
    std::shared_ptr<Connection> connect();              // null when not present
    void disconnect(const std::shared_ptr<Connection>& connection);

    // The mutex and condition that the link waits on; notified on every change
    // (new answer, unplug, cancel by a port).
    std::mutex& mutex() const { return mutex_; }
    std::condition_variable& changed() const { return changed_; }

    // Called with mutex() held by the link:
    // Takes the next input report for this connection when one is ready at
    // now: the oldest queued one whose link time has passed, or, while the
    // controller floods, a flood report (there is always one). False when
    // none is ready.
    bool takeInputLocked(Connection& connection, Clock::time_point now, InputReport& report);
    // When the next input report is ready: the oldest queued one, or on
    // link=usb the next flood report (max() when none will be).
    Clock::time_point nextInputAtLocked(const Connection& connection) const;
    // When a request whose write starts at now reaches the controller: after
    // the latency, and on link=usb at the next frame boundary whose OUT
    // transfer is still free (the frame is taken by this request).
    Clock::time_point requestCrossingLocked(Clock::time_point now);
    // How the link's threads wait for a report's time: a timed wait on the
    // condition up to this much before it (it may wake late), a precise
    // sleep for the rest (the USB frames need a report on time).
    static constexpr Clock::duration kPreciseWaitSpan = std::chrono::milliseconds(2);
    // link=usb: a request is handled at the boundary of the frame that
    // carried it (the time requestCrossingLocked gave), not when the link's
    // thread got to it.
    bool pacedByFrames() const { return spec_.link == LinkModel::Usb; }
    // A failing start result for the next transfer, or CompletedAtOnce when it may start.
    platform::TransferStart takeStartFaultLocked();
    // A completion fault for the next completing transfer of that kind, if any.
    bool takeCompletionFaultLocked(CompletionFault fault);
    // Delivers a request (a write completed): records it, handles it, queues the answers.
    void receiveLocked(const OutputReport& request, Clock::time_point now);
    // Checks the plug/unplug schedule; marks connections dead once gone. Returns
    // the next time the schedule changes anything (or Clock::time_point::max()).
    Clock::time_point updatePresenceLocked(Clock::time_point now);
    // Records a report the link delivered to the host.
    void recordLocked(bool toController, const uint8_t* bytes, size_t size, Clock::time_point now);

private:
    struct PendingAnswerFault {
        AnswerFault fault;
        uint8_t command;
        uint32_t times;
    };

    std::vector<InputReport> handleRequestLocked(const OutputReport& request);
    InputReport garbageAnswerLocked(const OutputReport& request);
    void answerLocked(std::vector<uint8_t> payloadWithHeader, std::vector<InputReport>& answers);
    void queueLocked(const InputReport& report, Clock::time_point now);
    bool presentLocked(Clock::time_point now) const;
    // The first USB frame boundary after time (link=usb).
    Clock::time_point frameAfter(Clock::time_point time) const;
    void markGoneLocked();
    void writeTusbLocked(uint32_t address, const uint8_t* data, uint32_t count);
    void writeStm32Locked(uint32_t address, const uint8_t* data, uint32_t count, bool streamed);
    void erasePageLocked(uint32_t page);
    bool takesWriteLocked(Chip chip, uint32_t address);
    std::u16string serialUnitsLocked() const;
    // The TUSB3200 memory the controller booted from; a due boot happens when
    // it is first looked at after coming back (nobody can look while it is away).
    const std::vector<uint8_t>& bootedLocked() const;

    const ControllerSpec spec_;
    const Clock::time_point start_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;

    std::vector<uint8_t> tusb_;
    mutable std::vector<uint8_t> booted_;
    mutable bool bootDue_ = true;
    std::vector<uint8_t> stm32_;
    uint32_t stm32Base_ = 0x1000;
    std::vector<FaultyByte> faultyBytes_;

    bool plugged_ = true;
    uint64_t connectionsEnded_ = 0;
    bool scheduleApplies_ = true;   // plug/unplug times still count (manual plug/unplug ends them)
    Clock::time_point awayUntil_{};  // replug-after-upload: away until then
    bool uploadMode_ = false;
    bool streamOpen_ = false;
    uint32_t streamAddress_ = 0;
    std::vector<bool> pageErasedInStream_;   // since the point the erase model counts from
    uint32_t requestsReceived_ = 0;
    uint32_t requestsBeforeFlood_ = 0;       // requests carried out while a flood= is pending
    bool flooding_ = false;
    uint8_t lastCommand_ = 0;
    Clock::time_point inputLinkFreeAt_{};   // when the last queued input report has crossed the link
    Clock::time_point outputLinkFreeAt_{};  // link=usb: the frame the last request took
    Clock::time_point nextFloodAt_{};       // link=usb: the frame of the next flood report
    uint32_t answersSent_ = 0;
    uint32_t garbageAnswers_ = 0;

    std::vector<std::weak_ptr<Connection>> connections_;
    std::vector<PendingAnswerFault> answerFaults_;
    std::vector<std::pair<CompletionFault, uint32_t>> completionFaults_;
    platform::TransferStart startFault_ = platform::TransferStart::CompletedAtOnce;
    uint32_t startFaultsLeft_ = 0;
    AnswerHook hook_;

    std::vector<TranscriptEntry> transcript_;
    std::unique_ptr<platform::WritableFile> transcriptFile_;   // transcript=: appended, line by line
    bool keepsMemories_ = false;   // memory=PATH: written back when the controller is destroyed
    std::unique_ptr<platform::NamedLock> memoryLock_;   // memory=PATH: this process uses the file
    bool memoryUsedElsewhere_ = false;                   // memory=PATH: another process does
    std::unique_ptr<TranscriptReplay> replay_;
};

} // namespace tarv::sim
