// Helpers of the upload tests: a recording observer, images built in memory,
// a virtual controller behind the sim HID port, and readers of its
// transcript.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/firmware_builder.h"
#include "firmware/firmware_image.h"
#include "operations/operation_test_support.h"
#include "operations/tarv_firmware_upload.h"
#include "operations/upload_worker.h"
#include "sim/sim_hid_port.h"
#include "sim/simulation.h"
#include "result_value.h"

namespace tarv::test {

// Every step the upload's worker takes in a test program must be a row of its
// state table (operations/upload_states.h), which the developer diagram
// shows: a step the code took but the table lacks fails the program.
class UnlistedTransitionCheck final : public ::testing::Environment {
public:
    void TearDown() override
    {
        const upload::UnlistedTransitions unlisted = upload::unlistedTransitions();
        const auto name = [](uint32_t state) {
            return state < upload::kStateCount ? upload::stateRow(upload::State(state)).name : "(no state)";
        };
        EXPECT_EQ(unlisted.count, 0u) << "the upload stepped from " << name(unlisted.firstFrom) << " to "
                                      << name(unlisted.firstTo) << ", which no row of kUploadTransitions lists";
    }
};
inline ::testing::Environment* const kUnlistedTransitionCheck =
    ::testing::AddGlobalTestEnvironment(new UnlistedTransitionCheck);

struct LogLine {
    uint32_t level = 0;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line)
{
    return out << line.level << " \"" << line.text << "\"";
}

struct ProgressCall {
    uint32_t stage = 0;
    uint64_t offset = 0, count = 0, total = 0;
};

// Records every callback of one upload.
class UploadRecorder final : public TarvFirmwareUpload::ObserverIf {
public:
    void uploadFailed(const char* message) override { end(message); }
    void uploadCompleted() override { end(""); }
    void logMessage(uint32_t level, const char* format, uint32_t argument) override
    {
        char text[256];
        std::snprintf(text, sizeof text, format, argument);
        std::lock_guard lock(mutex_);
        log_.push_back({level, text});
    }
    void progress(uint32_t stage, uint64_t offset, uint64_t count, uint64_t total) override
    {
        std::lock_guard lock(mutex_);
        progress_.push_back({stage, offset, count, total});
        changed_.notify_all();
    }
    void byteVerified(uint32_t chip, uint64_t) override
    {
        std::lock_guard lock(mutex_);
        ++verified_[chip & 1];
    }
    void byteMismatch(uint32_t chip, uint64_t, uint64_t) override
    {
        std::lock_guard lock(mutex_);
        ++mismatches_[chip & 1];
    }

    // Waits for the end of the upload; false when none came in time (a hang).
    bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60)) { return waitForEnds(1, limit); }
    // Waits for the ends of n uploads (one operation started n times).
    bool waitForEnds(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ends_.size() >= n; });
    }
    // Waits until at least n progress calls were made.
    bool waitForProgress(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return progress_.size() >= n || !ends_.empty(); });
    }

    std::vector<std::string> ends() const { std::lock_guard l(mutex_); return ends_; }
    std::vector<LogLine> log() const { std::lock_guard l(mutex_); return log_; }
    std::vector<ProgressCall> progressCalls() const { std::lock_guard l(mutex_); return progress_; }
    uint64_t verified(int chip) const { std::lock_guard l(mutex_); return verified_[chip]; }
    uint64_t mismatches(int chip) const { std::lock_guard l(mutex_); return mismatches_[chip]; }
    bool completed() const { auto e = ends(); return e.size() == 1 && e[0].empty(); }
    // The failure text of a failed upload, "" otherwise.
    std::string failure() const { auto e = ends(); return e.size() == 1 ? e[0] : std::string(); }
    bool logged(const std::string& text) const
    {
        for (const LogLine& line : log())
            if (line.text == text)
                return true;
        return false;
    }

private:
    void end(std::string message)
    {
        std::lock_guard lock(mutex_);
        ends_.push_back(std::move(message));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> ends_;
    std::vector<LogLine> log_;
    std::vector<ProgressCall> progress_;
    uint64_t verified_[2] = {};
    uint64_t mismatches_[2] = {};
};

