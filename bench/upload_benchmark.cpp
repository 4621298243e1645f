// A full verified upload of a fresh controller (TUSB3200 8192 bytes, STM32
// from 0x1000, every byte of both chips different from the image) against the
// virtual controller, through this build's own HID port code (natively the
// sim port, in the Windows build the win32 port over the pipe bridge):
//
//   - without link pacing: round trips per second, and the CPU time per round
//     trip of the host's worker thread and of the rest of the process (the
//     simulator: the link's threads and the controller);
//   - with link=usb (1 ms USB frames): the frames the upload used against the
//     protocol's minimum, two frames for each exchange the protocol needs
//     (the request in one frame, its answer in the next), and the worker's
//     CPU time per round trip. A ratio of 1.00 means the host missed no frame.
//
//   upload_benchmark [--uploads=N] [--usb-uploads=N] [--sim-port]
//
// --sim-port: the sim HID port also in the Windows build (the simulator's
// threads talk to the worker directly, no pipe and no win32 port).
//
// Prints one table; the process fails only when an upload does.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/firmware_builder.h"
#include "firmware/firmware_image.h"
#include "operations/tarv_firmware_upload.h"
#include "platform/cpu_time.h"
#include "platform/sync.h"
#include "sim/sim_hid_port.h"
#include "sim/simulation.h"
#include "sim/target_hid_port.h"

namespace tarv {
namespace {

// The protocol's limits: data bytes per WriteMemory or WriteNext, per
// ReadMemory, and the STM32 flash page that the stream writes whole.
constexpr uint64_t kWriteBlock = 26;
constexpr uint64_t kReadBlock = 57;
constexpr uint64_t kPage = 1024;
constexpr uint64_t kLastPage = 0xFC00;
constexpr uint64_t kFlashEnd = 0x10000;

uint64_t blocks(uint64_t bytes, uint64_t block) { return (bytes + block - 1) / block; }

// The exchanges a verified upload of a controller whose every byte differs
// needs at the least: upload mode; the TUSB3200 read, written and read again;
// the STM32 checksum invalidated, the STM32 read, written (one
// SetWriteAddress, then WriteNext blocks that stay within their page below
// the last page; WriteMemory blocks in the last page) and read again.
uint64_t protocolExchanges(const FirmwareImage& image)
{
    const uint64_t tusb = uint64_t(image.tusbLength);
    const uint64_t base = uint64_t(image.stm32Address);
    const uint64_t stm32 = kFlashEnd - base;
    uint64_t stream = base < kLastPage ? 1 : 0;   // SetWriteAddress
    for (uint64_t a = base; a < kFlashEnd;) {
        const uint64_t end = std::min(kFlashEnd, (a / kPage + 1) * kPage);
        stream += blocks(end - a, kWriteBlock);
        a = end;
    }
    return 1 + 2 * blocks(tusb, kReadBlock) + blocks(tusb, kWriteBlock) + 1 + 2 * blocks(stm32, kReadBlock) + stream;
}

// Ends the wait of the benchmark's thread, and takes the worker thread's CPU
// time at the upload's first callback and at its end (the callbacks run on
// the worker).
class UploadWatch final : public TarvFirmwareUpload::ObserverIf {
public:
    void uploadFailed(const char* message) override { end(message); }
    void uploadCompleted() override { end(""); }
    void logMessage(uint32_t, const char*, uint32_t) override { sampleStart(); }
    void progress(uint32_t, uint64_t, uint64_t, uint64_t) override { sampleStart(); }
    void byteVerified(uint32_t, uint64_t) override {}
    void byteMismatch(uint32_t, uint64_t, uint64_t) override {}

    // The failure text ("" for success) and the worker's CPU seconds.
    std::string wait(double& workerCpuSeconds)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
        ended_ = false;
        started_ = false;
        workerCpuSeconds = workerEnd_ - workerStart_;
        return message_;
    }

private:
    void sampleStart()
    {
        if (started_)
            return;
        started_ = true;   // only the worker touches it while the upload runs
        workerStart_ = platform::threadCpuSeconds();
    }

