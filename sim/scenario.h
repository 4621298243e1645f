// The scenario language of the simulator: which virtual controllers exist and
// how each misbehaves. Controllers are separated by ';', each written as
// KIND:SERIAL followed by ",key=value" options (see parseScenario).
//
//   0300:TV000123,fw=1.03,wheel=40;0300:TV000124,drop=3
#pragma once

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::sim {

// The USB identity under which a controller shows up.
enum class ControllerKind : uint8_t {
    Pid0300,   // USB\VID_3F5D&PID_0300, HID interface 2
    Pid0202,   // USB\VID_3F5D&PID_0202, HID interface 2
    Pid2702,   // USB\VID_08BB&PID_2702 audio with a USB\VID_3F5D&PID_0100 companion
};

// The chip a memory request selects (the target byte of the protocol).
enum class Chip : uint8_t { Tusb = 0, Stm32 = 1 };

inline constexpr uint32_t kForever = 0xFFFFFFFFu;

// What a flooding controller sends without end instead of answers.
enum class Flood : uint8_t {
    None,
    Status,     // flood=status: status reports (00 35)
    Bad,        // flood=bad: answers no step accepts (the request's command with length 0xFF)
};

// When a stream erases a flash page below 0xFC00 (the page is erased when a
// WriteNext first writes into it):
enum class EraseModel : uint8_t {
    Address,    // erase=address: the first write into it after any SetWriteAddress
    Once,       // erase=once: the first write into it since upload mode was set
};

// How reports cross the link between the host and the controller.
enum class LinkModel : uint8_t {
    Immediate,  // default: a report crosses as soon as it is sent (plus latency=)
    // link=usb: as a full-speed interrupt endpoint polled every 1 ms frame.
    // Reports cross only on frame boundaries (whole milliseconds since the
    // controller's start), at most one per direction per frame; the answer
    // to a request that crossed in frame N is ready for frame N+1 at the
    // earliest. A round trip therefore takes at least two frames: the request
    // in one, the answer in the next, and a host that writes its next request
    // as soon as it has read an answer sends it in the frame after that.
    // latency=MS adds to each report's way before it waits for its frame.
    Usb,
};

// A byte that does not take writes: the first failingWrites writes to it are
// lost (kForever: every write; "stuck"). Offsets are image offsets: the
// TUSB3200 address, or the STM32 address minus the controller's STM32 base
// address (the stm32Address of the image it was built from).
struct FaultyByte {
    Chip chip = Chip::Tusb;
    uint32_t offset = 0;
    uint32_t failingWrites = kForever;
};

// One controller of a scenario, as written.
struct ControllerSpec {
    ControllerKind kind = ControllerKind::Pid0300;
    std::string serial;                      // 4 to 10 printable characters

    // Memory contents: built with the firmware builder from these, unless
    // imagePath names a firmware file to preload.
    uint8_t versionMajor = 1;                // fw=1.04 (hex digits as shown)
    uint8_t versionMinor = 4;
    std::string buildDate = "12/13/26";      // date=, the first 8 characters are stored
    std::string buildTime = "12:00:00";      // time=
    uint8_t wheel = 128;                     // wheel=N (0..255)
    std::string imagePath;                   // image=PATH

    // Faults.
    uint32_t dropEvery = 0;                  // drop=N: every Nth answer is lost
    uint32_t statusBefore = 0;               // status=N: N status reports before each answer
    std::vector<FaultyByte> faultyBytes;     // stuck=CHIP@0xOFF, flaky=CHIP@0xOFF:K
    bool refuseMode = false;                 // refuse-mode: SetUploadMode answered "refused"
    bool silent = false;                     // silent: takes requests, never answers
    bool garbage = false;                    // garbage: carries out nothing, answers each request with a
                                             //   report that no step accepts
    bool noSerialString = false;             // no-serial-string: its HID serial-number string cannot be read
    uint32_t unplugAfter = 0;                // unplug-after=N: gone after its Nth request, once (0: never)
    uint32_t quota = 0;                      // quota=N: first N transfer starts fail (not enough quota)
    uint32_t latencyMs = 0;                  // latency=MS: each report takes this long on the link
    LinkModel link = LinkModel::Immediate;   // link=usb: reports move on 1 ms USB frames
    Flood flood = Flood::None;               // flood=status|bad[:N]: after its first N requests the
    uint32_t floodAfter = 0;                 //   controller carries out none and floods at full speed
    EraseModel erase = EraseModel::Address;  // erase=address|once

    // Presence and driver settings.
    std::optional<double> plugAtSeconds;     // plug=SECONDS: appears this long after the start
    std::optional<double> unplugAtSeconds;   // unplug=SECONDS: goes this long after the start (before
                                             // plug=: there at the start, gone, back at plug=)
    std::optional<uint32_t> replugAfterUploadMs;   // replug-after-upload=MS: once the last handle of an
                                                   // upload-mode session closes, away for MS, then back,
                                                   // booted from its memories
    std::optional<uint32_t> registryIndex;   // registry=N: driver settings hold subkey "DeviceN"

    std::string transcriptPath;              // transcript=PATH: the transcript is appended there live
    // memory=PATH: the memories are loaded from PATH when it exists (instead
    // of fw=/image=) and written back there when the controller goes away.
    std::string memoryPath;
    std::string replayPath;                  // replay=PATH: answers come from this recorded transcript
};

struct Scenario {
    std::vector<ControllerSpec> controllers;
};

// Parses a scenario text. An empty text (or only blanks) is a simulation
// without controllers. "replay:FILE" is one controller of kind 0300 that
// answers from the recorded transcript FILE, with the serial number the
// recording shows (its serial is left empty here; the controller finds it).
// The options are the rows of scenarioKeys() (sim/scenario_keys.h). Bad
// input is an Invalid error whose text names the offending word, e.g.
// "unknown option 'dorp' (options: fw, date, ...) in '0300:TV1,dorp=2'".
Result<Scenario> parseScenario(std::string_view text);

// "0300", "0202" or "2702".
const char* kindName(ControllerKind kind);

} // namespace tarv::sim
