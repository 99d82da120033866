#include "vision/network_output.h"

namespace Kestrova {

std::vector<float> runNetwork(ncnn::Extractor& extractor, const char* inputName, const ncnn::Mat& input,
                              const char* outputName)
{
    ncnn::Mat output;
    if (extractor.input(inputName, input) != 0 || extractor.extract(outputName, output) != 0 || output.empty() ||
        output.elemsize != sizeof(float)) {
        return {};
    }
    const int count = output.w * output.h * output.d * output.c;
    // Channels are padded to an aligned step; reshaping to one row drops the padding.
    const ncnn::Mat flat = output.reshape(count);
    if (flat.empty()) {
        return {};
    }
    const float* values = flat;
    return std::vector<float>(values, values + count);
}

}  // namespace Kestrova
