#pragma once
// B-G-R to R-G-B in the image's own memory: a decoded photo becomes the current image without
// a second full-size buffer (OpenCV's cvtColor writes a new image, and copies its source
// first when asked to convert in place). Byte for byte what cvtColor with COLOR_BGR2RGB gives.
#include <opencv2/core.hpp>

namespace Kestrova {

// `image` must be 8-bit with three channels; rows need not be contiguous.
void convertBgrToRgbInPlace(cv::Mat& image);

}  // namespace Kestrova