    void end(std::string message)
    {
        const double now = platform::threadCpuSeconds();
        std::lock_guard lock(mutex_);
        if (!started_)
            workerStart_ = now;
        workerEnd_ = now;
        message_ = std::move(message);
        ended_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool started_ = false;
    double workerStart_ = 0, workerEnd_ = 0;
    std::string message_;
};

FirmwareImagePtr benchmarkImage()
{
    FirmwareBuildParameters parameters;
    parameters.minor = 5;
    parameters.seed = 4242;
    parameters.tusbLength = 8192;
    parameters.stm32Address = 0x1000;
    const std::vector<uint8_t> file = buildFirmwareFile(parameters).value();
    Result<FirmwareImagePtr> image = parseFirmwareImage(file);
    return image ? std::move(image).value() : nullptr;
}

// Every byte of both chips differs from the image: a fresh controller.
void makeFresh(sim::VirtualController& controller, const FirmwareImage& image)
{
    std::vector<uint8_t> tusb(image.tusbSection(), image.tusbSection() + image.tusbLength);
    std::vector<uint8_t> stm32(image.stm32ImageSize());
    readStm32Image(&image, stm32.data(), 0, uint32_t(stm32.size()));
    for (uint8_t& b : tusb)
        b = uint8_t(~b);
    for (uint8_t& b : stm32)
        b = uint8_t(~b);
    controller.writeTusbMemory(0, tusb);
    controller.writeStm32Flash(uint32_t(image.stm32Address), stm32);
    controller.clearTranscript();
}

struct UploadFigures {
    double wallSeconds = 0;
    double processCpuSeconds = 0;
    double workerCpuSeconds = 0;
    uint64_t roundTrips = 0;
    uint64_t framesUsed = 0;   // link=usb: from the first request's frame to the last answer's
    uint64_t lateExchanges = 0;   // link=usb: exchanges that took more than two frames
    uint64_t longestExchange = 0; // link=usb: in frames
};

// Runs uploads of a fresh controller of the scenario; false (with a message
// on standard error) when one fails or its memories differ from the image.
bool runUploads(const char* scenario, bool simPort, int count, std::vector<UploadFigures>& figures)
{
    auto created = sim::Simulation::create(scenario);
    FirmwareImagePtr image = benchmarkImage();
    if (!created || !image) {
        std::fprintf(stderr, "cannot set up %s: %s\n", scenario,
                     created ? "no image" : created.error().text().c_str());
        return false;
    }
    const std::unique_ptr<sim::Simulation> simulation = std::move(created).value();
    std::unique_ptr<platform::HidPort> port = simPort ? std::make_unique<sim::SimHidPort>(*simulation)
                                                      : sim::makeTargetHidPort(*simulation);
    auto controller = simulation->controllers().front();
    const std::string path = controller->devicePath();
    UploadWatch watch;
    TarvFirmwareUpload upload(&watch, platform::defaultSync(), *port, false);

    for (int i = 0; i < count; ++i) {
        makeFresh(*controller, *image);
        UploadFigures f;
        const double cpuStart = platform::processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        upload.cancel();
        upload.devicePath = path.c_str();
        upload.uploadTusb = true;
        upload.uploadStm32 = true;
        upload.image = image.get();
        upload.skipVerification = false;
        upload.start();
        const std::string failure = watch.wait(f.workerCpuSeconds);
        f.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        f.processCpuSeconds = platform::processCpuSeconds() - cpuStart;
        if (!failure.empty()) {
            std::fprintf(stderr, "%s: upload failed: %s\n", scenario, failure.c_str());
            return false;
        }
        // The upload is proved by the memories, not by its own word.
        const std::vector<uint8_t> tusb = controller->tusbMemory();
        const std::vector<uint8_t> flash = controller->stm32Flash();
        std::vector<uint8_t> stm32(image->stm32ImageSize());
        readStm32Image(image.get(), stm32.data(), 0, uint32_t(stm32.size()));
        if (!std::equal(image->tusbSection(), image->tusbSection() + image->tusbLength, tusb.begin()) ||
            !std::equal(stm32.begin(), stm32.end(), flash.begin() + image->stm32Address)) {
            std::fprintf(stderr, "%s: the memories differ from the image after the upload\n", scenario);
            return false;
        }
        // A request is stamped with its frame's boundary on link=usb; the
        // last answer comes in the frame after the last request's.
        double first = -1, last = 0;
        for (const sim::TranscriptEntry& entry : controller->transcript()) {
            if (!entry.toController)
                continue;
            ++f.roundTrips;
            if (first < 0)
                first = entry.seconds;
            else {
                const uint64_t frames = uint64_t((entry.seconds - last) * 1000 + 0.5);
                f.lateExchanges += frames > 2;
                f.longestExchange = std::max(f.longestExchange, frames);
            }
            last = entry.seconds;
        }
        f.framesUsed = uint64_t((last - first) * 1000 + 0.5) + 2;
        figures.push_back(f);
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int run(int uploads, int usbUploads, bool simPort)
{
    const FirmwareImagePtr image = benchmarkImage();
    if (!image) {
        std::fprintf(stderr, "cannot build the benchmark's image\n");
        return 1;
    }
    const uint64_t exchanges = protocolExchanges(*image);
    std::printf("link: %s; protocol minimum: %llu exchanges per upload\n",
                simPort ? "sim HID port" : sim::targetHidPortName(),
                static_cast<unsigned long long>(exchanges));

    std::vector<UploadFigures> plain;
    if (uploads > 0 && !runUploads("0300:TV000123", simPort, uploads, plain))
        return 1;
    if (!plain.empty()) {
        std::vector<double> rate, total, worker, simulator;
        for (const UploadFigures& f : plain) {
            const double trips = double(f.roundTrips);
            rate.push_back(trips / f.wallSeconds);
            total.push_back(1e6 * f.processCpuSeconds / trips);
            worker.push_back(1e6 * f.workerCpuSeconds / trips);
            simulator.push_back(1e6 * (f.processCpuSeconds - f.workerCpuSeconds) / trips);
        }
        std::printf("\nwithout pacing (%d uploads, medians):\n", uploads);
        std::printf("  round trips per upload     %llu\n", static_cast<unsigned long long>(plain.front().roundTrips));
        std::printf("  round trips per second     %.0f\n", median(rate));
        std::printf("  CPU us per round trip      %.2f (host worker %.2f, simulator %.2f)\n", median(total),
                    median(worker), median(simulator));
    }

    std::vector<UploadFigures> usb;
    if (usbUploads > 0 && !runUploads("0300:TV000123,link=usb", simPort, usbUploads, usb))
        return 1;
    for (size_t i = 0; i < usb.size(); ++i) {
        const UploadFigures& f = usb[i];
        const double minimum = 2.0 * double(exchanges);
        std::printf("\nlink=usb, upload %zu:\n", i + 1);
        std::printf("  round trips                %llu (protocol minimum %llu)\n",
                    static_cast<unsigned long long>(f.roundTrips), static_cast<unsigned long long>(exchanges));
        std::printf("  frames used / minimum      %llu / %.0f = %.4f\n", static_cast<unsigned long long>(f.framesUsed),
                    minimum, double(f.framesUsed) / minimum);
        std::printf("  exchanges longer than 2    %llu (longest %llu frames)\n",
                    static_cast<unsigned long long>(f.lateExchanges), static_cast<unsigned long long>(f.longestExchange));
        std::printf("  wall time                  %.3f s\n", f.wallSeconds);
        std::printf("  host worker CPU per trip   %.2f us (process %.2f us)\n",
                    1e6 * f.workerCpuSeconds / double(f.roundTrips), 1e6 * f.processCpuSeconds / double(f.roundTrips));
    }
    return 0;
}

} // namespace
} // namespace tarv

int main(int argc, char** argv)
{
    int uploads = 5, usbUploads = 1;
    bool simPort = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--uploads=", 10) == 0) {
            uploads = std::max(0, std::atoi(argv[i] + 10));
        } else if (std::strncmp(argv[i], "--usb-uploads=", 14) == 0) {
            usbUploads = std::max(0, std::atoi(argv[i] + 14));
        } else if (std::strcmp(argv[i], "--sim-port") == 0) {
            simPort = true;
        } else {
            std::fprintf(stderr, "usage: upload_benchmark [--uploads=N] [--usb-uploads=N] [--sim-port]\n");
            return 2;
        }
    }
    return tarv::run(uploads, usbUploads, simPort);
}
