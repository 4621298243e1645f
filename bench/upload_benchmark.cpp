// A full verified upload of a fresh controller (TUSB3200 8192 bytes, STM32
// from 0x1000) against the virtual controller, to see what the upload costs
// beyond the link itself:
//   - without link latency: round trips per second and process CPU time per
//     round trip (the worker, the link's I/O thread and the controller);
//   - with latency=1 (each report takes 1 ms on the link): the ratio of the
//     wall time to the link's floor (reports x 1 ms), and the CPU time per
//     wall second, which stays near zero when nothing polls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>

#include "firmware/firmware_builder.h"
#include "firmware/firmware_image.h"
#include "operations/tarv_firmware_upload.h"
#include "platform/sync.h"
#include "sim/sim_hid_port.h"
#include "sim/simulation.h"

namespace tarv {
namespace {

class EndWaiter final : public TarvFirmwareUpload::ObserverIf {
public:
    void uploadFailed(const char* message) override { end(message); }
    void uploadCompleted() override { end(""); }
    void logMessage(uint32_t, const char*, uint32_t) override {}
    void progress(uint32_t, uint64_t, uint64_t, uint64_t) override {}
    void byteVerified(uint32_t, uint64_t) override {}
    void byteMismatch(uint32_t, uint64_t, uint64_t) override {}

    std::string wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
        ended_ = false;
        return message_;
    }

private:
    void end(std::string message)
    {
        std::lock_guard lock(mutex_);
        message_ = std::move(message);
        ended_ = true;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::string message_;
};

FirmwareImagePtr benchmarkImage()
{
    FirmwareBuildParameters parameters;
    parameters.minor = 5;
    parameters.seed = 4242;
    parameters.tusbLength = 8192;
    parameters.stm32Address = 0x1000;
    std::vector<uint8_t> file = buildFirmwareFile(parameters);
    char error[kFirmwareErrorTextSize] = {};
    return parseFirmwareImage(file, error, sizeof error);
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

double processCpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

void fullVerifiedUpload(benchmark::State& state, const char* scenario, uint32_t latencyMs)
{
    std::string error;
    auto simulation = sim::Simulation::create(scenario, error);
    FirmwareImagePtr image = benchmarkImage();
    if (!simulation || !image) {
        state.SkipWithError(("cannot set up: " + error).c_str());
        return;
    }
    sim::SimHidPort port(*simulation);
    auto controller = simulation->controllers().front();
    const std::string path = controller->devicePath();
    EndWaiter waiter;
    TarvFirmwareUpload upload(&waiter, platform::defaultSync(), port, false);

    double roundTrips = 0, reports = 0, cpuSeconds = 0, wallSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        makeFresh(*controller, *image);
        state.ResumeTiming();
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();

        upload.cancel();
        upload.devicePath = path.c_str();
        upload.uploadTusb = true;
        upload.uploadStm32 = true;
        upload.image = image.get();
        upload.skipVerification = false;
        upload.start();
        const std::string failure = waiter.wait();

        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        cpuSeconds += processCpuSeconds() - cpuStart;
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.PauseTiming();
        for (const sim::TranscriptEntry& entry : controller->transcript()) {
            reports += 1;
            roundTrips += entry.toController ? 1 : 0;
        }
        state.ResumeTiming();
    }
    const double uploads = double(state.iterations());
    state.counters["round_trips_per_upload"] = roundTrips / uploads;
    state.counters["reports_per_s"] = benchmark::Counter(reports, benchmark::Counter::kIsRate);
    state.counters["round_trips_per_s"] = roundTrips / wallSeconds;
    state.counters["cpu_us_per_round_trip"] = 1e6 * cpuSeconds / roundTrips;
    state.counters["cpu_per_wall_s"] = cpuSeconds / wallSeconds;
    if (latencyMs > 0)
        state.counters["wall_to_link_floor"] = wallSeconds / (reports * latencyMs / 1000.0);
}

void BM_FullVerifiedUpload(benchmark::State& state)
{
    fullVerifiedUpload(state, "0300:TV000123", 0);
}

void BM_FullVerifiedUploadLatency1ms(benchmark::State& state)
{
    fullVerifiedUpload(state, "0300:TV000123,latency=1", 1);
}

BENCHMARK(BM_FullVerifiedUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_FullVerifiedUploadLatency1ms)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);

} // namespace
} // namespace tarv

BENCHMARK_MAIN();
