#pragma once
// One inference of a network, its output read as a flat run of floats whatever its shape.
#include <vector>

#include <net.h>

namespace Kestrova {

// Feeds one input to `extractor` and returns the values of `outputName`, channel after
// channel without ncnn's channel padding; empty when the blob cannot be extracted. Callers
// check the count before reading, so a network that gives fewer values than expected is
// refused instead of read past its end.
std::vector<float> runNetwork(ncnn::Extractor& extractor, const char* inputName, const ncnn::Mat& input,
                              const char* outputName);

}  // namespace Kestrova
