/*
 * Swaps the first and third byte of every pixel, each thread band writing only its own rows.
 */
#include "sdk/image/rgb_in_place.h"

#include <utility>

#include <opencv2/core/utility.hpp>

namespace Kestrova {

void convertBgrToRgbInPlace(cv::Mat& image)
{
    CV_Assert(image.type() == CV_8UC3);
    // Row bands on OpenCV's threads, as cvtColor runs.
    cv::parallel_for_(cv::Range(0, image.rows), [&image](const cv::Range& rows) {
        for (int row = rows.start; row < rows.end; ++row) {
            uint8_t* pixel = image.ptr<uint8_t>(row);
            // The end pointer is computed per row, so padding between non-contiguous rows is never
            // touched.
            uint8_t* const end = pixel + 3 * static_cast<std::size_t>(image.cols);
            for (; pixel != end; pixel += 3) {
                std::swap(pixel[0], pixel[2]);
            }
        }
    });
}

}  // namespace Kestrova
