#pragma once
// Decoded images in the form of the current image: 8-bit samples, three channels in R-G-B
// order, rows continuous. The imaging library's decoders give B-G-R order, but not always
// three channels of 8 bits: a grey PFM stays one channel, and a TIFF of float samples is read
// as it is stored.
#include <opencv2/core.hpp>

namespace Kestrova {

// Converts `image` (one grey, three B-G-R or four B-G-R-A channels; samples of any type) into
// that form, three 8-bit channels turned where they lie. 16-bit samples keep their share of
// 0..65535; every other type counts on the 0..255 scale, as the imaging library's PFM reader
// takes floats: rounded and held to 0..255. False, and `image` untouched, for another
// channel count.
bool convertDecodedToRgb(cv::Mat& image);

}  // namespace Kestrova
