// The virtual controller's firmware: request handling, memories, faults,
// presence and transcript.
#include "sim/virtual_controller.h"

#include <filesystem>

#include <algorithm>
#include <cstring>

#include "firmware/firmware_builder.h"
#include "firmware/firmware_image.h"
#include "sim/memory_file.h"
#include "sim/transcript_replay.h"

namespace tarv::sim {
namespace {

using platform::TransferStart;

// Request codes sent in byte 1 of an output report; every answer echoes its request's code in its
// own byte 1.
constexpr uint8_t kGetFirmwareVersion = 0x0A;
constexpr uint8_t kGetBuildDate = 0x0B;
constexpr uint8_t kGetBuildTime = 0x0C;
constexpr uint8_t kGetConfiguration = 0x1E;
constexpr uint8_t kSetUploadMode = 0x64;
constexpr uint8_t kReadMemory = 0x65;
constexpr uint8_t kWriteMemory = 0x66;
constexpr uint8_t kSetWriteAddress = 0x6E;
constexpr uint8_t kWriteNext = 0x70;

// The serial of a replayed controller whose recording shows none.
constexpr const char* kUnknownRecordedSerial = "TV000000";
constexpr size_t kInboxCapacity = 32;   // input reports a HID handle buffers
// These are the largest counts that fit a report. A read answer's data starts at byte 8 of the
// 65-byte input report, so 8 + 57 = 65; a write's data starts at byte 7 of the 33-byte output
// report, so 7 + 26 = 33.
constexpr uint32_t kMaxReadCount = 57;
constexpr uint32_t kMaxWriteCount = 26;

// FNV-1a: a stable 32-bit tag per serial for the simulated instance identifiers.
uint32_t instanceTag(const std::string& text)
{
    // The same serial always gives the same tag, so the simulated instance identifiers stay the
    // same from run to run. Two serials can share a tag.
    uint32_t hash = 2166136261u;
    for (unsigned char c : text)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

std::string hex8(uint32_t value)
{
    // Eight zero-padded uppercase hex digits plus the terminator: 0x1A2B gives "00001A2B".
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Answers to these commands carry a memory address in bytes 4 and 5; the WrongAddress fault
// changes only these.
bool hasAddress(uint8_t command)
{
    return command == kReadMemory || command == kWriteMemory || command == kSetWriteAddress || command == kWriteNext;
}

} // namespace

namespace {

// The memories of a firmware file: the image= file (keeping the scenario's
// serial number), or one the firmware builder makes from fw=, date=, time=
// and wheel=.
Result<ControllerMemories> memoriesOfImage(const ControllerSpec& controllerSpec)
{
    // A zero return from setImageSerialNumber is taken to mean that the serial does not fit. A
    // built file is parsed back through the same parser as a loaded one, so it faces the same
    // checks.
    FirmwareImagePtr image;
    if (!controllerSpec.imagePath.empty()) {
        Result<FirmwareImagePtr> loaded = loadFirmwareFile(controllerSpec.imagePath, false);
        if (!loaded)
            return std::move(loaded).error().withContext("image '" + controllerSpec.imagePath + "': ");
        image = std::move(loaded).value();
        // The controller keeps its own serial number: the file brings the code.
        if (setImageSerialNumber(image.get(), controllerSpec.serial.data(), controllerSpec.serial.size()) == 0)
            return Error(ErrorKind::Invalid, "serial number '" + controllerSpec.serial + "' does not fit the image");
    } else {
        FirmwareBuildParameters parameters;
        parameters.major = controllerSpec.versionMajor;
        parameters.minor = controllerSpec.versionMinor;
        parameters.buildDate = controllerSpec.buildDate;
        parameters.buildTime = controllerSpec.buildTime;
        parameters.serial = controllerSpec.serial;
        parameters.wheel = controllerSpec.wheel;
        Result<std::vector<uint8_t>> file = buildFirmwareFile(parameters);
        if (!file)
            return std::move(file).error().withContext("cannot build the firmware of '" + controllerSpec.serial + "': ");
        Result<FirmwareImagePtr> parsed = parseFirmwareImage(*file);
        if (!parsed)
            return Error(ErrorKind::Invalid,
                         "built firmware of '" + controllerSpec.serial + "' does not load: " + parsed.error().text());
        image = std::move(parsed).value();
    }
    // The TUSB memory is zero-filled to its full size with the image's TUSB section at address 0.
    // STM32 flash starts erased (0xFF), with the image placed at its stm32Address, which becomes
    // stm32Base.
    ControllerMemories memories;
    memories.tusb.assign(kTusbMemorySize, 0);
    std::memcpy(memories.tusb.data(), image->tusbSection(), size_t(image->tusbLength));
    memories.stm32.assign(kStm32FlashSize, 0xFF);
    memories.stm32Base = uint32_t(image->stm32Address);
    readStm32Image(image.get(), memories.stm32.data() + image->stm32Address, 0, image->stm32ImageSize());
    return memories;
}

// The memory file as one name whatever way it is written (relative,
// through "..").
std::string memoryLockKey(const std::string& path)
{
    // weakly_canonical resolves the parts of the path that exist. On failure the fallback is an
    // absolute, lexically normalized path. generic_string uses '/' in both cases, so
    // "a/../mem.bin" and "./mem.bin" give one key.
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error)
        canonical = std::filesystem::absolute(std::filesystem::path(path), error).lexically_normal();
    return canonical.generic_string();
}

} // namespace

Result<std::shared_ptr<VirtualController>> VirtualController::create(const ControllerSpec& givenSpec,
                                                                     Clock::time_point start)
{
    // A replaying controller answers from its recording; without a serial
    // of its own it shows the one the recording shows.
    ControllerSpec controllerSpec = givenSpec;
    std::unique_ptr<TranscriptReplay> replay;
    // The replay is loaded first because the serial, and with it the firmware image built below,
    // may come from the recording.
    if (!controllerSpec.replayPath.empty()) {
        Result<std::unique_ptr<TranscriptReplay>> loaded = TranscriptReplay::load(controllerSpec.replayPath);
        if (!loaded)
            return std::move(loaded).error();
        replay = std::move(loaded).value();
        // Only when the scenario gives no serial; a recording that shows none leaves
        // kUnknownRecordedSerial.
        if (controllerSpec.serial.empty())
            controllerSpec.serial = replay->recordedSerial().value_or(kUnknownRecordedSerial);
    }

    // A memory file is one controller: whoever takes its lock first uses it.
    std::unique_ptr<platform::NamedLock> memoryLock;
    bool memoryUsedElsewhere = false;
    if (!controllerSpec.memoryPath.empty()) {
        Result<std::unique_ptr<platform::NamedLock>> lock =
            platform::takeNamedLock("tarv-memory:" + memoryLockKey(controllerSpec.memoryPath));
        // Busy is not an error: the controller is still built, but with memoryUsedElsewhere_ set
        // and nothing ever saved. Any other lock failure stops creation.
        if (lock)
            memoryLock = std::move(*lock);
        else if (lock.error().kind() == ErrorKind::Busy)
            memoryUsedElsewhere = true;
        else
            return std::move(lock).error().withContext("memory file '" + controllerSpec.memoryPath + "': ");
    }

    // Memories kept from an earlier run come first. Whether they can be
    // written back is found out now, not after the run.
    std::optional<ControllerMemories> kept;
    if (!controllerSpec.memoryPath.empty()) {
        // The writability check runs even when another process holds the lock.
        if (Result<void> writable = checkMemoryFileWritable(controllerSpec.memoryPath); !writable)
            return std::move(writable).error();
        Result<std::optional<ControllerMemories>> loaded =
            loadMemoryFile(controllerSpec.memoryPath, kTusbMemorySize, kStm32FlashSize);
        if (!loaded)
            return std::move(loaded).error();
        kept = std::move(loaded).value();
    }
    const bool memoriesWereKept = kept.has_value();
    // Kept memories replace the firmware image entirely; in that case no image is loaded or built.
    Result<ControllerMemories> made = kept ? Result<ControllerMemories>(std::move(*kept)) : memoriesOfImage(controllerSpec);
    if (!made)
        return std::move(made).error();
    ControllerMemories& memories = *made;

    for (const FaultyByte& fault : controllerSpec.faultyBytes) {
        // STM32 offsets count from stm32Base, so with base B only offsets below kStm32FlashSize -
        // B are accepted. TUSB offsets are not checked here; out-of-range ones are skipped below.
        if (fault.chip == Chip::Stm32 && fault.offset >= kStm32FlashSize - memories.stm32Base) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "0x%04X", unsigned(fault.offset));
            return Error(ErrorKind::Invalid, std::string("faulty byte stm32@") + offset +
                                                 " lies outside the STM32 image of " +
                                                 std::to_string(kStm32FlashSize - memories.stm32Base) + " bytes");
        }
    }

