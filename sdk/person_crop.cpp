#include "sdk/person_crop.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace Kestrova {
namespace {

constexpr double kMarginPerWidth = 0.3;
const cv::Scalar kPadding(255, 255, 255);
// Corners and sizes stay below this so that their sums cannot overflow an int.
constexpr float kGridLimit = 1 << 30;
// The pose network's resize addresses crop rows with int byte offsets.
constexpr auto kLargestCropBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());
const char* const kTooLarge = "The person bounding box is too large to cut from the image";

// Truncates toward zero; refuses values the pixel grid cannot address.
int gridCoordinate(float value)
{
    const float truncated = std::trunc(value);
    if (!(std::fabs(truncated) < kGridLimit)) {
        throw std::invalid_argument(kTooLarge);
    }
    return static_cast<int>(truncated);
}

}  // namespace

bool cutPersonCrop(const cv::Mat& image, const BoundingBox& box, PersonCrop& crop)
{
    const float x = box.top_left.x;
    const float y = box.top_left.y;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(box.width) || !std::isfinite(box.height)) {
        return false;
    }
    const float w = std::min(box.width, static_cast<float>(image.cols) - x);
    const float h = std::min(box.height, static_cast<float>(image.rows) - y);
    if (!(w > 0.0f && h > 0.0f && x + w > 0.0f && y + h > 0.0f)) {
        return false;
    }
    const auto m = static_cast<float>(static_cast<double>(w) * kMarginPerWidth);
    const cv::Rect region(gridCoordinate(x - m), gridCoordinate(y - m), gridCoordinate(w + 2 * m),
                          gridCoordinate(h + 2 * m));
    const cv::Rect inside = region & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.empty()) {
        return false;
    }
    // The padded crop is made in full, so its area is bounded and not only its sides.
    if (static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height) * image.elemSize() >
        kLargestCropBytes) {
        throw std::invalid_argument(kTooLarge);
    }
    cv::copyMakeBorder(image(inside), crop.pixels, inside.y - region.y, region.br().y - inside.br().y,
                       inside.x - region.x, region.br().x - inside.br().x, cv::BORDER_CONSTANT, kPadding);
    crop.origin = {x - m, y - m};
    return true;
}

}  // namespace Kestrova
