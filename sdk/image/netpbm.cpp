#include "sdk/image/netpbm.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include <opencv2/imgcodecs.hpp>

namespace Kestrova {
namespace {

constexpr uint64_t kAfterMagic = 2;  // 'P' and the type character
constexpr uint64_t kLargestByteSample = 255;  // MAXVAL of one-byte samples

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
    // Whether ENDHDR is followed by a line feed. The samples start after the line feed that
    // ends the ENDHDR line, but the imaging library's reader starts them at the second byte
    // after ENDHDR: one or more bytes early where the line ends otherwise (in CR LF, or with
    // blanks).
    bool endhdrThenLineFeed = false;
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
            at += std::strlen("ENDHDR");
            header.endhdrThenLineFeed = bytes.has(at, 1) && bytes.byte(at) == '\n';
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

// PAM: the imaging library's reader in colour mode leaves R-G-B in file order and garbles
// grey with alpha and colour with alpha; read unchanged, it gives the samples in file order,
// 8 or 16 bits as stored.
DecodePlan pamPlan(const HeaderBytes& bytes)
{
    DecodePlan plan;
    const std::optional<PamHeader> header = readPamHeader(bytes);
    const std::optional<uint64_t> maxval = header ? header->maxval : std::nullopt;
    if (maxval == uint64_t{1}) {
        plan.refusal = "PAM images of one-bit samples (MAXVAL 1) are not decoded: the imaging library's reader "
                       "takes their bytes for packed bits";
        return plan;
    }
    if (header && !header->endhdrThenLineFeed) {
        plan.refusal = "The PAM image's ENDHDR line does not end in a line feed alone (CR LF, for one): the "
                       "imaging library's reader would take its samples from the wrong bytes";
        return plan;
    }
    plan.readMode = cv::IMREAD_UNCHANGED;
    plan.layout.rgbOrder = true;
    plan.layout.fullScale = maxval ? static_cast<double>(*maxval) : 0.0;
    return plan;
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

DecodePlan netpbmPlan(ImageEncoding encoding, const uint8_t* data, std::size_t size)
{
    const HeaderBytes bytes(data, size, true);
    if (encoding == ImageEncoding::pam) {
        return pamPlan(bytes);
    }
    DecodePlan plan;
    const std::optional<uint64_t> maxval = netpbmMaxval(bytes);
    if (!maxval) {
        return plan;  // PBM: bits, read right in colour mode
    }
    // Samples run from 0 to MAXVAL. In colour mode the imaging library cuts samples wider than
    // a byte (MAXVAL above 255) to their high byte; read unchanged, they come as stored. Its
    // binary reader (P5, P6) keeps byte samples as stored too, but its text reader (P2, P3)
    // puts them on 0..255 itself, as sample * 255 / MAXVAL rounded down (within a level).
    plan.readMode = cv::IMREAD_UNCHANGED;
    const bool plainText = bytes.byte(1) <= '3';
    if (!plainText || *maxval > kLargestByteSample) {
        plan.layout.fullScale = static_cast<double>(*maxval);
    }
    return plan;
}

}  // namespace Kestrova