    // The constructor has already sized the memories; they are replaced under the lock with the
    // ones found above.
    auto controller = std::make_shared<VirtualController>(controllerSpec, start);
    {
        std::lock_guard lock(controller->mutex_);
        controller->replay_ = std::move(replay);
        auto& tusb = controller->tusb_;
        auto& flash = controller->stm32_;
        tusb = std::move(memories.tusb);
        flash = std::move(memories.stm32);
        controller->stm32Base_ = memories.stm32Base;
        // A faulty byte starts out wrong, so that a verifying host must write
        // it; kept memories are as the last run left them.
        for (const FaultyByte& fault : controller->faultyBytes_) {
            // With kept memories every byte stays as saved. Otherwise inverting a byte makes sure
            // it differs from the image; 0x00 becomes 0xFF.
            if (memoriesWereKept)
                break;
            if (fault.chip == Chip::Tusb && fault.offset < kTusbMemorySize)
                tusb[fault.offset] = uint8_t(~tusb[fault.offset]);
            // This address is computed for every fault but used only for STM32 ones.
            uint32_t address = controller->stm32Base_ + fault.offset;
            if (fault.chip == Chip::Stm32 && address < kStm32FlashSize)
                flash[address] = uint8_t(~flash[address]);
        }
        // The first identity or version lookup then copies tusb_ into booted_.
        controller->bootDue_ = true;
        if (!controllerSpec.transcriptPath.empty()) {
            // Opened for appending, so lines of earlier runs stay in the file.
            Result<std::unique_ptr<platform::WritableFile>> opened =
                platform::openForAppending(controllerSpec.transcriptPath);
            if (!opened)
                return std::move(opened).error().withContext("cannot write the transcript file '" +
                                                             controllerSpec.transcriptPath + "': ");
            controller->transcriptFile_ = std::move(opened).value();
        }
        // From here on the memories go back to the file when the controller
        // goes, unless another process uses the file.
        controller->memoryLock_ = std::move(memoryLock);
        controller->memoryUsedElsewhere_ = memoryUsedElsewhere;
        // Only the holder of the lock ever saves; keepMemories clears the flag after its one
        // attempt.
        controller->keepsMemories_ = controller->memoryLock_ != nullptr;
    }
    return controller;
}

