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

// The encodings the image calls decode, told apart by their first bytes.
enum class ImageEncoding { unknown, jpeg, png, bmp, tiff, bigTiff };
constexpr std::size_t kImageSignatureBytes = 8;  // the longest first bytes compared (PNG's)

// The encoding that the first bytes of `data` announce (kImageSignatureBytes are enough).
ImageEncoding imageEncodingOf(const uint8_t* data, std::size_t size);

// Width and height from the header of a JPEG, PNG, BMP or TIFF (classic or big, either byte
// order) image. Nothing for any other encoding, nor for a header too short or damaged to
// state a size: the image calls decode only those four formats.
std::optional<EncodedImageSize> readEncodedImageSize(const uint8_t* data, std::size_t size);

}  // namespace Kestrova
