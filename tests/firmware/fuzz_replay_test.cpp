// The firmware fuzz target run without libFuzzer, on every build and target:
// its seed corpus and seeded mutations of it that keep enough of the format
// intact to reach the patches. The target aborts on a broken invariant (a
// patch outside the TUSB3200 section, a patched image that no longer loads,
// a refusal that changed the image); the sanitizer build adds memory checks.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/image_settings.h"
#include "firmware_test_files.h"
#include "fuzz/firmware_seed_corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tarv::test {
namespace {

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint32_t state_;
};

// Values near the format's limits for the three header fields.
uint32_t headerFieldValue(size_t at, Random& random)
{
    static const uint32_t tusb[] = {7975, 7976, 8003, 8004, 8192, 8193, 0, 0xFFFF};
    static const uint32_t address[] = {0, 0x0C00, 0x0C01, 0xFC00, 0xFFFF, 0x1000};
    static const uint32_t stm32[] = {0, 1, 3, 61436, 61437, 0xFFFF, 4001};
    switch (at) {
    case 1: return tusb[random.below(std::size(tusb))];
    case 3: return address[random.below(std::size(address))];
    default: return stm32[random.below(std::size(stm32))];
    }
}

std::vector<uint8_t> mutate(std::vector<uint8_t> file, Random& random)
{
    const uint32_t tusbLength = getLe16(file, 1);
    switch (random.below(6)) {
    case 0: // a few bytes anywhere
        for (uint32_t n = 1 + random.below(4); n > 0; --n)
            file[random.below(uint32_t(file.size()))] ^= uint8_t(1 + random.below(255));
        break;
    case 1: { // a header field, with a matching header checksum
        const size_t at = 1 + 2 * random.below(3);
        putLe16(file, at, headerFieldValue(at, random));
        fixHeaderChecksum(file);
        break;
    }
    case 2: // descriptor, version and configuration bytes, section checksum fixed
        for (uint32_t n = 1 + random.below(3); n > 0; --n) {
            const uint32_t at = 0x1F0C + random.below(0x1F44 - 0x1F0C);
            if (at < tusbLength)
                file[9 + at] = uint8_t(random.next());
        }
        fixTusbChecksum(file);
        break;
    case 3: // shorter or longer file
        if (random.below(2) == 0)
            file.resize(random.below(uint32_t(file.size())));
        else
            file.resize(file.size() + 1 + random.below(70000), uint8_t(random.next()));
        break;
    case 4: // other settings texts at the end
        for (size_t i = 0; i < fuzz::kSettingsTailSize && i < file.size(); ++i)
            file[file.size() - 1 - i] = uint8_t(random.below(3) == 0 ? ' ' + random.below(96) : '0' + random.below(10));
        break;
    default: // a byte of the STM32 section or past it; no checksum covers these
        file[std::min<size_t>(file.size() - 1, 9 + tusbLength + random.below(0x10000))] = uint8_t(random.next());
        break;
    }
    return file;
}

TEST(FirmwareFuzzReplay, SeedsAndMutationsKeepTheInvariants)
{
    const std::vector<std::vector<uint8_t>> seeds = fuzz::firmwareSeedCorpus();
    ASSERT_EQ(seeds.size(), 11u) << "every seed of the table must build";

    // What the inputs reach, so that a mutator that never gets past the
    // loader (and so tests nothing of the patches) fails here.
    size_t refused = 0, applied = 0, settingsRefused = 0;
    const auto run = [&](const std::vector<uint8_t>& input) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
        std::string text;
        FirmwareImagePtr image = parse(input, text);
        if (!image) {
            ++refused;
            return;
        }
        const size_t tail = std::min<size_t>(input.size(), fuzz::kSettingsTailSize);
        const std::string_view serial(reinterpret_cast<const char*>(input.data() + input.size() - tail), tail / 2 + 2);
        const std::string_view wheel(reinterpret_cast<const char*>(input.data() + input.size() - tail / 2), tail / 2);
        if (applyImageSettings(*image, serial, wheel))
            ++applied;
        else
            ++settingsRefused;
    };

    for (size_t s = 0; s < seeds.size(); ++s) {
        run(seeds[s]);
        Random random(uint32_t(s + 1));
        for (int k = 0; k < 200; ++k)
            run(mutate(seeds[s], random));
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(applied, 0u);
    EXPECT_GT(settingsRefused, 0u);
}

} // namespace
} // namespace tarv::test