// Both memories start at full size, TUSB zeroed and STM32 erased, with one erase flag per STM32
// page. A positive quota makes that many transfer starts fail with NotEnoughQuota.
VirtualController::VirtualController(const ControllerSpec& controllerSpec, Clock::time_point start)
    : spec_(controllerSpec), start_(start), tusb_(kTusbMemorySize, 0), stm32_(kStm32FlashSize, 0xFF),
      faultyBytes_(controllerSpec.faultyBytes), pageErasedInStream_(kStm32FlashSize / kStm32PageSize, false)
{
    if (controllerSpec.quota > 0) {
        startFault_ = TransferStart::NotEnoughQuota;
        startFaultsLeft_ = controllerSpec.quota;
    }
}

VirtualController::~VirtualController()
{
    // The process ends (or the simulation does): failed or not, what the
    // controller holds now is kept for the next run.
    if (Result<void> saved = keepMemories(); !saved)
        std::fprintf(stderr, "virtual controller %s: %s\n", spec_.serial.c_str(), saved.error().text().c_str());
}

Result<void> VirtualController::keepMemories()
{
    std::lock_guard lock(mutex_);
    // Returns success without doing anything when this controller does not keep its memories.
    if (!keepsMemories_)
        return {};
    // The flag is cleared before the save, so a failed save is not tried again by the destructor.
    keepsMemories_ = false;
    return saveMemoryFile(spec_.memoryPath, {tusb_, stm32_, stm32Base_});
}

std::string VirtualController::memoryInUseText() const
{
    return "the virtual controller " + spec_.serial + " (memory file '" + spec_.memoryPath +
           "') is in use by another program";
}

// ---- identity ----

std::u16string VirtualController::serialUnitsLocked() const
{
    // Read from the booted copy, so a serial written by an upload shows only after the controller
    // has gone and come back. Any bad header gives an empty string. Units are little-endian: the
    // bytes 'T' and 0x00 give u'T'.
    const std::vector<uint8_t>& booted = bootedLocked();
    uint8_t length = booted[kSerialDescriptorAddress];
    uint8_t type = booted[kSerialDescriptorAddress + 1];
    if (type != 3 || length < 2 || length > 22 || length % 2 != 0)
        return {};
    std::u16string units;
    for (uint32_t i = 2; i < length; i += 2)
        units.push_back(char16_t(booted[kSerialDescriptorAddress + i] | booted[kSerialDescriptorAddress + i + 1] << 8));
    return units;
}

std::u16string VirtualController::serialNumberString() const
{
    std::lock_guard lock(mutex_);
    return serialUnitsLocked();
}

std::string VirtualController::serialNumber() const
{
    // Only the low byte of each unit is kept, so a unit above 0xFF loses its high byte.
    std::string text;
    for (char16_t unit : serialNumberString())
        text.push_back(char(unit & 0xFF));
    return text;
}

uint16_t VirtualController::bootedVersionBcd() const
{
    std::lock_guard lock(mutex_);
    const std::vector<uint8_t>& booted = bootedLocked();
    // Major is the high byte and minor the low one: bytes 1 and 2 give 0x0102.
    return uint16_t(booted[kVersionBlockAddress] << 8 | booted[kVersionBlockAddress + 1]);
}

std::string VirtualController::hidInstanceId() const
{
    // Pid2702 has no HID instance of its own and gets an empty id; the tag keeps the instance part
    // of the id distinct per serial.
    switch (spec_.kind) {
    case ControllerKind::Pid0300:
        return "HID\\VID_3F5D&PID_0300&MI_02\\7&" + hex8(instanceTag(spec_.serial)) + "&0&0000";
    case ControllerKind::Pid0202:
        return "HID\\VID_3F5D&PID_0202&MI_02\\7&" + hex8(instanceTag(spec_.serial)) + "&0&0000";
    case ControllerKind::Pid2702:
        break;
    }
    return {};
}

std::string VirtualController::hidInterfacePath() const
{
    // Only the last segment of the instance id is reused: tag 1234ABCD puts "7&1234ABCD&0&0000"
    // between the interface name and the class GUID. The path is empty when the kind has no HID
    // instance.
    std::string id = hidInstanceId();
    if (id.empty())
        return {};
    size_t slash = id.rfind('\\');
    std::string name = spec_.kind == ControllerKind::Pid0300 ? "HID#VID_3F5D&PID_0300&MI_02" : "HID#VID_3F5D&PID_0202&MI_02";
    return "\\\\?\\" + name + "#" + id.substr(slash + 1) + "#{4D1E55B2-F16F-11CF-88CB-001111000030}";
}

std::string VirtualController::usbInstanceId() const
{
    // The serial appears as it stands in the 0300 and 0202 ids; the 2702 id carries the hashed tag
    // instead.
    switch (spec_.kind) {
    case ControllerKind::Pid0300: return "USB\\VID_3F5D&PID_0300\\" + spec_.serial;
    case ControllerKind::Pid0202: return "USB\\VID_3F5D&PID_0202\\" + spec_.serial;
    case ControllerKind::Pid2702: return "USB\\VID_08BB&PID_2702\\5&" + hex8(instanceTag(spec_.serial)) + "&0&1";
    }
    return {};
}

std::string VirtualController::companionInstanceId() const
{
    // Only Pid2702 has a companion device; its id is the one devicePath gives for that kind.
    if (spec_.kind != ControllerKind::Pid2702)
        return {};
    return "USB\\VID_3F5D&PID_0100\\" + spec_.serial + "_1";
}

