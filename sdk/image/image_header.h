#pragma once
// The pixel size of an encoded image, read from its header before anything is decoded, so
// that a small file claiming a huge image (a decompression bomb) is refused up front.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Kestrova {

struct EncodedImageSize {
    uint64_t width = 0;
    uint64_t height = 0;
};

// Largest image, in pixels, that the image calls decode: about 28,000 by 28,000, 2.4 GB as
// R-G-B. Large real photos fit; a few-kilobyte PNG claiming 65,535 by 65,535 does not.
constexpr uint64_t kMaxImagePixels = 800'000'000;

// The encodings the imaging library's decoders take, told apart by their first bytes as its
// decoders tell them apart. DICOM is recognised in order to be refused: its reader ends the
// process on some damaged files. NITF and DTED go to its GDAL reader, whose headers are not
// read here: the imaging library's own pixel limit bounds them (and DTED's four-digit sides
// stay far below kMaxImagePixels).
enum class ImageEncoding {
    unknown,
    jpeg,
    png,
    bmp,
    tiff,
    bigTiff,
    webp,
    netpbm,  // PBM, PGM and PPM, plain and raw
    pam,
    pfm,
    sunRaster,
    radiance,
    jpeg2000,           // the JP2 file format
    jpeg2000Codestream,  // a bare JPEG 2000 codestream
    openExr,
    nitf,
    dted,
    dicom,
};
// The longest first bytes compared: DTED's "DTED" at byte 140 and one more byte (the
// imaging library's test), beyond DICOM's 128-byte preamble and its "DICM".
constexpr std::size_t kImageSignatureBytes = 145;

// The encoding that the first bytes of `data` announce (kImageSignatureBytes are enough).
ImageEncoding imageEncodingOf(const uint8_t* data, std::size_t size);

// The encoding's name, for messages.
const char* imageEncodingName(ImageEncoding encoding);

// Whether readEncodedImageSize reads this encoding's size: every one above but NITF, DTED,
// DICOM and unknown.
bool hasReadableSize(ImageEncoding encoding);

// Width and height from the header of an image whose encoding hasReadableSize. Nothing for
// the other encodings, nor for a header too short or damaged to state a size.
std::optional<EncodedImageSize> readEncodedImageSize(const uint8_t* data, std::size_t size);

}  // namespace Kestrova
