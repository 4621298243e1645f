// The virtual controller's requests and answers, driven through this target's
// HID port (natively the sim port, in the Windows build the win32 port over
// the pipe bridge).
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/firmware_builder.h"
#include "firmware/firmware_image.h"
#include "sim_link.h"

namespace tarv::sim::test {
namespace {

// Copies count bytes of an answer starting at offset from, so that one field of a report can be
// compared as a vector with EXPECT_EQ. The caller must keep from plus count within the report.
std::vector<uint8_t> bytesOf(const InputReport& report, size_t from, size_t count)
{
    return std::vector<uint8_t>(report.begin() + from, report.begin() + from + count);
}

// Gives the characters of a C string without its terminating zero. The date and time answers carry
// text in this form, so "Jan 0225" becomes eight bytes.
std::vector<uint8_t> text(const char* characters) { return std::vector<uint8_t>(characters, characters + std::strlen(characters)); }

// Keeps the controller beside the link. Tests then talk through the link and also inspect or seed
// the controller's memories directly.
struct Connected {
    std::shared_ptr<VirtualController> controller;
    std::unique_ptr<Link> link;
};

// Builds a controller from a scenario entry and opens this target's device on it. A failure at
// either step adds a non-fatal failure and returns with the link null or closed, so every caller
// asserts on s.link && isOpen before using it.
Connected connect(const std::string& entry)
{
    Connected c;
    c.controller = makeController(entry);
    // The link is only made when the controller exists. A null controller leaves link empty, and
    // the check below reports it.
    if (c.controller)
        c.link = std::make_unique<Link>(openTargetDevice(c.controller));
    if (!c.link || !c.link->isOpen())
        ADD_FAILURE() << "cannot open " << entry << " through the " << targetLinkName();
    return c;
}

TEST(ControllerQueries, AnswerFromTheVersionAndConfigurationBlocks)
{
    // Each entry carries its own fw, date, time and wheel, and the other fields are what the
    // answers must then hold. fw=2.1F expects minor 0x1F, so the part after the dot is taken as
    // hex.
    struct Case {
        const char* entry;
        uint8_t major, minor;
        const char* date;
        const char* time;
        uint8_t wheel;
    } cases[] = {
        {"0300:TV000123,fw=1.03,date=Jan 0225,time=08:15:00,wheel=40", 1, 3, "Jan 0225", "08:15:00", 40},
        {"0202:AB123456,fw=2.1F,date=Dec 1326,time=23:59:59,wheel=0", 2, 0x1F, "Dec 1326", "23:59:59", 0},
        {"2702:ZX99999,fw=1.02,date=Feb 2924,time=00:00:01,wheel=255", 1, 2, "Feb 2924", "00:00:01", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Connected s = connect(c.entry);
        ASSERT_TRUE(s.link && s.link->isOpen());

        // Byte 0 is report id 0 and byte 1 echoes the command. Byte 2 is 4, the number of bytes
        // from byte 1 through the minor version. Bytes 5 to 64 must be zero, so the answer is at
        // least 65 bytes long.
        auto version = s.link->ask(request(0x0A));
        ASSERT_TRUE(version);
        EXPECT_EQ(bytesOf(*version, 0, 5), (std::vector<uint8_t>{0x00, 0x0A, 0x04, c.major, c.minor}));
        EXPECT_EQ(bytesOf(*version, 5, 60), std::vector<uint8_t>(60, 0));   // zero fill

        // Here byte 2 is 10: the command byte, the length byte and the eight characters of the
        // date. The time answer below has the same layout.
        auto date = s.link->ask(request(0x0B));
        ASSERT_TRUE(date);
        EXPECT_EQ(bytesOf(*date, 0, 3), (std::vector<uint8_t>{0x00, 0x0B, 10}));
        EXPECT_EQ(bytesOf(*date, 3, 8), text(c.date));

        auto time = s.link->ask(request(0x0C));
        ASSERT_TRUE(time);
        EXPECT_EQ(bytesOf(*time, 0, 3), (std::vector<uint8_t>{0x00, 0x0C, 10}));
        EXPECT_EQ(bytesOf(*time, 3, 8), text(c.time));

        auto configuration = s.link->ask(request(0x1E));
        ASSERT_TRUE(configuration);
        // The configuration answer's 16-byte block is all zero except its byte 1, which holds the
        // wheel value. That byte is answer byte 4, the one the firmware round trip checks later.
        std::vector<uint8_t> block(16, 0);
        block[1] = c.wheel;
        EXPECT_EQ(bytesOf(*configuration, 0, 3), (std::vector<uint8_t>{0x00, 0x1E, 0x12}));
        EXPECT_EQ(bytesOf(*configuration, 3, 16), block);
    }
}

// A request the controller does not take gets no answer: the next answer
// read is the one to a version request sent after it.
TEST(ControllerRequests, WhatItDoesNotUnderstandGetsNoAnswerAndChangesNothing)
{
    // A valid version request whose report id in byte 0 is changed from 0 to 1.
    OutputReport badReportId = request(0x0A);
    badReportId[0] = 0x01;
    // Byte 2 of this write is overwritten with 8, so it no longer agrees with the three data bytes
    // the request carries.
    OutputReport writeLengthMismatch = writeMemory(0, 0x100, {1, 2, 3});
    writeLengthMismatch[2] = 8;
    // With uploadModeFirst set, a case's write or stream request is rejected for its own fault and
    // not just because upload mode is off. The bounds follow from the read test's cases: 0x1FF0
    // plus 17 ends at 0x2001, and 0xFFF0 plus 17 ends at 0x10001. Each is one byte past its
    // memory. A read of 58 bytes starting at byte 8 would not fit in a 65-byte answer.
    struct Case {
        const char* name;
        const char* entry;
        bool uploadModeFirst;
        OutputReport report;
    } cases[] = {
        {"unknown command", "0300:TV000123", false, request(0x42)},
        {"version request with payload", "0300:TV000123", false, request(0x0A, {0})},
        {"report id 1", "0300:TV000123", false, badReportId},
        {"configuration before 1.02", "0300:TV000123,fw=1.01", false, request(0x1E)},
        {"read of 0 bytes", "0300:TV000123", false, readMemory(0, 0, 0)},
        {"read of 58 bytes", "0300:TV000123", false, readMemory(0, 0, 58)},
        {"read of target 2", "0300:TV000123", false, readMemory(2, 0, 8)},
        {"read past the TUSB3200 memory", "0300:TV000123", false, readMemory(0, 0x1FF0, 17)},
        {"read past the STM32 flash", "0300:TV000123", false, readMemory(1, 0xFFF0, 17)},
        {"write outside upload mode", "0300:TV000123", false, writeMemory(0, 0x100, {1, 2, 3})},
        {"address outside upload mode", "0300:TV000123", false, setWriteAddress(0x2000)},
        {"write of 27 bytes", "0300:TV000123", true, writeMemory(0, 0x100, std::vector<uint8_t>(27, 1))},
        {"write past the TUSB3200 memory", "0300:TV000123", true, writeMemory(0, 0x1FFE, {1, 2, 3})},
        {"write length mismatch", "0300:TV000123", true, writeLengthMismatch},
        {"stream address for the TUSB3200", "0300:TV000123", true, request(0x6E, {0, 0x20, 0x00})},
        {"stream data without an address", "0300:TV000123", true, writeNext({1, 2, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected s = connect(c.entry);
        ASSERT_TRUE(s.link && s.link->isOpen());
        // Upload mode must be confirmed with answer byte 3 equal to 1 before the bad request is
        // sent.
        if (c.uploadModeFirst) {
            auto mode = s.link->ask(setUploadMode());
            ASSERT_TRUE(mode);
            ASSERT_EQ((*mode)[3], 1);
        }
        // Both memories are snapshotted before the bad request so the test can prove it changed
        // nothing.
        std::vector<uint8_t> tusb = s.controller->tusbMemory(), flash = s.controller->stm32Flash();
        ASSERT_TRUE(s.link->write(c.report));
        // A version request follows at once. Because the bad request is never answered, the first
        // answer read must carry 0x0A. Any answer to the bad report would arrive first and fail
        // the check.
        ASSERT_TRUE(s.link->write(request(0x0A)));
        auto answer = s.link->readAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)[1], 0x0A);
        EXPECT_EQ(s.controller->tusbMemory(), tusb);
        EXPECT_EQ(s.controller->stm32Flash(), flash);
    }
}

TEST(ControllerRequests, UploadModeIsSetOnlyWithTheKeyAndWhenNotRefused)
{
    struct Case {
        const char* entry;
        OutputReport report;
        // The byte the controller puts in answer byte 3: 1 when upload mode is now set, 0 when it
        // is not. The request with other key bytes and the refuse-mode entry both expect 0.
        uint8_t answer;
    } cases[] = {
        {"0300:TV000123", setUploadMode(), 1},
        {"0300:TV000123", request(0x64, {0x42, 0x4C, 0x02}), 0},
        {"0300:TV000123,refuse-mode", setUploadMode(), 0},
    };
    for (const Case& c : cases) {
        Connected s = connect(c.entry);
        ASSERT_TRUE(s.link && s.link->isOpen());
        auto answer = s.link->ask(c.report);
        ASSERT_TRUE(answer);
        EXPECT_EQ(bytesOf(*answer, 0, 4), (std::vector<uint8_t>{0x00, 0x64, 0x03, c.answer})) << c.entry;
        // The controller's own state must agree with what it answered.
        EXPECT_EQ(s.controller->inUploadMode(), c.answer == 1) << c.entry;
        // A refused controller takes no writes: the next answer is the version.
        ASSERT_TRUE(s.link->write(writeMemory(0, 0x100, {0xAA})));
        ASSERT_TRUE(s.link->write(request(0x0A)));
        auto next = s.link->readAnswer();
        ASSERT_TRUE(next);
        // In upload mode, the write of 0xAA is answered with 0x66 before the version request.
        // Otherwise the write gets no answer and the first answer is the version's.
        EXPECT_EQ((*next)[1], c.answer == 1 ? 0x66 : 0x0A) << c.entry;
    }
}

TEST(ControllerRequests, ReadMemoryFramesTheDataFromByteEight)
{
    Connected s = connect("0300:TV000123");
    ASSERT_TRUE(s.link && s.link->isOpen());
    // One snapshot serves every case, since reads leave both memories unchanged.
    std::vector<uint8_t> tusb = s.controller->tusbMemory(), flash = s.controller->stm32Flash();
    struct Case {
        uint8_t target;
        uint16_t address;
        uint8_t count;
    } cases[] = {{0, 0x0000, 57}, {0, 0x1F22, 18}, {0, 0x1FC7, 57}, {1, 0x1000, 1}, {1, 0xFFC7, 57}, {1, 0xFFFC, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto answer = s.link->ask(readMemory(c.target, c.address, c.count));
        ASSERT_TRUE(answer);
        // Byte 2 is count plus 7; for example, 18 bytes at 0x1F22 give 25. Bytes 3 to 6 are the
        // target, the address high byte, the address low byte and the count. Byte 7 is not
        // checked, and the data starts at byte 8.
        EXPECT_EQ(bytesOf(*answer, 0, 7), (std::vector<uint8_t>{0x00, 0x65, uint8_t(c.count + 7), c.target,
                                                                 uint8_t(c.address >> 8), uint8_t(c.address), c.count}));
        const std::vector<uint8_t>& memory = c.target == 0 ? tusb : flash;
        EXPECT_EQ(bytesOf(*answer, 8, c.count),
                  std::vector<uint8_t>(memory.begin() + c.address, memory.begin() + c.address + c.count));
    }
}

TEST(ControllerRequests, WriteAnswersEchoTargetAddressAndCount)
{
    Connected s = connect("0300:TV000123");
    ASSERT_TRUE(s.link && s.link->isOpen());
    // Writes outside upload mode get no answer, so the mode is set first.
    ASSERT_TRUE(s.link->ask(setUploadMode()));
    auto tusbWrite = s.link->ask(writeMemory(0, 0x0123, {1, 2, 3}));
    ASSERT_TRUE(tusbWrite);
    EXPECT_EQ(bytesOf(*tusbWrite, 0, 7), (std::vector<uint8_t>{0x00, 0x66, 7, 0, 0x01, 0x23, 3}));
    auto stm32Write = s.link->ask(writeMemory(1, 0xFFFC, {0, 0, 0, 0}));
    ASSERT_TRUE(stm32Write);
    EXPECT_EQ(bytesOf(*stm32Write, 0, 7), (std::vector<uint8_t>{0x00, 0x66, 7, 1, 0xFF, 0xFC, 4}));
    // The stream address answer reports target 1: streams always go to the STM32 flash, and a
    // stream address for the TUSB3200 is refused.
    auto address = s.link->ask(setWriteAddress(0x2000));
    ASSERT_TRUE(address);
    EXPECT_EQ(bytesOf(*address, 0, 6), (std::vector<uint8_t>{0x00, 0x6E, 7, 1, 0x20, 0x00}));
    // Each WriteNext lands where the previous one ended; its answer says where.
    auto first = s.link->ask(writeNext(std::vector<uint8_t>(26, 0x11)));
    auto second = s.link->ask(writeNext(std::vector<uint8_t>(5, 0x22)));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(bytesOf(*first, 0, 7), (std::vector<uint8_t>{0x00, 0x70, 7, 1, 0x20, 0x00, 26}));
    // The second stream write starts at 0x2000 plus 26, which is 0x201A.
    EXPECT_EQ(bytesOf(*second, 0, 7), (std::vector<uint8_t>{0x00, 0x70, 7, 1, 0x20, 0x1A, 5}));
    std::vector<uint8_t> tusb = s.controller->tusbMemory(), flash = s.controller->stm32Flash();
    EXPECT_EQ(std::vector<uint8_t>(tusb.begin() + 0x123, tusb.begin() + 0x126), (std::vector<uint8_t>{1, 2, 3}));
    // The slice runs to flash.end(), so the flash ends right after 0xFFFF.
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0xFFFC, flash.end()), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x2000, flash.begin() + 0x201A), std::vector<uint8_t>(26, 0x11));
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x201A, flash.begin() + 0x201F), std::vector<uint8_t>(5, 0x22));
}