std::string VirtualController::devicePath() const
{
    // This is the string Simulation::findByPath compares against.
    return spec_.kind == ControllerKind::Pid2702 ? companionInstanceId() : hidInterfacePath();
}

// ---- presence ----

bool VirtualController::presentLocked(Clock::time_point now) const
{
    // An unplugged controller, or one still inside its awayUntil_ window, is absent whatever the
    // schedule says. After any manual plug or unplug, scheduleApplies_ is false and the plug= and
    // unplug= times are ignored.
    if (!plugged_ || now < awayUntil_)
        return false;
    if (!scheduleApplies_)
        return true;
    auto at = [&](double seconds) {
        return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    const bool pluggedIn = !spec_.plugAtSeconds || now >= at(*spec_.plugAtSeconds);
    const bool unplugged = spec_.unplugAtSeconds && now >= at(*spec_.unplugAtSeconds);
    // unplug= before plug=: there from the start, away between the two, back.
    if (spec_.plugAtSeconds && spec_.unplugAtSeconds && *spec_.unplugAtSeconds < *spec_.plugAtSeconds)
        return !unplugged || pluggedIn;
    // For example, plug=2 and unplug=5 give a controller that is absent before 2 s, present from 2
    // s to 5 s, and gone after.
    return pluggedIn && !unplugged;
}

const std::vector<uint8_t>& VirtualController::bootedLocked() const
{
    // A snapshot of tusb_ is taken at the first use after each boot. Upload writes during a
    // session therefore leave identity and version answers unchanged until the controller goes and
    // comes back.
    if (bootDue_) {
        booted_ = tusb_;
        bootDue_ = false;
    }
    return booted_;
}

VirtualController::Clock::time_point VirtualController::updatePresenceLocked(Clock::time_point now)
{
    // An absent controller's session is torn down here. The return value is when presence may next
    // change: the end of the away window, the nearest future plug= or unplug= time, or max when
    // nothing is due.
    if (!presentLocked(now))
        markGoneLocked();
    if (plugged_ && now < awayUntil_)
        return awayUntil_;
    if (!plugged_ || !scheduleApplies_)
        return Clock::time_point::max();
    auto at = [&](double seconds) {
        return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    Clock::time_point next = Clock::time_point::max();
    // With plug=2 and unplug=5, a call at 3 s gives start + 5 s.
    for (const std::optional<double>& seconds : {spec_.plugAtSeconds, spec_.unplugAtSeconds})
        if (seconds && now < at(*seconds))
            next = std::min(next, at(*seconds));
    return next;
}

void VirtualController::markGoneLocked()
{
    // A controller that goes loses its session: upload mode, any stream and
    // any flood; it boots from its memories when it is back.
    bootDue_ = true;
    // connectionsEnded_ counts every call. Open connections are marked dead and forgotten, so
    // takeInputLocked gives their readers nothing more; notify_all wakes anyone waiting on
    // changed_.
    ++connectionsEnded_;
    uploadMode_ = false;
    streamOpen_ = false;
    flooding_ = false;
    requestsBeforeFlood_ = 0;
    for (auto& weak : connections_)
        if (auto connection = weak.lock())
            connection->dead = true;
    connections_.clear();
    changed_.notify_all();
}

bool VirtualController::isPresent() const
{
    std::lock_guard lock(mutex_);
    return presentLocked(Clock::now());
}

uint64_t VirtualController::connectionsEnded() const
{
    std::lock_guard lock(mutex_);
    return connectionsEnded_;
}

void VirtualController::plug()
{
    std::lock_guard lock(mutex_);
    // Only an absent controller has its session reset, so plugging one that is present keeps its
    // connections.
    if (!presentLocked(Clock::now()))
        markGoneLocked();   // start the new session clean
    plugged_ = true;
    scheduleApplies_ = false;
    changed_.notify_all();
}

void VirtualController::unplug()
{
    std::lock_guard lock(mutex_);
    // Unplugging always ends the session, even if the controller was already absent.
    plugged_ = false;
    scheduleApplies_ = false;
    markGoneLocked();
}

// ---- memories ----

std::vector<uint8_t> VirtualController::tusbMemory() const
{
    std::lock_guard lock(mutex_);
    return tusb_;
}

std::vector<uint8_t> VirtualController::stm32Flash() const
{
    std::lock_guard lock(mutex_);
    return stm32_;
}

void VirtualController::writeTusbMemory(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    // Direct writes bypass upload mode and faulty bytes, and bytes past the end are dropped.
    // booted_ is untouched, so identity answers keep the old values.
    for (size_t i = 0; i < bytes.size() && address + i < tusb_.size(); ++i)
        tusb_[address + i] = bytes[i];
}

void VirtualController::writeStm32Flash(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < bytes.size() && address + i < stm32_.size(); ++i)
        stm32_[address + i] = bytes[i];
}

uint32_t VirtualController::stm32BaseAddress() const
{
    std::lock_guard lock(mutex_);
    return stm32Base_;
}

bool VirtualController::inUploadMode() const
{
    std::lock_guard lock(mutex_);
    return uploadMode_;
}

// ---- faults ----

void VirtualController::injectAnswerFault(AnswerFault fault, uint8_t command, uint32_t times)
{
    std::lock_guard lock(mutex_);
    // A count of zero is ignored. Each fault entry counts down as it fires and is removed at zero.
    if (times > 0)
        answerFaults_.push_back({fault, command, times});
}

void VirtualController::injectCompletionFault(CompletionFault fault, uint32_t times)
{
    std::lock_guard lock(mutex_);
    if (times > 0)
        completionFaults_.push_back({fault, times});
}

void VirtualController::failTransferStarts(TransferStart result, uint32_t count)
{
    std::lock_guard lock(mutex_);
    startFault_ = result;
    // The two success results mean no fault, so the count is zeroed. Any other result fails the
    // next count transfer starts, after which starts complete at once.
    startFaultsLeft_ = result == TransferStart::CompletedAtOnce || result == TransferStart::Pending ? 0 : count;
}

void VirtualController::setAnswerHook(AnswerHook hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void VirtualController::sendUnsolicited(const InputReport& report)
{
    std::lock_guard lock(mutex_);
    queueLocked(report, Clock::now());
}

InputReport VirtualController::statusReport()
{
    // Byte 1 is zero, a command value that garbage answers never carry.
    InputReport report{};
    report[1] = 0x00;
    report[2] = 0x35;
    return report;
}

TransferStart VirtualController::takeStartFaultLocked()
{
    if (startFaultsLeft_ == 0)
        return TransferStart::CompletedAtOnce;
    --startFaultsLeft_;
    return startFault_;
}

bool VirtualController::takeCompletionFaultLocked(CompletionFault fault)
{
    // The first entry for this fault is used; it is removed once its count reaches zero.
    for (auto it = completionFaults_.begin(); it != completionFaults_.end(); ++it) {
        if (it->first != fault)
            continue;
        if (--it->second == 0)
            completionFaults_.erase(it);
        return true;
    }
    return false;
}

// ---- transcript ----

std::vector<TranscriptEntry> VirtualController::transcript() const
{
    std::lock_guard lock(mutex_);
    return transcript_;
}

void VirtualController::clearTranscript()
{
    std::lock_guard lock(mutex_);
    transcript_.clear();
}

std::string VirtualController::formatTranscriptLine(const TranscriptEntry& entry)
{
    char stamp[32];
    // This is the layout parseLine reads back. 1.5 seconds to the controller with bytes 00 0A
    // gives "    1.500000 > 00 0A", the time padded to 12 characters.
    std::snprintf(stamp, sizeof stamp, "%12.6f %c", entry.seconds, entry.toController ? '>' : '<');
    std::string line = stamp;
    for (uint8_t byte : entry.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        line += hex;
    }
    return line;
}

bool VirtualController::writeTranscript(const std::string& path) const
{
    // The entries are copied under the lock, and the file is written without it. "w" replaces any
    // earlier file.
    std::vector<TranscriptEntry> entries = transcript();
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    bool ok = true;
    for (const TranscriptEntry& entry : entries)
        ok = std::fprintf(file, "%s\n", formatTranscriptLine(entry).c_str()) > 0 && ok;
    return std::fclose(file) == 0 && ok;
}

std::string VirtualController::replayVerdict() const
{
    std::lock_guard lock(mutex_);
    return replay_ ? replay_->verdict() : std::string();
}

void VirtualController::recordLocked(bool toController, const uint8_t* bytes, size_t size, Clock::time_point now)
{
    TranscriptEntry entry;
    // Seconds count from start_, the same origin as plug= and unplug=.
    entry.seconds = std::chrono::duration<double>(now - start_).count();
    entry.toController = toController;
    entry.bytes.assign(bytes, bytes + size);
    // The file gets its line at once, while transcript_ keeps every entry in memory.
    if (transcriptFile_) {
        // One write per line, so that lines of other writers to the file never interleave within one.
        const std::string line = formatTranscriptLine(entry) + '\n';
        // A transcript that cannot be written loses lines, not the session.
        (void)transcriptFile_->write(line.data(), line.size());
    }
    transcript_.push_back(std::move(entry));
}

// ---- the link ----

std::shared_ptr<VirtualController::Connection> VirtualController::connect()
{
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    // Presence is updated first, so a scheduled unplug ends the old session before a new
    // connection is handed out. The result is null when the controller is absent.
    updatePresenceLocked(now);
    if (!presentLocked(now))
        return nullptr;
    auto connection = std::make_shared<Connection>();
    // The controller keeps only a weak pointer; the caller owns the Connection.
    connections_.push_back(connection);
    return connection;
}

void VirtualController::disconnect(const std::shared_ptr<Connection>& connection)
{
    std::lock_guard lock(mutex_);
    // Entries whose connection has already expired are dropped along with this one.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [&](const std::weak_ptr<Connection>& weak) {
                                          auto held = weak.lock();
                                          return !held || held == connection;
                                      }),
                       connections_.end());
    // The host is done with an upload-mode session: the controller resets
    // and re-enumerates, running what was uploaded.
    if (spec_.replugAfterUploadMs && uploadMode_ && connections_.empty()) {
        // Only when the last connection closes while in upload mode. markGoneLocked sets bootDue_,
        // and awayUntil_ keeps the controller absent for replugAfterUploadMs. After that it is
        // present again and identifies itself from the uploaded TUSB memory.
        markGoneLocked();
        awayUntil_ = Clock::now() + std::chrono::milliseconds(*spec_.replugAfterUploadMs);
    }
}