inline FirmwareImagePtr makeImage(const FirmwareBuildParameters& parameters)
{
    const Result<std::vector<uint8_t>> file = buildFirmwareFile(parameters);
    if (!file) {
        ADD_FAILURE() << file.error().text();
        return nullptr;
    }
    Result<FirmwareImagePtr> image = parseFirmwareImage(*file);
    if (!image) {
        ADD_FAILURE() << image.error().text();
        return nullptr;
    }
    return std::move(image).value();
}

// An image that differs from what a virtual controller holds by default.
inline FirmwareImagePtr makeNewImage(uint16_t stm32Address = 0x1000, uint16_t tusbLength = 8192)
{
    FirmwareBuildParameters parameters;
    parameters.major = 1;
    parameters.minor = 5;
    parameters.seed = 77;
    parameters.stm32Address = stm32Address;
    parameters.stm32Length = uint16_t(std::min<uint32_t>(0x8000, 0xFFFC - stm32Address));
    parameters.tusbLength = tusbLength;
    return makeImage(parameters);
}

inline std::vector<uint8_t> tusbImageBytes(const FirmwareImage& image)
{
    return {image.tusbSection(), image.tusbSection() + image.tusbLength};
}

inline std::vector<uint8_t> stm32ImageBytes(const FirmwareImage& image)
{
    std::vector<uint8_t> bytes(image.stm32ImageSize());
    readStm32Image(&image, bytes.data(), 0, uint32_t(bytes.size()));
    return bytes;
}

inline std::vector<uint8_t> complement(std::vector<uint8_t> bytes)
{
    for (uint8_t& b : bytes)
        b = uint8_t(~b);
    return bytes;
}

// What the chips hold before an upload.
inline void storeInController(sim::VirtualController& controller, const FirmwareImage& image, bool inverted)
{
    auto tusb = tusbImageBytes(image);
    auto stm32 = stm32ImageBytes(image);
    controller.writeTusbMemory(0, inverted ? complement(tusb) : tusb);
    controller.writeStm32Flash(uint32_t(image.stm32Address), inverted ? complement(stm32) : stm32);
}

// Makes the controller's flash differ from the image at these image offsets
// (each byte complemented), as after a partly failed earlier upload.
inline void spoilStm32Bytes(sim::VirtualController& controller, const FirmwareImage& image,
                            const std::vector<uint32_t>& offsets)
{
    for (uint32_t offset : offsets) {
        uint8_t byte = 0;
        readStm32Image(&image, &byte, offset, 1);
        controller.writeStm32Flash(uint32_t(image.stm32Address) + offset, {uint8_t(~byte)});
    }
}

// Where the selected chips' memories differ from the image ("" when they
// hold it byte for byte).
inline std::string differenceFromImage(const sim::VirtualController& controller, const FirmwareImage& image,
                                       bool tusb, bool stm32)
{
    std::string difference;
    if (tusb) {
        auto memory = controller.tusbMemory();
        memory.resize(size_t(image.tusbLength));
        if (memory != tusbImageBytes(image))
            difference += "TUSB3200 memory differs from the image. ";
    }
    if (stm32) {
        auto flash = controller.stm32Flash();
        std::vector<uint8_t> held(flash.begin() + image.stm32Address, flash.end());
        const std::vector<uint8_t> expected = stm32ImageBytes(image);
        const auto first = std::mismatch(held.begin(), held.end(), expected.begin(), expected.end());
        if (first.first != held.end()) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "%04x", unsigned(first.first - held.begin()));
            difference += std::string("STM32 flash differs from the image from offset ") + offset + ".";
        }
    }
    return difference;
}

// The verdict that matters after every successful upload: the selected chips
// hold the image, byte for byte.
inline void expectControllerHolds(const sim::VirtualController& controller, const FirmwareImage& image, bool tusb,
                                  bool stm32)
{
    const std::string difference = differenceFromImage(controller, image, tusb, stm32);
    EXPECT_TRUE(difference.empty()) << difference;
}

// One request as the controller received it.
struct Request {
    uint8_t command = 0, length = 0, target = 0, count = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;   // the data bytes of WriteMemory / WriteNext
};

