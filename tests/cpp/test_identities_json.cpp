#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "sdk/identities_json.h"

namespace Kestrova {
namespace {

struct JsonCase {
    std::unordered_multimap<std::string, std::string> identities;
    std::string json;
};

class IdentitiesJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(IdentitiesJson, WritesTheIndentedText)
{
    EXPECT_EQ(identitiesJson(GetParam().identities), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentitiesJson,
    ::testing::Values(
        JsonCase{{}, "{}"},
        // Members in byte order, whatever order the map holds them in.
        JsonCase{{{"b", "u2"}, {"a", "u1"}}, "{\n  \"a\": [\n    \"u1\"\n  ],\n  \"b\": [\n    \"u2\"\n  ]\n}"},
        JsonCase{{{"a", "u1"}, {"a", "u1"}}, "{\n  \"a\": [\n    \"u1\",\n    \"u1\"\n  ]\n}"},
        // Escapes JSON needs; other UTF-8 and DEL as they are.
        JsonCase{{{"q\"\\\b\f\n\r\t\x01\x1f\x7f", "u"}},
                 "{\n  \"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\": [\n    \"u\"\n  ]\n}"},
        JsonCase{{{"Zo\xc3\xab \xe6\x9d\x8e \xf0\x9f\x98\x80", "u"}},
                 "{\n  \"Zo\xc3\xab \xe6\x9d\x8e \xf0\x9f\x98\x80\": [\n    \"u\"\n  ]\n}"},
        // Bytes outside well-formed UTF-8, one escape each: stray, truncated, overlong,
        // surrogate and past U+10FFFF.
        JsonCase{{{"\xff\x80", "u"}}, "{\n  \"\\udcff\\udc80\": [\n    \"u\"\n  ]\n}"},
        JsonCase{{{"\xe2\x82" "A", "u"}}, "{\n  \"\\udce2\\udc82A\": [\n    \"u\"\n  ]\n}"},
        JsonCase{{{"\xc0\xaf\xe0\x80\x80", "u"}},
                 "{\n  \"\\udcc0\\udcaf\\udce0\\udc80\\udc80\": [\n    \"u\"\n  ]\n}"},
        JsonCase{{{"\xed\xa0\x80\xf4\x90\x80\x80", "u"}},
                 "{\n  \"\\udced\\udca0\\udc80\\udcf4\\udc90\\udc80\\udc80\": [\n    \"u\"\n  ]\n}"}));

}  // namespace
}  // namespace Kestrova