void VirtualController::queueLocked(const InputReport& report, Clock::time_point now)
{
    // Each report is recorded once, even when no connection is open to receive it.
    recordLocked(false, report.data(), report.size(), now);
    // Input reports cross the link one after another, each taking the
    // latency (on link=usb a frame of its own): a status report ahead of an
    // answer delays it.
    const auto latency = std::chrono::milliseconds(spec_.latencyMs);
    // Unpaced, reports queue behind each other. With 2 ms latency and a free link, two reports
    // queued at the same moment become ready at now + 2 ms and now + 4 ms. Paced, each gets the
    // next frame boundary after both its latency and the previous report. With start at 0, a
    // report at 10.3 ms and no latency is ready at 11 ms, and the next one at 12 ms.
    const Clock::time_point readyAt = pacedByFrames() ? frameAfter(std::max(now + latency, inputLinkFreeAt_))
                                                      : std::max(now, inputLinkFreeAt_) + latency;
    inputLinkFreeAt_ = readyAt;
    for (auto& weak : connections_) {
        auto connection = weak.lock();
        if (!connection || connection->dead)
            continue;
        // A full buffer loses its oldest report, as the HID driver's ring does.
        if (connection->inbox.size() >= kInboxCapacity)
            connection->inbox.pop_front();
        connection->inbox.push_back({report, readyAt});
    }
    changed_.notify_all();
}

