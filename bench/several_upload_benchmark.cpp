// Updating N controllers at once, as tarvfw upload --all does (the same
// code: one worker per controller, each running the upload flow), against
// virtual controllers on the USB-paced link (link=usb: 1 ms frames), for
// N = 1, 2, 4, 8:
//
//   - the wall time of the whole run against the run with N = 1 (the goal:
//     N = 8 within 1.10 of N = 1, since each controller has a link of its own);
//   - the process's CPU time per controller (the workers, the simulator's
//     link threads and controllers, all of it).
//
// Every controller holds firmware 1.03 and gets a full verified upload of a
// 1.05 image (TUSB3200 8192 bytes, STM32 from 0x1000). The figure of each N
// is the median of the runs.
//
//   several_upload_benchmark [--runs=N] [--max=N]
//
// Prints one table; the process fails only when an upload does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_multi_upload.h"
#include "firmware/firmware_builder.h"
#include "firmware/firmware_image.h"
#include "platform/cpu_time.h"
#include "sim/sim_backends.h"

namespace tarv {
namespace {

class QuietEvents final : public cli::SeveralEvents {
public:
    bool plan(const std::vector<cli::ControllerRun*>&, bool) override { return true; }
    void ended(const cli::ControllerRun&) override {}
};

struct Figures {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    bool ok = true;
};

Figures runOnce(const FirmwareImage& image, int controllers)
{
    std::string scenario;
    std::vector<std::string> serials;
    for (int i = 0; i < controllers; ++i) {
        const std::string serial = "TV" + std::to_string(700000 + i);
        if (i)
            scenario += ';';
        scenario += "0300:" + serial + ",fw=1.03,link=usb";
        serials.push_back(serial);
    }
    Result<std::unique_ptr<sim::SimBackends>> sim = sim::SimBackends::create(scenario);
    Figures figures;
    if (!sim) {
        std::fprintf(stderr, "bad scenario: %s\n", sim.error().text().c_str());
        figures.ok = false;
        return figures;
    }
    cli::UploadChoice choice;
    choice.upload = true;
    QuietEvents events;
    std::atomic<bool> cancel{false};
    const double cpuStart = platform::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto runs = cli::runOnSeveral((*sim)->backends(), &image, choice, serials, cli::RunOutput::Bar::Upload,
                                        events, cancel);
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpuSeconds = platform::processCpuSeconds() - cpuStart;
    for (const auto& run : runs) {
        if (run->end() != cli::ControllerEnd::Updated) {
            std::fprintf(stderr, "%s: %s\n", run->serial().c_str(), run->result().message.c_str());
            figures.ok = false;
        }
    }
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int numberOption(int argc, char** argv, const char* name, int fallback)
{
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, length) == 0)
            return std::max(1, std::atoi(argv[i] + length));
    return fallback;
}

int run(int argc, char** argv)
{
    const int runs = numberOption(argc, argv, "--runs=", 3);
    const int most = numberOption(argc, argv, "--max=", 8);
    FirmwareBuildParameters parameters;
    parameters.major = 1;
    parameters.minor = 5;
    parameters.stm32Address = 0x1000;
    parameters.stm32Length = 0x8000;
    const Result<std::vector<uint8_t>> file = buildFirmwareFile(parameters);
    if (!file) {
        std::fprintf(stderr, "no image: %s\n", file.error().text().c_str());
        return 1;
    }
    Result<FirmwareImagePtr> parsed = parseFirmwareImage(*file);
    if (!parsed) {
        std::fprintf(stderr, "no image: %s\n", parsed.error().text().c_str());
        return 1;
    }
    const FirmwareImagePtr image = std::move(parsed).value();

    std::printf("Verified uploads on link=usb, N controllers at once (median of %d runs)\n", runs);
    std::printf("%4s %12s %12s %18s\n", "N", "wall s", "vs N=1", "CPU s/controller");
    double single = 0;
    bool ok = true;
    for (int n = 1; n <= most; n *= 2) {
        std::vector<double> walls, cpus;
        for (int i = 0; i < runs; ++i) {
            const Figures figures = runOnce(*image, n);
            ok = ok && figures.ok;
            walls.push_back(figures.wallSeconds);
            cpus.push_back(figures.cpuSeconds / n);
        }
        const double wall = median(walls);
        if (n == 1)
            single = wall;
        std::printf("%4d %12.3f %12.3f %18.4f\n", n, wall, wall / single, median(cpus));
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}

} // namespace
} // namespace tarv

int main(int argc, char** argv)
{
    return tarv::run(argc, argv);
}
