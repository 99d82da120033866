#include "sdk/identities_json.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

namespace Kestrova {
namespace {

constexpr const char* kMemberIndent = "  ";
constexpr const char* kUuidIndent = "    ";
constexpr unsigned kSurrogateEscapeBase = 0xDC00;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

bool isContinuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when none starts there
// (overlong forms, surrogates and code points past U+10FFFF are not well formed).
std::size_t sequenceLength(const std::string& text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    std::size_t length = 0;
    uint8_t secondLow = 0x80;
    uint8_t secondHigh = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < secondLow || byte(at + 1) > secondHigh) {
        return 0;
    }
    for (std::size_t i = at + 2; i < at + length; ++i) {
        if (!isContinuation(byte(i))) {
            return 0;
        }
    }
    return length;
}

void appendEscape(std::string& out, unsigned codeUnit)
{
    char escape[7];
    std::snprintf(escape, sizeof(escape), "\\u%04x", codeUnit);
    out += escape;
}

// A JSON string literal: quotation mark, reverse solidus and control characters escaped.
void appendString(std::string& out, const std::string& text)
{
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = sequenceLength(text, at);
        const auto byte = static_cast<uint8_t>(text[at]);
        if (length == 0) {
            appendEscape(out, kSurrogateEscapeBase + byte);
            ++at;
            continue;
        }
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                appendEscape(out, byte);
            } else {
                out.append(text, at, length);
            }
        }
        at += length;
    }
    out += '"';
}

}  // namespace

std::string identitiesJson(const std::unordered_multimap<std::string, std::string>& identities)
{
    // Members in byte order of the identities; UUIDs in the order the map yields them.
    std::map<std::string, std::vector<std::string>> members;
    for (const auto& pair : identities) {
        members[pair.first].push_back(pair.second);
    }
    if (members.empty()) {
        return "{}";
    }
    std::string out = "{\n";
    for (auto member = members.begin(); member != members.end(); ++member) {
        if (member != members.begin()) {
            out += ",\n";
        }
        out += kMemberIndent;
        appendString(out, member->first);
        out += ": [\n";
        for (std::size_t i = 0; i < member->second.size(); ++i) {
            out += i == 0 ? kUuidIndent : std::string(",\n") + kUuidIndent;
            appendString(out, member->second[i]);
        }
        out += std::string("\n") + kMemberIndent + "]";
    }
    return out + "\n}";
}

}  // namespace Kestrova
