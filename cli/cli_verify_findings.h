// What tarvfw verify finds on one controller: the bytes of each chip that
// differ from the file, gathered into address ranges as the read reports
// them, and from them the verdict, its log lines and its JSON fields. One
// per controller; the read reports from its worker thread.
#pragma once

#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_output.h"
#include "cli/cli_upload_flow.h"
#include "firmware/firmware_image.h"
#include "operations/upload_names.h"

namespace tarv::cli {

struct AddressRange {
    uint32_t first = 0;
    uint32_t last = 0;   // addresses on the chip, inclusive
};

class VerifyFindings {
public:
    explicit VerifyFindings(const FirmwareImage& image);

    void byteMismatch(Chip chip, uint64_t offset);
    std::vector<AddressRange> ranges(Chip chip) const;

    // After the flow: when the comparison ran, logs each chip's verdict and
    // the run's to events and makes them the result (exit code 0 when the
    // controller holds the file, 1 when it differs). Whether it ran.
    bool conclude(UploadFlowResult& result, const UploadChoice& choice, const std::string& path,
                  UploadFlowEvents& events) const;

    // file, fileFirmware, chips, identical and differences.
    void addJson(JsonObject& root, const std::string& path, const FirmwareImage& image, const UploadChoice& choice,
                 bool compared) const;

private:
    // Each indexed by the chip's number.
    const uint32_t base_[std::size(kChips)];
    mutable std::mutex mutex_;
    std::vector<AddressRange> ranges_[std::size(kChips)];
};

} // namespace tarv::cli
