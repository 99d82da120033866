#pragma once
// Geometry of aligned face chips (the warp itself is FaceRecognizer::alignFace).
#include <opencv2/core.hpp>

namespace Kestrova {

constexpr int kAlignedFaceSize = 112;  // side of the template frame the recognizers take

// Chip size for margins in template pixels and a scale: each side is
// trunc((112 + margins) * scale), the margin sum taken as an integer and multiplied in double
// precision, as Python's int((112+margin_left+margin_right)*scale) computes the size a caller
// allocates. An empty size (0 x 0) when either side would not be a positive int.
cv::Size alignedFaceSize(int marginLeft, int marginTop, int marginRight, int marginBottom, double scale);

// The same size, but margins and a scale that give no chip are the caller's mistake: throws
// std::invalid_argument.
cv::Size requireAlignedFaceSize(int marginLeft, int marginTop, int marginRight, int marginBottom, double scale);

}  // namespace Kestrova