// The STM32 page rules: below 0xFC00 the cells are flash (programming ANDs
// into them) and a stream erases a page when it first writes into it, after
// any SetWriteAddress (erase=address) or since upload mode was set
// (erase=once); WriteMemory programs without erasing. The last page is
// rewritten byte for byte.
TEST(ControllerFlash, StreamsErasePagesAndProgrammingClearsBits)
{
    constexpr uint8_t kBefore = 0x5A;   // what the pages around 0x2000 hold first
    // a has 26 bytes, the largest write used anywhere here, while b, c and d are shorter and
    // distinct, so each one's bytes can be told apart in flash.
    std::vector<uint8_t> a(26, 0xA1), b(10, 0xB2), c(5, 0xC3), d(3, 0xD4);
    // Erased flash reads as 0xFF.
    auto erased = [](size_t n) { return std::vector<uint8_t>(n, 0xFF); };
    using Step = std::vector<OutputReport>;
    // Bytes expected at an address after the steps. Everything not listed must equal the snapshot
    // taken before them.
    struct Written {
        uint32_t address;
        std::vector<uint8_t> bytes;   // expected flash content there afterwards
    };
    // Pages are 1024 bytes. For example, 10 bytes streamed to 0x2000 leave 0x200A to 0x23FF
    // erased, which is 0x3F6 bytes. Streaming 26 bytes from 0x23F0 spills 10 bytes into page
    // 0x2400. In the AND case under erase=once, 0xB2 & 0xC3 gives 0x82.
    struct Case {
        const char* name;
        Step steps;
        std::vector<Written> expected;        // erase=address
        std::vector<Written> expectedOnce;    // erase=once, when it differs
        std::vector<uint32_t> untouched;      // pages whose content stays as before
    } cases[] = {
        {"a partly streamed page is erased behind the data",
         {setWriteAddress(0x2000), writeNext(b)},
         {{0x2000, b}, {0x200A, erased(0x3F6)}},
         {},
         {0x1C00, 0x2400}},
        {"a stream erases every page it enters, across the boundary",
         {setWriteAddress(0x23F0), writeNext(a)},
         {{0x2000, erased(0x3F0)}, {0x23F0, a}, {0x240A, erased(0x3F6)}},
         {},
         {0x1C00, 0x2800}},
        {"a page already erased by the stream is not erased again",
         {setWriteAddress(0x2000), writeNext(b), writeNext(c)},
         {{0x2000, b}, {0x200A, c}, {0x200F, erased(0x3F1)}},
         {},
         {0x2400}},
        {"a new stream into the same page erases it again under erase=address only",
         {setWriteAddress(0x2000), writeNext(b), setWriteAddress(0x200A), writeNext(c)},
         {{0x2000, erased(10)}, {0x200A, c}, {0x200F, erased(0x3F1)}},
         {{0x2000, b}, {0x200A, c}, {0x200F, erased(0x3F1)}},
         {0x2400}},
        {"rewriting a page without an erase ANDs the new bytes into the old",
         {setWriteAddress(0x2000), writeNext(b), setWriteAddress(0x2000), writeNext(c)},
         {{0x2000, c}, {0x2005, erased(0x3FB)}},
         {{0x2000, std::vector<uint8_t>(5, 0xB2 & 0xC3)}, {0x2005, std::vector<uint8_t>(5, 0xB2)},
          {0x200A, erased(0x3F6)}},
         {0x2400}},
        {"a new upload mode lets the stream erase the page again",
         {setWriteAddress(0x2000), writeNext(b), setUploadMode(), setWriteAddress(0x200A), writeNext(c)},
         {{0x2000, erased(10)}, {0x200A, c}, {0x200F, erased(0x3F1)}},
         {},
         {0x2400}},
        {"WriteMemory below the last page programs without erasing",
         {writeMemory(1, 0x2005, d)},
         {{0x2005, std::vector<uint8_t>(3, kBefore & 0xD4)}},
         {},
         {0x1C00, 0x2400}},
        {"the checksum word in the last page is replaced",
         {writeMemory(1, 0xFFFC, {1, 2, 3, 4})},
         {{0xFFFC, {1, 2, 3, 4}}},
         {},
         {0xF800}},
        {"WriteMemory leaves the stream where it was",
         {setWriteAddress(0x3000), writeNext(c), writeMemory(1, 0xFC00, d), writeNext(c)},
         {{0x3000, c}, {0x3005, c}, {0x300A, erased(0x3F6)}, {0xFC00, d}},
         {},
         {}},
    };
    // Every case runs under both erase models. expectedOnce replaces expected only where it is
    // non-empty.
    for (const char* model : {"address", "once"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", erase=" + model);
            Connected s = connect(std::string("0300:TV000123,erase=") + model);
            ASSERT_TRUE(s.link && s.link->isOpen());
            // Seeds 0x1C00 to 0x33FF with kBefore, six pages from 0x1C00 to 0x3000, so erases and
            // ANDs show against a known value. Pages like 0x2800 then prove they were untouched.
            s.controller->writeStm32Flash(0x1C00, std::vector<uint8_t>(0x1800, kBefore));
            ASSERT_TRUE(s.link->ask(setUploadMode()));
            // The snapshot is taken after upload mode is set, so it already includes anything that
            // setting it does.
            std::vector<uint8_t> before = s.controller->stm32Flash();
            for (const OutputReport& step : k.steps)
                ASSERT_TRUE(s.link->ask(step));
            std::vector<uint8_t> after = s.controller->stm32Flash();
            std::vector<uint8_t> expected = before;
            const bool once = std::string(model) == "once" && !k.expectedOnce.empty();
            for (const Written& w : once ? k.expectedOnce : k.expected)
                std::copy(w.bytes.begin(), w.bytes.end(), expected.begin() + w.address);
            EXPECT_TRUE(after == expected);
            // A mismatch between whole 64 KiB vectors is unreadable, so the first differing offset
            // is reported separately.
            for (size_t i = 0; i < after.size(); ++i)
                if (after[i] != expected[i]) {
                    ADD_FAILURE() << "first difference at 0x" << std::hex << i;
                    break;
                }
            // Each listed page is compared over its full 1024 bytes with the snapshot.
            for (uint32_t page : k.untouched)
                EXPECT_TRUE(std::equal(after.begin() + page, after.begin() + page + 1024, before.begin() + page))
                    << page;
        }
    }
}