bool VirtualController::takeInputLocked(Connection& connection, Clock::time_point now, InputReport& report)
{
    if (connection.dead)
        return false;
    auto& inbox = connection.inbox;
    // Queued reports come out in order, and only once ready. Flood reports are made only when the
    // inbox is empty, so queued answers always come out first.
    if (!inbox.empty() && inbox.front().readyAt <= now) {
        report = inbox.front().report;
        inbox.pop_front();
        return true;
    }
    if (!flooding_ || !inbox.empty())
        return false;
    // Flood reports are made as they are taken: an endless stream that
    // never waits for the link, or on link=usb one in every frame.
    if (pacedByFrames()) {
        // nextFloodAt_ moves to the frame boundary after this report, so a paced flood gives one
        // report per frame.
        if (now < nextFloodAt_)
            return false;
        nextFloodAt_ = frameAfter(now);
    }
    report = statusReport();
    // A bad flood echoes the last request's command with 0xFF in byte 2.
    if (spec_.flood == Flood::Bad) {
        report[1] = lastCommand_;
        report[2] = 0xFF;
    }
    recordLocked(false, report.data(), report.size(), now);
    return true;
}

VirtualController::Clock::time_point VirtualController::nextInputAtLocked(const Connection& connection) const
{
    // This is when the caller should look again: the first queued report's ready time, or the next
    // flood frame. max means nothing is due until something is queued.
    if (!connection.inbox.empty())
        return connection.inbox.front().readyAt;
    return flooding_ && pacedByFrames() ? nextFloodAt_ : Clock::time_point::max();
}

VirtualController::Clock::time_point VirtualController::requestCrossingLocked(Clock::time_point now)
{
    // This is when a request reaches the controller. Paced, it lands on the frame boundary after
    // both its latency and the previous request's frame, so two requests never share a frame.
    const Clock::time_point sent = now + std::chrono::milliseconds(spec_.latencyMs);
    if (!pacedByFrames())
        return sent;
    outputLinkFreeAt_ = frameAfter(std::max(sent, outputLinkFreeAt_));
    return outputLinkFreeAt_;
}

VirtualController::Clock::time_point VirtualController::frameAfter(Clock::time_point time) const
{
    // Frames of 1 ms count from start_, and the result is the boundary strictly after time: start
    // + 2.0 ms and start + 2.4 ms both give start + 3 ms. Times before start give start itself.
    constexpr auto kFrame = std::chrono::milliseconds(1);
    if (time < start_)
        return start_;
    return start_ + (time - start_) / kFrame * kFrame + kFrame;
}

void VirtualController::receiveLocked(const OutputReport& request, Clock::time_point now)
{
    // Every request is recorded first, even one that unplugs or meets a silent controller.
    recordLocked(true, request.data(), request.size(), now);
    // The Nth request unplugs the controller once; plugged in again it
    // stays (a test that unplugs mid-exchange wants to retry afterwards).
    if (requestsReceived_ < spec_.unplugAfter && ++requestsReceived_ == spec_.unplugAfter) {
        plugged_ = false;
        scheduleApplies_ = false;
        markGoneLocked();
        return;
    }
    if (spec_.silent)
        return;
    lastCommand_ = request[1];
    // The comparison uses the count before the increment. With floodAfter 2, the third request
    // starts the flood, and that request gets no answer.
    if (spec_.flood != Flood::None && !flooding_ && requestsBeforeFlood_++ >= spec_.floodAfter) {
        flooding_ = true;
        changed_.notify_all();
    }
    if (flooding_)
        return;   // too busy flooding to carry out anything

    // There are three sources of answers: garbage, the firmware below, or the recording. A request
    // that leaves the recording unplugs the controller for good.
    std::vector<InputReport> answers;
    if (spec_.garbage) {
        answers.push_back(garbageAnswerLocked(request));
    } else if (!replay_) {
        answers = handleRequestLocked(request);
    } else if (!replay_->answer(request, answers)) {
        // The host left the recording: nothing more can be answered.
        plugged_ = false;
        scheduleApplies_ = false;
        markGoneLocked();
        return;
    }
    const uint8_t command = request[1];

    // dropEvery counts only requests that have answers. With dropEvery 3, every third such request
    // loses all its answers.
    if (!answers.empty() && spec_.dropEvery != 0 && ++answersSent_ % spec_.dropEvery == 0)
        answers.clear();

    // Each matching fault fires at most once per request, and command 0 matches any request.
    // Faults work on the last answer, and the loop stops once Drop has removed the last one. Stray
    // adds its report at the front, so the answer it precedes is left as it was.
    for (auto it = answerFaults_.begin(); it != answerFaults_.end() && !answers.empty();) {
        if (it->command != 0 && it->command != command) {
            ++it;
            continue;
        }
        InputReport& answer = answers.back();
        switch (it->fault) {
        case AnswerFault::Stray: {
            InputReport stray{};
            // The stray report mimics an answer to a different request, built from the booted
            // memory: a build date after a version request, a version after any other.
            const std::vector<uint8_t>& booted = bootedLocked();
            if (command == kGetFirmwareVersion) {
                stray[1] = kGetBuildDate;
                stray[2] = 10;
                std::memcpy(&stray[3], &booted[kVersionBlockAddress + 2], 8);
            } else {
                stray[1] = kGetFirmwareVersion;
                stray[2] = 4;
                stray[3] = booted[kVersionBlockAddress];
                stray[4] = booted[kVersionBlockAddress + 1];
            }
            answers.insert(answers.begin(), stray);
            break;
        }
        case AnswerFault::WrongLength:
            // The length byte is one more than the real length.
            ++answer[2];
            break;
        case AnswerFault::WrongAddress:
            if (hasAddress(answer[1])) {
                // The address goes up by one and wraps from 0xFFFF to 0.
                uint16_t address = uint16_t((answer[4] << 8 | answer[5]) + 1);
                answer[4] = uint8_t(address >> 8);
                answer[5] = uint8_t(address);
            }
            break;
        case AnswerFault::BadReportId:
            answer[0] = 0x01;
            break;
        case AnswerFault::Drop:
            answers.pop_back();
            break;
        }
        if (--it->times == 0)
            it = answerFaults_.erase(it);
        else
            ++it;
    }

    // The hook sees the answers after all faults and may change them before they are queued.
    if (hook_)
        hook_(request, answers);

    for (const InputReport& answer : answers) {
        // With statusBefore 2, each answer is queued behind two status reports. Because
        // queueLocked paces reports one after another, these delay the answer's ready time.
        for (uint32_t i = 0; i < spec_.statusBefore; ++i)
            queueLocked(statusReport(), now);
        queueLocked(answer, now);
    }
}

