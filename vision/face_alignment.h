#pragma once
// Geometry of aligned face chips (the warp itself is FaceRecognizer::alignFace).
#include <cstdint>

#include <opencv2/core.hpp>

namespace Kestrova {

constexpr int kAlignedFaceSize = 112;  // side of the template frame the recognizers take

// Most pixels a chip may have, those of a 16384 x 16384 square. The imaging library counts a
// matrix's elements and bytes in int in places (its fill among them), so a chip near 2^31
// bytes wraps that arithmetic and writes out of bounds. This keeps a chip of up to four
// channels below 2^30 bytes, far beyond any chip a face needs.
constexpr int64_t kMaxAlignedFacePixels = int64_t{1} << 28;

// Chip size for margins in template pixels and a scale: each side is
// trunc((112 + margins) * scale), the margin sum taken as an integer and multiplied in double
// precision, as Python's int((112+margin_left+margin_right)*scale) computes the size a caller
// allocates. An empty size (0 x 0) when either side would not be a positive int or the chip
// would have more than kMaxAlignedFacePixels.
cv::Size alignedFaceSize(int marginLeft, int marginTop, int marginRight, int marginBottom, double scale);

// The same size, but margins and a scale that give no chip are the caller's mistake: throws
// std::invalid_argument.
cv::Size requireAlignedFaceSize(int marginLeft, int marginTop, int marginRight, int marginBottom, double scale);

}  // namespace Kestrova
