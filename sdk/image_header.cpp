#include "sdk/image_header.h"

#include <cstdlib>
#include <initializer_list>

namespace Kestrova {
namespace {

// Bounds-checked fixed-width reads in one byte order.
class HeaderBytes {
public:
    HeaderBytes(const uint8_t* data, std::size_t size, bool bigEndian)
        : m_data(data), m_size(size), m_bigEndian(bigEndian)
    {
    }

    [[nodiscard]] bool has(uint64_t offset, uint64_t count) const
    {
        return offset <= m_size && count <= m_size - offset;
    }

    // An unsigned value of `count` bytes (at most 8) at `offset`; the caller checked has().
    [[nodiscard]] uint64_t read(uint64_t offset, unsigned count) const
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint64_t byte = m_data[offset + (m_bigEndian ? i : count - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    bool m_bigEndian;
};

bool startsWith(const uint8_t* data, std::size_t size, std::initializer_list<uint8_t> signature)
{
    if (size < signature.size()) {
        return false;
    }
    std::size_t i = 0;
    for (const uint8_t byte : signature) {
        if (data[i++] != byte) {
            return false;
        }
    }
    return true;
}

// JPEG: walk the marker segments up to the first start-of-frame, which holds the size.
std::optional<EncodedImageSize> jpegSize(const HeaderBytes& bytes)
{
    constexpr uint8_t kMarkerStart = 0xFF;
    constexpr uint8_t kStartOfScan = 0xDA;
    constexpr uint8_t kEndOfImage = 0xD9;
    uint64_t at = 2;  // after the start-of-image marker
    while (bytes.has(at, 2)) {
        if (bytes.read(at, 1) != kMarkerStart) {
            return std::nullopt;
        }
        const auto marker = static_cast<uint8_t>(bytes.read(at + 1, 1));
        at += 2;
        if (marker == kMarkerStart) {
            at -= 1;  // a fill byte: the marker starts again at this byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;  // markers without a segment: TEM, RST0 to RST7, SOI
        }
        if (marker == kStartOfScan || marker == kEndOfImage || !bytes.has(at, 2)) {
            return std::nullopt;  // image data before any frame header
        }
        const uint64_t length = bytes.read(at, 2);
        // Start-of-frame markers C0 to CF, except C4 (Huffman tables), C8 (reserved), CC (arithmetic tables).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // length, precision, height, width
            if (length < 7 || !bytes.has(at, 7)) {
                return std::nullopt;
            }
            return EncodedImageSize{bytes.read(at + 5, 2), bytes.read(at + 3, 2)};
        }
        if (length < 2) {
            return std::nullopt;
        }
        at += length;
    }
    return std::nullopt;
}

// PNG: the first chunk is IHDR, width then height.
std::optional<EncodedImageSize> pngSize(const uint8_t* data, const HeaderBytes& bytes)
{
    constexpr uint64_t kChunkType = 12;
    constexpr uint64_t kWidth = 16;
    constexpr uint64_t kHeight = 20;
    if (!bytes.has(kChunkType, 12) || !startsWith(data + kChunkType, 4, {'I', 'H', 'D', 'R'})) {
        return std::nullopt;
    }
    return EncodedImageSize{bytes.read(kWidth, 4), bytes.read(kHeight, 4)};
}

// BMP: the info header after the 14-byte file header; the old core header has 16-bit sides,
// every later one signed 32-bit sides, a negative height meaning rows stored top down.
std::optional<EncodedImageSize> bmpSize(const HeaderBytes& bytes)
{
    constexpr uint64_t kInfoHeader = 14;
    constexpr uint64_t kCoreHeaderSize = 12;
    if (!bytes.has(kInfoHeader, 4)) {
        return std::nullopt;
    }
    if (bytes.read(kInfoHeader, 4) == kCoreHeaderSize) {
        if (!bytes.has(kInfoHeader + 4, 4)) {
            return std::nullopt;
        }
        return EncodedImageSize{bytes.read(kInfoHeader + 4, 2), bytes.read(kInfoHeader + 6, 2)};
    }
    if (!bytes.has(kInfoHeader + 4, 8)) {
        return std::nullopt;
    }
    const auto width = static_cast<int32_t>(static_cast<uint32_t>(bytes.read(kInfoHeader + 4, 4)));
    const auto height = static_cast<int32_t>(static_cast<uint32_t>(bytes.read(kInfoHeader + 8, 4)));
    if (width < 0) {
        return std::nullopt;
    }
    return EncodedImageSize{static_cast<uint64_t>(width), static_cast<uint64_t>(std::llabs(int64_t{height}))};
}

// TIFF: ImageWidth and ImageLength of the first directory, the page the decoder reads.
std::optional<EncodedImageSize> tiffSize(const HeaderBytes& bytes, bool big)
{
    constexpr uint64_t kImageWidth = 256;
    constexpr uint64_t kImageLength = 257;
    constexpr uint64_t kShort = 3;
    constexpr uint64_t kLong = 4;
    constexpr uint64_t kLong8 = 16;
    // Classic: 4-byte directory offset, 2-byte entry count, 12-byte entries with a 4-byte value.
    // Big: 8-byte offset (after two more header words), 8-byte count, 20-byte entries, 8-byte value.
    const uint64_t offsetAt = big ? 8 : 4;
    const unsigned offsetWidth = big ? 8 : 4;
    const unsigned countWidth = big ? 8 : 2;
    const uint64_t entrySize = big ? 20 : 12;
    const uint64_t valueAt = big ? 12 : 8;
    if (!bytes.has(offsetAt, offsetWidth)) {
        return std::nullopt;
    }
    const uint64_t directory = bytes.read(offsetAt, offsetWidth);
    if (!bytes.has(directory, countWidth)) {
        return std::nullopt;
    }
    const uint64_t count = bytes.read(directory, countWidth);
    std::optional<uint64_t> width;
    std::optional<uint64_t> height;
    for (uint64_t i = 0; i < count && !(width && height); ++i) {
        const uint64_t entry = directory + countWidth + i * entrySize;
        if (!bytes.has(entry, entrySize)) {
            return std::nullopt;
        }
        const uint64_t tag = bytes.read(entry, 2);
        const uint64_t type = bytes.read(entry + 2, 2);
        if (tag != kImageWidth && tag != kImageLength) {
            continue;
        }
        uint64_t value = 0;
        if (type == kShort) {
            value = bytes.read(entry + valueAt, 2);
        } else if (type == kLong) {
            value = bytes.read(entry + valueAt, 4);
        } else if (type == kLong8 && big) {
            value = bytes.read(entry + valueAt, 8);
        } else {
            return std::nullopt;
        }
        (tag == kImageWidth ? width : height) = value;
    }
    if (!width || !height) {
        return std::nullopt;
    }
    return EncodedImageSize{*width, *height};
}

}  // namespace

ImageEncoding imageEncodingOf(const uint8_t* data, std::size_t size)
{
    if (startsWith(data, size, {0xFF, 0xD8, 0xFF})) {
        return ImageEncoding::jpeg;
    }
    if (startsWith(data, size, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
        return ImageEncoding::png;
    }
    if (startsWith(data, size, {'B', 'M'})) {
        return ImageEncoding::bmp;
    }
    // Byte order mark, then 42 (classic) or 43 (big) in that order.
    if (startsWith(data, size, {'I', 'I', 42, 0}) || startsWith(data, size, {'M', 'M', 0, 42})) {
        return ImageEncoding::tiff;
    }
    if (startsWith(data, size, {'I', 'I', 43, 0}) || startsWith(data, size, {'M', 'M', 0, 43})) {
        return ImageEncoding::bigTiff;
    }
    return ImageEncoding::unknown;
}

std::optional<EncodedImageSize> readEncodedImageSize(const uint8_t* data, std::size_t size)
{
    const bool tiffBigEndian = size > 0 && data[0] == 'M';
    switch (imageEncodingOf(data, size)) {
    case ImageEncoding::jpeg: return jpegSize(HeaderBytes(data, size, true));
    case ImageEncoding::png: return pngSize(data, HeaderBytes(data, size, true));
    case ImageEncoding::bmp: return bmpSize(HeaderBytes(data, size, false));
    case ImageEncoding::tiff: return tiffSize(HeaderBytes(data, size, tiffBigEndian), false);
    case ImageEncoding::bigTiff: return tiffSize(HeaderBytes(data, size, tiffBigEndian), true);
    case ImageEncoding::unknown: break;
    }
    return std::nullopt;
}

}  // namespace Kestrova
