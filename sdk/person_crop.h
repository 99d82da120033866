#pragma once
// The padded region around one person box that the pose network sees.
#include <opencv2/core.hpp>

#include "types/records.h"

namespace Kestrova {

struct PersonCrop {
    cv::Mat pixels;       // owned copy, white wherever the region reaches past the image
    Point<float> origin;  // image position of crop pixel (0, 0), before truncation to the pixel grid
};

// Cuts the box, clipped at the image's right and bottom edges, with a margin of 0.3 times
// its clipped width on every side. Returns false for a box with no pixels inside the image
// (or non-finite numbers); throws std::invalid_argument for a box too large to cut (a side
// the pixel grid cannot address, or a padded crop of 2^31 bytes or more).
bool cutPersonCrop(const cv::Mat& image, const BoundingBox& box, PersonCrop& crop);

}  // namespace Kestrova