// ---- the firmware ----

InputReport VirtualController::garbageAnswerLocked(const OutputReport& request)
{
    // Bytes that change from answer to answer, but never a status report nor
    // an answer to the request: its command is never in byte 1.
    InputReport report{};
    // The counter gives each garbage answer a different seed, and a linear congruential step fills
    // bytes 1 onward; byte 0 stays 0.
    uint32_t state = 0x9E3779B9u * ++garbageAnswers_;
    for (size_t i = 1; i < report.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        report[i] = uint8_t(state >> 24);
    }
    // If byte 1 is zero or equals the request's command, it becomes the command XOR 0x80: request
    // 0x65 gives 0xE5. Command 0x80 would give 0, so it gets 0x01 instead.
    if (report[1] == 0x00 || report[1] == request[1])
        report[1] = uint8_t(request[1] ^ 0x80) == 0x00 ? 0x01 : uint8_t(request[1] ^ 0x80);
    return report;
}

void VirtualController::answerLocked(std::vector<uint8_t> bytes, std::vector<InputReport>& answers)
{
    // The bytes go in from byte 1, after a report ID of 0; the rest of the report stays zero.
    InputReport report{};
    std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
    answers.push_back(report);
}

bool VirtualController::takesWriteLocked(Chip chip, uint32_t address)
{
    // STM32 fault offsets are relative to stm32Base_. A kForever fault always refuses, and a
    // positive count refuses and counts down. A fault whose count has reached zero lets the search
    // go on to other faults for the same byte.
    for (FaultyByte& fault : faultyBytes_) {
        uint32_t faultAddress = fault.chip == Chip::Stm32 ? stm32Base_ + fault.offset : fault.offset;
        if (fault.chip != chip || faultAddress != address)
            continue;
        if (fault.failingWrites == kForever)
            return false;
        if (fault.failingWrites > 0) {
            --fault.failingWrites;
            return false;
        }
    }
    return true;
}

void VirtualController::writeTusbLocked(uint32_t address, const uint8_t* data, uint32_t count)
{
    // The caller has already checked that the range lies inside the memory.
    for (uint32_t i = 0; i < count; ++i)
        if (takesWriteLocked(Chip::Tusb, address + i))
            tusb_[address + i] = data[i];
}

void VirtualController::erasePageLocked(uint32_t page)
{
    // A stuck byte survives the erase as it survives writes.
    for (uint32_t b = page * kStm32PageSize; b < (page + 1) * kStm32PageSize; ++b) {
        // Only bytes stuck for ever survive an erase; bytes with a counted fault are erased like
        // any other.
        bool stuck = std::any_of(faultyBytes_.begin(), faultyBytes_.end(), [&](const FaultyByte& f) {
            return f.chip == Chip::Stm32 && f.failingWrites == kForever && stm32Base_ + f.offset == b;
        });
        if (!stuck)
            stm32_[b] = 0xFF;
    }
}

void VirtualController::writeStm32Locked(uint32_t address, const uint8_t* data, uint32_t count, bool streamed)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        const uint32_t page = a / kStm32PageSize;
        const bool lastPage = a >= kStm32LastPageAddress;
        // A streamed write erases each page it touches, apart from the last, the first time in a
        // stream. Direct writes never erase, so they can only clear bits: 0xF0 written over 0x3C
        // leaves 0x30.
        if (streamed && !lastPage && !pageErasedInStream_[page]) {
            pageErasedInStream_[page] = true;
            erasePageLocked(page);
        }
        if (!takesWriteLocked(Chip::Stm32, a))
            continue;
        if (lastPage)
            stm32_[a] = data[i];    // reprogrammed whole from the firmware's copy
        else
            stm32_[a] &= data[i];   // programming only clears bits
    }
}