inline std::vector<Request> requestsIn(const std::vector<sim::TranscriptEntry>& transcript)
{
    std::vector<Request> requests;
    for (const sim::TranscriptEntry& entry : transcript) {
        if (!entry.toController || entry.bytes.size() != platform::kOutputReportSize)
            continue;
        Request r;
        r.command = entry.bytes[1];
        r.length = entry.bytes[2];
        r.target = entry.bytes[3];
        r.address = uint32_t(entry.bytes[4]) << 8 | entry.bytes[5];
        r.count = entry.bytes[6];
        if (r.command == 0x66 || r.command == 0x70)
            r.data.assign(entry.bytes.begin() + 7, entry.bytes.begin() + 7 + std::min<int>(r.count, 26));
        requests.push_back(std::move(r));
    }
    return requests;
}

template <class Predicate>
std::vector<Request> select(const std::vector<Request>& requests, Predicate predicate)
{
    std::vector<Request> chosen;
    for (const Request& r : requests)
        if (predicate(r))
            chosen.push_back(r);
    return chosen;
}

// The flash erase model the upload tests run against: TARV_ERASE_MODEL
// ("address", the default, or "once"). CTest runs each upload test once per
// model, since a sound upload must not depend on when the controller erases.
inline std::string eraseModel()
{
    const char* model = std::getenv("TARV_ERASE_MODEL");
    return model && *model ? model : "address";
}

// The scenario with the erase model added to every controller in it (a
// scenario without controllers stays as it is).
inline std::string withEraseModel(const std::string& scenario, const std::string& model = eraseModel())
{
    if (scenario.find_first_not_of(' ') == std::string::npos)
        return scenario;
    std::string result;
    size_t begin = 0;
    while (begin <= scenario.size()) {
        size_t end = scenario.find(';', begin);
        if (end == std::string::npos)
            end = scenario.size();
        if (!result.empty())
            result += ';';
        result += scenario.substr(begin, end - begin) + ",erase=" + model;
        begin = end + 1;
    }
    return result;
}

struct UploadOptions {
    bool tusb = true;
    bool stm32 = true;
    bool skipVerification = false;
    bool expert = true;
    TarvFirmwareUpload::BackupIf* backup = nullptr;
    bool verifyOnly = false;
};

// How every caller starts an upload: cancel, the start parameters, start.
inline void startUpload(TarvFirmwareUpload& upload, const char* devicePath, const FirmwareImage* image,
                        const UploadOptions& options)
{
    upload.cancel();
    upload.devicePath = devicePath;
    upload.uploadTusb = options.tusb;
    upload.uploadStm32 = options.stm32;
    upload.image = image;
    upload.skipVerification = options.skipVerification;
    upload.backup = options.backup;
    upload.verifyOnly = options.verifyOnly;
    upload.start();
}

// A simulation of one controller, the sim HID port over it and a sync whose
// clock may run faster (so that 3000 ms deadlines pass quickly).
class UploadRig {
public:
    explicit UploadRig(const std::string& scenario = "0300:TV000123", uint32_t clockScale = 1)
        : sync(clockScale)
    {
        std::string error;
        simulation = valueOrError(sim::Simulation::create(withEraseModel(scenario)), error);
        EXPECT_TRUE(simulation) << error;
        if (simulation) {
            port = std::make_unique<sim::SimHidPort>(*simulation);
            controller = simulation->controllers().front();
            path = controller->devicePath();
        }
    }

    // Runs one upload to its end (or to a hang) and returns its recorder.
    std::unique_ptr<UploadRecorder> run(const FirmwareImage* image, const UploadOptions& options,
                                        const char* devicePath = nullptr)
    {
        auto recorder = std::make_unique<UploadRecorder>();
        {
            TarvFirmwareUpload upload(recorder.get(), sync, *port, options.expert);
            startUpload(upload, devicePath ? devicePath : path.c_str(), image, options);
            EXPECT_TRUE(recorder->waitForEnd()) << "the upload did not end";
        }
        // The worker has ended: no further callback can come.
        EXPECT_EQ(recorder->ends().size(), 1u) << "one end callback per upload";
        return recorder;
    }
    std::unique_ptr<UploadRecorder> run(const FirmwareImage& image, const UploadOptions& options,
                                        const char* devicePath = nullptr)
    {
        return run(&image, options, devicePath);
    }

    std::vector<Request> requests() const { return requestsIn(controller->transcript()); }

    ScaledSync sync;
    std::unique_ptr<sim::Simulation> simulation;
    std::unique_ptr<sim::SimHidPort> port;
    std::shared_ptr<sim::VirtualController> controller;
    std::string path;
};

} // namespace tarv::test
