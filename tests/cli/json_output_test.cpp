// The JSON that tarvfw --json prints must parse for any text a device, a
// file or the system hands us, so escaping is tested on hostile input.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_output.h"

namespace tarv::cli {
namespace {

// name becomes the test's suffix through the lambda that closes INSTANTIATE_TEST_SUITE_P; expected
// is the whole output, including the surrounding quotes.
struct QuotedCase {
    const char* name;
    std::string input;
    std::string expected;
};

class JsonQuoted : public testing::TestWithParam<QuotedCase> {};

TEST_P(JsonQuoted, EscapesWhatJsonForbidsAndKeepsValidUtf8)
{
    EXPECT_EQ(jsonQuoted(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonQuoted,
    testing::Values(
        QuotedCase{"plain", "Upload completed successfully.", "\"Upload completed successfully.\""},
        QuotedCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        QuotedCase{"line_breaks_and_tab", "1\n2\r3\t4", "\"1\\n2\\r3\\t4\""},
        QuotedCase{"control_bytes", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        QuotedCase{"embedded_nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        QuotedCase{"valid_two_and_three_byte_utf8", "\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
        QuotedCase{"valid_four_byte_utf8", "\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
        QuotedCase{"latin1_byte", "caf\xe9", "\"caf\\u00e9\""},
        QuotedCase{"truncated_sequence", "\xe2\x82", "\"\\u00e2\\u0082\""},
        QuotedCase{"overlong_encoding", "\xc0\xaf", "\"\\u00c0\\u00af\""},
        QuotedCase{"surrogate_half", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        QuotedCase{"empty", "", "\"\""}),
    [](const testing::TestParamInfo<QuotedCase>& info) { return std::string(info.param.name); });

// Each add returns the object, so the calls chain. Fields appear in the order they were added,
// strings inside nested objects and arrays are escaped too, and -4294967296 (-2^32) must print in
// full, outside any 32-bit range.
TEST(JsonObjectText, KeepsFieldOrderAndNestsObjectsAndArrays)
{
    JsonObject controller;
    controller.addString("serial", "TV000123").addNumber("index", 0);
    JsonObject other;
    other.addString("serial", "TV\"9");

    JsonObject root;
    root.addBool("ok", false)
        .addString("message", "Failed to open file")
        .addNumber("exitCode", 1)
        .addNull("version")
        .addNumber("big", -4294967296)
        .addArray("controllers", {controller, other})
        .addStringArray("log", {"a", "b\n"})
        .addObject("empty", JsonObject());

    EXPECT_EQ(root.text(),
              "{\"ok\":false,\"message\":\"Failed to open file\",\"exitCode\":1,\"version\":null,"
              "\"big\":-4294967296,\"controllers\":[{\"serial\":\"TV000123\",\"index\":0},"
              "{\"serial\":\"TV\\\"9\"}],\"log\":[\"a\",\"b\\n\"],\"empty\":{}}");
}

// An empty array is printed as [] rather than left out of the object.
TEST(JsonObjectText, EmptyArraysAndObjects)
{
    JsonObject root;
    root.addArray("none", {}).addStringArray("nothing", {});
    EXPECT_EQ(root.text(), "{\"none\":[],\"nothing\":[]}");
}

} // namespace
} // namespace tarv::cli
