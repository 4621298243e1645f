// Writes the sample firmware file (version 1.04) that the build ships for
// trying the tool without a real firmware: tarv_sample_firmware OUT
#include <cstdio>

#include "firmware/firmware_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarv_sample_firmware OUT\n");
        return 2;
    }
    tarv::FirmwareBuildParameters parameters; // defaults: 1.04, serial TV000001, wheel 128
    const tarv::Result<std::vector<uint8_t>> built = tarv::buildFirmwareFile(parameters);
    if (!built) {
        std::fprintf(stderr, "tarv_sample_firmware: %s\n", built.error().text().c_str());
        return 1;
    }
    const std::vector<uint8_t>& bytes = *built;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
