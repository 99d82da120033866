#include "sdk/image/image_header.h"

#include <cstdlib>
#include <cstring>

#include "sdk/image/header_bytes.h"
#include "sdk/image/netpbm.h"
#include "sdk/image/tagged_image_headers.h"
#include "sdk/image/tiff_directory.h"

namespace Kestrova {
namespace {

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
std::optional<EncodedImageSize> pngSize(const HeaderBytes& bytes)
{
    constexpr uint64_t kChunkType = 12;
    constexpr uint64_t kWidth = 16;
    constexpr uint64_t kHeight = 20;
    if (!bytes.has(kChunkType, 12) || !bytes.holds(kChunkType, {'I', 'H', 'D', 'R'})) {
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
std::optional<EncodedImageSize> tiffSize(const uint8_t* data, std::size_t size)
{
    const std::optional<uint64_t> width = tiffTagValue(data, size, kTiffImageWidth);
    const std::optional<uint64_t> height = tiffTagValue(data, size, kTiffImageLength);
    if (!width || !height) {
        return std::nullopt;
    }
    return EncodedImageSize{*width, *height};
}

// Sun raster: a fixed header of big-endian words, width and height after the magic.
std::optional<EncodedImageSize> sunRasterSize(const HeaderBytes& bytes)
{
    if (!bytes.has(4, 8)) {
        return std::nullopt;
    }
    return EncodedImageSize{bytes.read(4, 4), bytes.read(8, 4)};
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

// Radiance HDR: header lines up to an empty one, then the resolution line "-Y height +X
// width" (the only orientation the decoder reads).
std::optional<EncodedImageSize> radianceSize(const HeaderBytes& bytes)
{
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

}  // namespace

ImageEncoding imageEncodingOf(const uint8_t* data, std::size_t size)
{
    constexpr uint64_t kDicomMagic = 128;  // after the preamble
    constexpr uint64_t kDtedMagic = 140;   // in the data set identification record
    const HeaderBytes bytes(data, size, true);
    if (bytes.holds(0, {0xFF, 0xD8, 0xFF})) {
        return ImageEncoding::jpeg;
    }
    if (bytes.holds(0, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
        return ImageEncoding::png;
    }
    if (bytes.holds(0, {'B', 'M'})) {
        return ImageEncoding::bmp;
    }
    // Byte order mark, then 42 (classic) or 43 (big) in that order.
    if (bytes.holds(0, {'I', 'I', 42, 0}) || bytes.holds(0, {'M', 'M', 0, 42})) {
        return ImageEncoding::tiff;
    }
    if (bytes.holds(0, {'I', 'I', 43, 0}) || bytes.holds(0, {'M', 'M', 0, 43})) {
        return ImageEncoding::bigTiff;
    }
    if (bytes.holds(0, {'R', 'I', 'F', 'F'}) && bytes.holds(8, {'W', 'E', 'B', 'P'})) {
        return ImageEncoding::webp;
    }
    if (hasNetpbmSignature(bytes, '1', '6')) {
        return ImageEncoding::netpbm;
    }
    if (hasNetpbmSignature(bytes, '7', '7')) {
        return ImageEncoding::pam;
    }
    if (hasNetpbmSignature(bytes, 'F', 'F') || hasNetpbmSignature(bytes, 'f', 'f')) {
        return ImageEncoding::pfm;
    }
    if (bytes.holds(0, {0x59, 0xA6, 0x6A, 0x95})) {
        return ImageEncoding::sunRaster;
    }
    if (bytes.holds(0, {'#', '?', 'R', 'G', 'B', 'E'}) ||
        bytes.holds(0, {'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'})) {
        return ImageEncoding::radiance;
    }
    if (bytes.holds(0, {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'})) {
        return ImageEncoding::jpeg2000;
    }
    if (bytes.holds(0, {0xFF, 0x4F, 0xFF, 0x51})) {
        return ImageEncoding::jpeg2000Codestream;
    }
    if (bytes.holds(0, {0x76, 0x2F, 0x31, 0x01})) {
        return ImageEncoding::openExr;
    }
    if (bytes.holds(kDicomMagic, {'D', 'I', 'C', 'M'})) {
        return ImageEncoding::dicom;
    }
    if (bytes.holds(0, {'N', 'I', 'T', 'F'})) {
        return ImageEncoding::nitf;
    }
    if (bytes.holds(kDtedMagic, {'D', 'T', 'E', 'D'}) && bytes.has(kDtedMagic, 5)) {
        return ImageEncoding::dted;
    }
    return ImageEncoding::unknown;
}

std::optional<EncodedImageSize> readEncodedImageSize(const uint8_t* data, std::size_t size)
{
    const HeaderBytes bigEndian(data, size, true);
    const HeaderBytes littleEndian(data, size, false);
    switch (imageEncodingOf(data, size)) {
    case ImageEncoding::jpeg: return jpegSize(bigEndian);
    case ImageEncoding::png: return pngSize(bigEndian);
    case ImageEncoding::bmp: return bmpSize(littleEndian);
    case ImageEncoding::tiff:
    case ImageEncoding::bigTiff: return tiffSize(data, size);
    case ImageEncoding::webp: return webpSize(littleEndian);
    case ImageEncoding::netpbm: return netpbmSize(bigEndian);
    case ImageEncoding::pam: return pamSize(bigEndian);
    case ImageEncoding::pfm: return pfmSize(bigEndian);
    case ImageEncoding::sunRaster: return sunRasterSize(bigEndian);
    case ImageEncoding::radiance: return radianceSize(bigEndian);
    case ImageEncoding::jpeg2000: return jpeg2000Size(bigEndian);
    case ImageEncoding::jpeg2000Codestream: return jpeg2000CodestreamSize(bigEndian, 0);
    case ImageEncoding::openExr: return openExrSize(littleEndian);
    case ImageEncoding::nitf:
    case ImageEncoding::dted:
    case ImageEncoding::dicom:
    case ImageEncoding::unknown: break;
    }
    return std::nullopt;
}

bool hasReadableSize(ImageEncoding encoding)
{
    return encoding != ImageEncoding::nitf && encoding != ImageEncoding::dted &&
           encoding != ImageEncoding::dicom && encoding != ImageEncoding::unknown;
}

const char* imageEncodingName(ImageEncoding encoding)
{
    switch (encoding) {
    case ImageEncoding::jpeg: return "JPEG";
    case ImageEncoding::png: return "PNG";
    case ImageEncoding::bmp: return "BMP";
    case ImageEncoding::tiff: return "TIFF";
    case ImageEncoding::bigTiff: return "BigTIFF";
    case ImageEncoding::webp: return "WebP";
    case ImageEncoding::netpbm: return "Netpbm";
    case ImageEncoding::pam: return "PAM";
    case ImageEncoding::pfm: return "PFM";
    case ImageEncoding::sunRaster: return "Sun raster";
    case ImageEncoding::radiance: return "Radiance HDR";
    case ImageEncoding::jpeg2000: return "JPEG 2000";
    case ImageEncoding::jpeg2000Codestream: return "JPEG 2000 codestream";
    case ImageEncoding::openExr: return "OpenEXR";
    case ImageEncoding::nitf: return "NITF";
    case ImageEncoding::dted: return "DTED";
    case ImageEncoding::dicom: return "DICOM";
    case ImageEncoding::unknown: break;
    }
    return "unknown";
}

}  // namespace Kestrova