std::vector<InputReport> VirtualController::handleRequestLocked(const OutputReport& request)
{
    std::vector<InputReport> answers;
    // Only report ID 0 is handled; any other request gets no answer.
    if (request[0] != 0x00)
        return answers;
    const uint8_t command = request[1];
    const uint8_t length = request[2];
    const uint8_t target = request[3];
    const uint32_t address = uint32_t(request[4]) << 8 | request[5];
    const uint32_t count = request[6];
    // Target 0 is the TUSB memory and 1 the STM32 flash; any other target has end 0, so every
    // range check fails.
    auto memoryEnd = [&](uint8_t chip) { return chip == 0 ? kTusbMemorySize : chip == 1 ? kStm32FlashSize : 0u; };
    // What it says about itself is what it booted with, not what an upload
    // has written since.
    const std::vector<uint8_t>& booted = bootedLocked();

    switch (command) {
    case kGetFirmwareVersion:
        // Each getter answers only when the request's length byte is 2.
        if (length == 2)
            answerLocked({command, 4, booted[kVersionBlockAddress], booted[kVersionBlockAddress + 1]}, answers);
        break;
    case kGetBuildDate:
    case kGetBuildTime:
        if (length == 2) {
            // The date starts 2 bytes into the version block and the time 10 bytes in, 8 bytes
            // each; answer length 10 covers command, length and those 8 bytes.
            uint32_t text = kVersionBlockAddress + (command == kGetBuildDate ? 2 : 10);
            std::vector<uint8_t> bytes{command, 10};
            bytes.insert(bytes.end(), booted.begin() + text, booted.begin() + text + 8);
            answerLocked(bytes, answers);
        }
        break;
    case kGetConfiguration: {
        // Firmware before 1.02 has no configuration block and does not know the request.
        uint8_t major = booted[kVersionBlockAddress], minor = booted[kVersionBlockAddress + 1];
        // Version 1.01 gets no answer, while 1.02 and 2.00 get the 16-byte block with length 0x12.
        if (length == 2 && (major > 1 || (major == 1 && minor >= 2))) {
            std::vector<uint8_t> bytes{command, 0x12};
            bytes.insert(bytes.end(), booted.begin() + kConfigurationBlockAddress,
                         booted.begin() + kConfigurationBlockAddress + 16);
            answerLocked(bytes, answers);
        }
        break;
    }
    case kSetUploadMode:
        if (length == 5) {
            // The key occupies bytes 3 to 5. A wrong key answers 0 but leaves an earlier upload
            // mode on. With refuseMode set, the answer is 0 even for the right key.
            bool key = request[3] == 0x42 && request[4] == 0x4C && request[5] == 0x01;
            if (key && !spec_.refuseMode) {
                uploadMode_ = true;
                // A new upload mode: under erase=once every page may be erased again.
                std::fill(pageErasedInStream_.begin(), pageErasedInStream_.end(), false);
            }
            answerLocked({command, 3, uint8_t(uploadMode_ && key ? 1 : 0)}, answers);
        }
        break;
    case kReadMemory:
        // Reads work outside upload mode too. For a full read of 57 bytes, address end - 57 is
        // accepted and end - 56 refused. The answer length is count + 7, and a failed check gets
        // no answer at all.
        if (length == 6 && count >= 1 && count <= kMaxReadCount && address + count <= memoryEnd(target)) {
            const std::vector<uint8_t>& memory = target == 0 ? tusb_ : stm32_;
            std::vector<uint8_t> bytes{command, uint8_t(count + 7), target, request[4], request[5], uint8_t(count), 0};
            bytes.insert(bytes.end(), memory.begin() + address, memory.begin() + address + count);
            answerLocked(bytes, answers);
        }
        break;
    case kWriteMemory:
        // The length byte must equal count + 6, so 26 bytes need 32. These direct writes do not
        // erase STM32 pages.
        if (uploadMode_ && count >= 1 && count <= kMaxWriteCount && length == count + 6 &&
            address + count <= memoryEnd(target)) {
            if (target == 0)
                writeTusbLocked(address, &request[7], count);
            else
                writeStm32Locked(address, &request[7], count, false);
            answerLocked({command, 7, target, request[4], request[5], uint8_t(count), 0}, answers);
        }
        break;
    case kSetWriteAddress:
        // Streams go to the STM32 only. Under erase=address each new write address clears the
        // erase flags, so pages can be erased again.
        if (uploadMode_ && length == 5 && target == 1) {
            streamOpen_ = true;
            streamAddress_ = address;
            if (spec_.erase == EraseModel::Address)
                std::fill(pageErasedInStream_.begin(), pageErasedInStream_.end(), false);
            answerLocked({command, 7, 1, request[4], request[5], 0, 0}, answers);
        }
        break;
    case kWriteNext:
        if (uploadMode_ && streamOpen_ && target == 1 && count >= 1 && count <= kMaxWriteCount &&
            length == count + 6 && streamAddress_ + count <= kStm32FlashSize) {
            // The answer gives where this chunk landed; the next WriteNext continues count bytes
            // further on.
            uint32_t landed = streamAddress_;
            writeStm32Locked(landed, &request[7], count, true);
            streamAddress_ += count;
            answerLocked({command, 7, 1, uint8_t(landed >> 8), uint8_t(landed), uint8_t(count), 0}, answers);
        }
        break;
    default:
        break;   // not understood: no answer
    }
    return answers;
}

} // namespace tarv::sim
