#include <gtest/gtest.h>

#include <string>

#include "util/utf8_text.h"

namespace Kestrova {
namespace {

struct Utf8Case {
    std::string text;
    std::string valid;
};

class ValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ValidUtf8, ReplacesEveryByteOutsideAWellFormedSequence)
{
    const Utf8Case& c = GetParam();
    EXPECT_EQ(Util::validUtf8(c.text), c.valid) << c.text;
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidUtf8,
    ::testing::Values(Utf8Case{"", ""}, Utf8Case{"plain", "plain"},
                      Utf8Case{"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                      Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)},
                      // Cut sequences, as a parser quotes them at the end of what it read.
                      Utf8Case{"last read: '\xC3", "last read: '" + kReplacement},
                      Utf8Case{"\xE2\x82'", kReplacement + kReplacement + "'"},
                      Utf8Case{"\xF0\x9F\x98", kReplacement + kReplacement + kReplacement},
                      // Stray continuation bytes and bytes that never start a sequence.
                      Utf8Case{"\x80\xBF", kReplacement + kReplacement}, Utf8Case{"\xFF\xFE", kReplacement + kReplacement},
                      // Overlong forms, surrogates and code points past U+10FFFF are not well formed.
                      Utf8Case{"\xC0\xAF", kReplacement + kReplacement},
                      Utf8Case{"\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
                      Utf8Case{"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
                      Utf8Case{"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
                      Utf8Case{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}));

}  // namespace
}  // namespace Kestrova
