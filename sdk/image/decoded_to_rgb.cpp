#include "sdk/image/decoded_to_rgb.h"

#include <utility>

#include <opencv2/imgproc.hpp>

#include "sdk/image/rgb_in_place.h"

namespace Kestrova {
namespace {

constexpr int kEightBitFull = 255;
constexpr double kSixteenBitFull = 65535.0;

// The factor that takes samples of this depth onto 0..255.
double eightBitScale(int depth, double fullScale)
{
    if (fullScale > 0.0) {
        return kEightBitFull / fullScale;
    }
    return depth == CV_16U ? kEightBitFull / kSixteenBitFull : 1.0;
}

// Divides the colours of premultiplied B-G-R-A pixels by their alpha: within one level of the
// stored colour where the alpha is 100 or more, about 128 / alpha levels below; a fully
// transparent pixel keeps no colour and stays black.
void divideByAlpha(cv::Mat& bgra)
{
    constexpr int kAlpha = 3;
    bgra.forEach<cv::Vec4b>([](cv::Vec4b& pixel, const int*) {
        const int alpha = pixel[kAlpha];
        if (alpha == 0) {
            return;
        }
        for (int channel = 0; channel < kAlpha; ++channel) {
            pixel[channel] = cv::saturate_cast<uchar>((pixel[channel] * kEightBitFull + alpha / 2) / alpha);
        }
    });
}

}  // namespace

bool convertDecodedToRgb(cv::Mat& image, const DecodedLayout& layout)
{
    constexpr int kGreyAlpha = 2;
    const int channels = image.channels();
    if (channels < 1 || channels > 4) {
        return false;
    }
    if (layout.premultiplied && channels == 4 && image.depth() == CV_8U) {
        divideByAlpha(image);
    }
    const double scale = eightBitScale(image.depth(), layout.fullScale);
    if (image.depth() != CV_8U || scale != 1.0) {
        cv::Mat eightBit;
        image.convertTo(eightBit, CV_8U, scale);
        image = std::move(eightBit);
    }
    if (channels == kGreyAlpha) {
        cv::Mat grey;
        cv::extractChannel(image, grey, 0);
        image = std::move(grey);
    }
    if (image.channels() == 3) {
        if (!layout.rgbOrder) {
            convertBgrToRgbInPlace(image);
        }
        return true;
    }
    const int alphaDropped = layout.rgbOrder ? cv::COLOR_RGBA2RGB : cv::COLOR_BGRA2RGB;
    cv::Mat rgb;
    cv::cvtColor(image, rgb, image.channels() == 1 ? cv::COLOR_GRAY2RGB : alphaDropped);
    image = std::move(rgb);
    return true;
}

}  // namespace Kestrova
