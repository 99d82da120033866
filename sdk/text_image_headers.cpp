#include "sdk/text_image_headers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

namespace Kestrova {
namespace {

constexpr uint64_t kAfterMagic = 2;  // 'P' and the type character
constexpr uint64_t kLargestSide = INT_MAX;  // the decoders keep sides in an int

bool isSpace(uint8_t byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool isDigit(uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

bool isLineEnd(uint8_t byte)
{
    return byte == '\n' || byte == '\r';
}

// Decimal digits at `at` (at least one) into `value`, moving `at` past them; false for none,
// for a value past kLargestSide, and for digits the data ends in (the decoders read on, and a
// cut number is no size).
bool readDecimal(const HeaderBytes& bytes, uint64_t& at, uint64_t& value)
{
    value = 0;
    const uint64_t first = at;
    while (bytes.has(at, 1) && isDigit(bytes.byte(at))) {
        value = value * 10 + (bytes.byte(at) - '0');
        if (value > kLargestSide) {
            return false;
        }
        ++at;
    }
    return at > first && bytes.has(at, 1);
}

void skipBlanks(const HeaderBytes& bytes, uint64_t& at)
{
    while (bytes.has(at, 1) && (bytes.byte(at) == ' ' || bytes.byte(at) == '\t')) {
        ++at;
    }
}

void skipLine(const HeaderBytes& bytes, uint64_t& at)
{
    while (bytes.has(at, 1) && !isLineEnd(bytes.byte(at))) {
        ++at;
    }
}

// A Radiance resolution axis: its label ("-Y" or "+X"), then the side, blanks around it.
bool readAxis(const HeaderBytes& bytes, uint64_t& at, const char* label, uint64_t& side)
{
    if (!bytes.spells(at, label)) {
        return false;
    }
    at += std::strlen(label);
    skipBlanks(bytes, at);
    if (!readDecimal(bytes, at, side)) {
        return false;
    }
    skipBlanks(bytes, at);
    return true;
}

// A Netpbm number: white space and comments ('#' to the end of the line) before it, nothing
// else.
bool readNetpbmNumber(const HeaderBytes& bytes, uint64_t& at, uint64_t& value)
{
    while (bytes.has(at, 1) && !isDigit(bytes.byte(at))) {
        if (bytes.byte(at) == '#') {
            skipLine(bytes, at);
        } else if (isSpace(bytes.byte(at))) {
            ++at;
        } else {
            return false;
        }
    }
    return readDecimal(bytes, at, value);
}

// A PFM number: the bytes up to the next white space, read as atoi reads them (a sign, then
// digits up to the first other character; 0 when there are none).
bool readPfmNumber(const HeaderBytes& bytes, uint64_t& at, uint64_t& value)
{
    const uint64_t start = at;
    while (bytes.has(at, 1) && !isSpace(bytes.byte(at))) {
        ++at;
    }
    if (!bytes.has(at, 1)) {
        return false;  // the decoder reads past the end
    }
    const bool hasSign = start < at && (bytes.byte(start) == '-' || bytes.byte(start) == '+');
    const bool negative = hasSign && bytes.byte(start) == '-';
    uint64_t digits = hasSign ? start + 1 : start;
    value = 0;
    if (digits < at && isDigit(bytes.byte(digits)) && !readDecimal(bytes, digits, value)) {
        return false;
    }
    if (negative) {
        value = 0;  // no pixels either way
    }
    ++at;  // the white space ends the number
    return true;
}

// The fields of a PAM header that the decoders of this module read.
struct PamHeader {
    std::optional<uint64_t> width;
    std::optional<uint64_t> height;
    std::optional<uint64_t> maxval;
};

// Lines of a name and a value up to ENDHDR; comments from '#' to the end of the line. WIDTH,
// HEIGHT and MAXVAL may each appear once; other fields are left to the decoder.
std::optional<PamHeader> readPamHeader(const HeaderBytes& bytes)
{
    PamHeader header;
    const std::pair<const char*, std::optional<uint64_t>*> fields[] = {
        {"WIDTH", &header.width}, {"HEIGHT", &header.height}, {"MAXVAL", &header.maxval}};
    uint64_t at = kAfterMagic;
    while (true) {
        while (bytes.has(at, 1) && isSpace(bytes.byte(at))) {
            ++at;
        }
        if (!bytes.has(at, 1)) {
            return std::nullopt;
        }
        if (bytes.byte(at) == '#') {
            skipLine(bytes, at);
            continue;
        }
        if (bytes.spells(at, "ENDHDR")) {
            return header;
        }
        const auto* const named = std::find_if(std::begin(fields), std::end(fields),
                                                [&](const auto& entry) { return bytes.spells(at, entry.first); });
        if (named == std::end(fields)) {
            skipLine(bytes, at);  // another field; the decoder checks it
            continue;
        }
        std::optional<uint64_t>& field = *named->second;
        at += std::strlen(named->first);
        skipBlanks(bytes, at);
        uint64_t value = 0;
        if (field || !readDecimal(bytes, at, value)) {
            return std::nullopt;
        }
        skipBlanks(bytes, at);
        if (!bytes.has(at, 1) || !isLineEnd(bytes.byte(at))) {
            return std::nullopt;
        }
        field = value;
    }
}

}  // namespace

bool hasNetpbmSignature(const HeaderBytes& bytes, char first, char last)
{
    return bytes.has(0, 3) && bytes.byte(0) == 'P' && bytes.byte(1) >= first && bytes.byte(1) <= last &&
           isSpace(bytes.byte(2));
}

std::optional<EncodedImageSize> netpbmSize(const HeaderBytes& bytes)
{
    uint64_t at = kAfterMagic;
    EncodedImageSize size;
    if (!readNetpbmNumber(bytes, at, size.width) || !readNetpbmNumber(bytes, at, size.height)) {
        return std::nullopt;
    }
    return size;
}

std::optional<EncodedImageSize> pamSize(const HeaderBytes& bytes)
{
    const std::optional<PamHeader> header = readPamHeader(bytes);
    if (!header || !header->width || !header->height) {
        return std::nullopt;
    }
    return EncodedImageSize{*header->width, *header->height};
}

std::optional<uint64_t> netpbmMaxval(const HeaderBytes& bytes)
{
    if (hasNetpbmSignature(bytes, '7', '7')) {
        const std::optional<PamHeader> header = readPamHeader(bytes);
        return header ? header->maxval : std::nullopt;
    }
    // PBM (P1, P4) holds bits and states no maximum.
    if (!hasNetpbmSignature(bytes, '2', '3') && !hasNetpbmSignature(bytes, '5', '6')) {
        return std::nullopt;
    }
    uint64_t at = kAfterMagic;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t maxval = 0;
    if (!readNetpbmNumber(bytes, at, width) || !readNetpbmNumber(bytes, at, height) ||
        !readNetpbmNumber(bytes, at, maxval)) {
        return std::nullopt;
    }
    return maxval;
}

std::optional<EncodedImageSize> pfmSize(const HeaderBytes& bytes)
{
    uint64_t at = kAfterMagic + 1;  // after the line break
    EncodedImageSize size;
    if (!readPfmNumber(bytes, at, size.width) || !readPfmNumber(bytes, at, size.height)) {
        return std::nullopt;
    }
    return size;
}

std::optional<EncodedImageSize> radianceSize(const HeaderBytes& bytes)
{
    // Header lines up to an empty one, then the resolution line "-Y height +X width" (the
    // only orientation the decoder reads).
    const auto lineEnd = [&bytes](uint64_t& at) {
        while (bytes.has(at, 1) && bytes.byte(at) != '\n') {
            ++at;
        }
        return bytes.has(at, 2);  // a line break and a byte after it
    };
    uint64_t at = 0;
    do {
        if (!lineEnd(at)) {
            return std::nullopt;
        }
        ++at;
    } while (bytes.byte(at) != '\n');
    ++at;
    EncodedImageSize size;
    if (!readAxis(bytes, at, "-Y", size.height) || !readAxis(bytes, at, "+X", size.width)) {
        return std::nullopt;
    }
    return size;
}

}  // namespace Kestrova
