// The loader tests' fixture: a fresh directory per test, files written into
// it, and a load that returns the error text. Besides, the device files of
// this target that the loader must refuse, from firmware_loader_posix_test.cpp
// or firmware_loader_win32_test.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware_test_files.h"

namespace tarv::test {

namespace fs = std::filesystem;

class LoaderFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory_ = fs::temp_directory_path() / ("tarv-loader-" + std::string(info->name()) + "-" +
                                                  std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = directory_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        return path.string();
    }

    // Loads with a 256-byte text buffer; text is "" on success.
    FirmwareImagePtr load(const std::string& path, std::string& text, bool keepFileOpen = false)
    {
        char errorText[kFirmwareErrorTextSize];
        std::memset(errorText, 0, sizeof errorText);
        FirmwareImagePtr image(loadFirmwareImage(path.c_str(), errorText, sizeof errorText, keepFileOpen));
        text = errorText;
        return image;
    }

    fs::path directory_;
};

// Paths of this target that name a device, not a file.
std::vector<std::string> deviceFiles();

} // namespace tarv::test
