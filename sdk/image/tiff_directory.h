#pragma once
// Fields of the first directory of a TIFF or BigTIFF file: the page the imaging library's
// decoder reads.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Kestrova {

// TIFF tags read before decoding.
constexpr uint64_t kTiffImageWidth = 256;
constexpr uint64_t kTiffImageLength = 257;
constexpr uint64_t kTiffExtraSamples = 338;
constexpr uint64_t kTiffUnassociatedAlpha = 2;  // an ExtraSamples value

// The first value of `tag` (a SHORT, a LONG or, in BigTIFF, a LONG8) in the first directory
// of the file whose bytes these are; nothing when the file holds no such tag, or a header too
// short or damaged to state it.
std::optional<uint64_t> tiffTagValue(const uint8_t* data, std::size_t size, uint64_t tag);

}  // namespace Kestrova
