#pragma once
// Decoded images in the form of the current image: 8-bit samples, three channels in R-G-B
// order, rows continuous. The imaging library's decoders mostly give B-G-R order, but not
// always three channels of 8 bits: a grey PFM stays one channel, a TIFF of float samples is
// read as it is stored, and an image read unchanged keeps its alpha and its sample width.
#include <opencv2/core.hpp>

namespace Kestrova {

// How the samples of a decoded image are to be read where they differ from the usual form.
struct DecodedLayout {
    bool rgbOrder = false;  // colour channels R-G-B(-A) rather than B-G-R(-A)
    // The sample value of full intensity; 0 for the type's own scale (see convertDecodedToRgb).
    double fullScale = 0.0;
    // 8-bit colours with four channels come multiplied by their alpha (libtiff's RGBA reader
    // does that to an unassociated alpha).
    bool premultiplied = false;
};

// Converts `image` (one grey, two grey and alpha, three colour or four colour and alpha
// channels; samples of any type) into that form, three 8-bit channels turned where they lie;
// alpha is dropped. Without a fullScale, 16-bit samples keep their share of 0..65535 and every
// other type counts on the 0..255 scale, as the imaging library's PFM reader takes floats:
// rounded and held to 0..255. False, and `image` untouched, for another channel count.
bool convertDecodedToRgb(cv::Mat& image, const DecodedLayout& layout = {});

}  // namespace Kestrova
