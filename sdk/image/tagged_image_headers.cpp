#include "sdk/image/tagged_image_headers.h"

#include <cstring>

namespace Kestrova {
namespace {

// WebP: the first chunk after "RIFF", its size and "WEBP" says which header follows.
constexpr uint64_t kWebpChunk = 12;
constexpr uint64_t kWebpPayload = 20;
constexpr uint64_t kVp8MaxSide = 0x3FFF;  // 14 bits; the top two bits of a VP8 side are its scaling

// The canvas of an extended file: 24-bit sides minus one, after the flags and reserved bytes.
std::optional<EncodedImageSize> vp8xSize(const HeaderBytes& bytes)
{
    if (!bytes.has(kWebpPayload + 4, 6)) {
        return std::nullopt;
    }
    return EncodedImageSize{bytes.read(kWebpPayload + 4, 3) + 1, bytes.read(kWebpPayload + 7, 3) + 1};
}

// Lossy: a 3-byte frame tag, the start code, then 16-bit sides.
std::optional<EncodedImageSize> vp8Size(const HeaderBytes& bytes)
{
    if (!bytes.holds(kWebpPayload + 3, {0x9D, 0x01, 0x2A}) || !bytes.has(kWebpPayload + 6, 4)) {
        return std::nullopt;
    }
    return EncodedImageSize{bytes.read(kWebpPayload + 6, 2) & kVp8MaxSide, bytes.read(kWebpPayload + 8, 2) & kVp8MaxSide};
}

// Lossless: the signature byte, then 14-bit sides minus one packed into a 32-bit word.
std::optional<EncodedImageSize> vp8lSize(const HeaderBytes& bytes)
{
    constexpr uint8_t kLosslessSignature = 0x2F;
    if (!bytes.holds(kWebpPayload, {kLosslessSignature}) || !bytes.has(kWebpPayload + 1, 4)) {
        return std::nullopt;
    }
    const uint64_t bits = bytes.read(kWebpPayload + 1, 4);
    return EncodedImageSize{(bits & kVp8MaxSide) + 1, ((bits >> 14) & kVp8MaxSide) + 1};
}

}  // namespace

std::optional<EncodedImageSize> webpSize(const HeaderBytes& bytes)
{
    if (bytes.holds(kWebpChunk, {'V', 'P', '8', 'X'})) {
        return vp8xSize(bytes);
    }
    if (bytes.holds(kWebpChunk, {'V', 'P', '8', ' '})) {
        return vp8Size(bytes);
    }
    if (bytes.holds(kWebpChunk, {'V', 'P', '8', 'L'})) {
        return vp8lSize(bytes);
    }
    return std::nullopt;
}

std::optional<EncodedImageSize> jpeg2000Size(const HeaderBytes& bytes)
{
    // Boxes: a 32-bit length (1: a 64-bit length follows the type; 0: to the end), a type.
    uint64_t at = 0;
    while (bytes.has(at, 8)) {
        const uint64_t length = bytes.read(at, 4);
        const bool codestream = bytes.holds(at + 4, {'j', 'p', '2', 'c'});
        uint64_t contents = at + 8;
        uint64_t boxSize = length;
        if (length == 1) {
            if (!bytes.has(at + 8, 8)) {
                return std::nullopt;
            }
            boxSize = bytes.read(at + 8, 8);
            contents = at + 16;
        }
        if (codestream) {
            return jpeg2000CodestreamSize(bytes, contents);
        }
        if (length == 0 || boxSize < contents - at || boxSize > bytes.size() - at) {
            return std::nullopt;  // the last box, or a length shorter than its header or past the data
        }
        at += boxSize;
    }
    return std::nullopt;
}

std::optional<EncodedImageSize> jpeg2000CodestreamSize(const HeaderBytes& bytes, uint64_t start)
{
    // SOC, then SIZ: its length and capabilities, then Xsiz, Ysiz, XOsiz, YOsiz; the image
    // area runs from the offsets to the sizes.
    if (!bytes.holds(start, {0xFF, 0x4F, 0xFF, 0x51}) || !bytes.has(start + 8, 16)) {
        return std::nullopt;
    }
    const uint64_t right = bytes.read(start + 8, 4);
    const uint64_t bottom = bytes.read(start + 12, 4);
    const uint64_t left = bytes.read(start + 16, 4);
    const uint64_t top = bytes.read(start + 20, 4);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return EncodedImageSize{right - left, bottom - top};
}

std::optional<EncodedImageSize> openExrSize(const HeaderBytes& bytes)
{
    // After the magic number and the version word: attributes, each a NUL-terminated name,
    // a NUL-terminated type name, a 32-bit size and the value; an empty name ends the header.
    constexpr uint64_t kFirstAttribute = 8;
    constexpr uint64_t kBox2iSize = 16;  // xMin, yMin, xMax, yMax: signed 32-bit
    // The end of the NUL-terminated text at `at`, false when the data ends first.
    const auto text = [&bytes](uint64_t at, uint64_t& end) {
        end = at;
        while (bytes.has(end, 1) && bytes.byte(end) != 0) {
            ++end;
        }
        return bytes.has(end, 1);
    };
    uint64_t at = kFirstAttribute;
    while (bytes.has(at, 1) && bytes.byte(at) != 0) {
        uint64_t nameEnd = 0;
        uint64_t typeEnd = 0;
        if (!text(at, nameEnd) || !text(nameEnd + 1, typeEnd) || !bytes.has(typeEnd + 1, 4)) {
            return std::nullopt;
        }
        const uint64_t valueSize = bytes.read(typeEnd + 1, 4);
        const uint64_t value = typeEnd + 5;
        if (nameEnd - at == std::strlen("dataWindow") && bytes.spells(at, "dataWindow")) {
            if (valueSize != kBox2iSize || !bytes.has(value, kBox2iSize)) {
                return std::nullopt;
            }
            const auto corner = [&bytes, value](uint64_t i) {
                return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bytes.read(value + 4 * i, 4))));
            };
            const int64_t width = corner(2) - corner(0) + 1;
            const int64_t height = corner(3) - corner(1) + 1;
            if (width <= 0 || height <= 0) {
                return std::nullopt;
            }
            return EncodedImageSize{static_cast<uint64_t>(width), static_cast<uint64_t>(height)};
        }
        at = value + valueSize;
    }
    return std::nullopt;
}

}  // namespace Kestrova