// Writes a whole firmware the way an uploading host does and reads it back;
// reconnected, the controller describes itself from the new image.
TEST(ControllerFlash, NewFirmwareRoundTripsAndIsWhatTheControllerReports)
{
    Connected s = connect("0300:TV000123,fw=1.03,date=Jan 0225,time=08:15:00,wheel=40");
    ASSERT_TRUE(s.link && s.link->isOpen());

    FirmwareBuildParameters parameters;
    parameters.major = 1;
    parameters.minor = 0x05;
    parameters.buildDate = "Mar 0326";
    parameters.buildTime = "17:45:30";
    parameters.serial = "NEW00042";
    parameters.wheel = 200;
    parameters.seed = 77;
    // The image starts at 0x0C00, which is page aligned. The later indexing stm32[a - base] for
    // every a up to 0xFFFF needs the image to span from base to 0x10000.
    parameters.stm32Address = 0x0C00;
    parameters.stm32Length = 0xB000;
    const Result<std::vector<uint8_t>> file = buildFirmwareFile(parameters);
    ASSERT_TRUE(file) << file.error().text();
    Result<FirmwareImagePtr> parsed = parseFirmwareImage(*file);
    ASSERT_TRUE(parsed) << parsed.error().text();
    FirmwareImagePtr image = std::move(parsed).value();
    const uint8_t* section = image->tusbSection();
    const uint32_t tusbLength = uint32_t(image->tusbLength), base = uint32_t(image->stm32Address);
    std::vector<uint8_t> stm32(image->stm32ImageSize());
    readStm32Image(image.get(), stm32.data(), 0, uint32_t(stm32.size()));

    ASSERT_TRUE(s.link->ask(setUploadMode()));
    // The TUSB section goes in 26-byte WriteMemory chunks, the largest write the controller takes.
    for (uint32_t p = 0; p < tusbLength; p += 26) {
        uint32_t n = std::min(26u, tusbLength - p);
        ASSERT_TRUE(s.link->ask(writeMemory(0, uint16_t(p), std::vector<uint8_t>(section + p, section + p + n))));
    }
    ASSERT_TRUE(s.link->ask(setWriteAddress(uint16_t(base))));
    for (uint32_t a = base; a < 0xFC00;) {
        // A chunk is cut at 26 bytes, at 0xFC00 and at the end of its page, so no write crosses a
        // page. From the aligned base, each page takes 39 writes of 26 bytes and one of 10, since
        // 39 times 26 is 1014.
        uint32_t n = std::min({26u, 0xFC00 - a, 1024 - a % 1024});
        auto answer = s.link->ask(writeNext(std::vector<uint8_t>(&stm32[a - base], &stm32[a - base] + n)));
        ASSERT_TRUE(answer);
        ASSERT_EQ((*answer)[1], 0x70);
        a += n;
    }
    // The last page, from 0xFC00 to 0xFFFF, is written with WriteMemory, which replaces it byte
    // for byte as the page rules require.
    for (uint32_t a = 0xFC00; a < 0x10000;) {
        uint32_t n = std::min(26u, 0x10000 - a);
        ASSERT_TRUE(s.link->ask(writeMemory(1, uint16_t(a), std::vector<uint8_t>(&stm32[a - base], &stm32[a - base] + n))));
        a += n;
    }

    std::vector<uint8_t> readTusb, readStm32;
    // Both memories are read back 57 bytes at a time, the most one answer carries, and the data is
    // taken from byte 8.
    for (uint32_t p = 0; p < tusbLength; p += 57) {
        uint8_t n = uint8_t(std::min(57u, tusbLength - p));
        auto answer = s.link->ask(readMemory(0, uint16_t(p), n));
        ASSERT_TRUE(answer);
        readTusb.insert(readTusb.end(), answer->begin() + 8, answer->begin() + 8 + n);
    }
    for (uint32_t a = base; a < 0x10000; a += 57) {
        uint8_t n = uint8_t(std::min(57u, 0x10000 - a));
        auto answer = s.link->ask(readMemory(1, uint16_t(a), n));
        ASSERT_TRUE(answer);
        readStm32.insert(readStm32.end(), answer->begin() + 8, answer->begin() + 8 + n);
    }
    EXPECT_EQ(readTusb, std::vector<uint8_t>(section, section + tusbLength));
    EXPECT_EQ(readStm32, stm32);

    // It reports the new firmware once it has booted it: not before it is reconnected.
    auto stale = s.link->ask(request(0x0A));
    ASSERT_TRUE(stale);
    // Still version 1.03 from the scenario, and the old serial number, although the flash now
    // holds 1.05.
    EXPECT_EQ(bytesOf(*stale, 1, 4), (std::vector<uint8_t>{0x0A, 4, 1, 0x03}));
    EXPECT_EQ(s.controller->serialNumber(), "TV000123");
    // The link is dropped before unplugging, and a new one is opened once the controller is
    // plugged back in.
    s.link.reset();
    s.controller->unplug();
    s.controller->plug();
    s.link = std::make_unique<Link>(openTargetDevice(s.controller));
    ASSERT_TRUE(s.link->isOpen());

    auto version = s.link->ask(request(0x0A));
    auto date = s.link->ask(request(0x0B));
    auto time = s.link->ask(request(0x0C));
    auto configuration = s.link->ask(request(0x1E));
    ASSERT_TRUE(version && date && time && configuration);
    EXPECT_EQ(bytesOf(*version, 1, 4), (std::vector<uint8_t>{0x0A, 4, 1, 0x05}));
    EXPECT_EQ(bytesOf(*date, 3, 8), text("Mar 0326"));
    EXPECT_EQ(bytesOf(*time, 3, 8), text("17:45:30"));
    // Byte 4 is the configuration block's byte 1, the wheel value of 200 built into the new image.
    EXPECT_EQ((*configuration)[4], 200);
    EXPECT_EQ(s.controller->serialNumber(), "NEW00042");
    // The serial number is checked both as bytes and as the UTF-16 string form.
    EXPECT_EQ(s.controller->serialNumberString(), u"NEW00042");
}

} // namespace
} // namespace tarv::sim::test
