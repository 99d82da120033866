#pragma once
// Tells from the eye band of the aligned face chip whether the face wears glasses. The
// network is compiled into the module, so it needs no models_path.
//
// Thread-safety: the network is read-only after construction; calls on one object are
// never concurrent (one object serves one SDK under the interpreter lock).
#include <opencv2/core.hpp>

#include "types/enums.h"
#include "vision/network_loader.h"

namespace Kestrova {

class GlassesDetector {
public:
    explicit GlassesDetector(unsigned numThreads);

    // NO_ERROR with score = o1 - o0 and GLASSES when it is positive, else NO_GLASSES.
    // FAILED, outputs untouched, for a chip smaller than 112 x 75 or not 8-bit R-G-B, or a
    // network with fewer than two outputs.
    ErrorCode detectGlasses(const cv::Mat& faceChip, GlassesLabel& label, float& score) const;

private:
    LoadedNetwork m_network;
};

}  // namespace Kestrova
