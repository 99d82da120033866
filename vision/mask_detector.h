#pragma once
// Tells from the aligned face chip whether the face wears a mask.
//
// Thread-safety: the network is read-only after construction; calls on one object are
// never concurrent (one object serves one SDK under the interpreter lock).
#include <opencv2/core.hpp>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "vision/network_loader.h"

namespace Kestrova {

class MaskDetector {
public:
    MaskDetector(const ConfigurationOptions& options, unsigned numThreads);

    // NO_ERROR with MASK when the first output exceeds the second, else NO_MASK. FAILED,
    // `label` untouched, for a chip that is not 8-bit R-G-B or a network with fewer than
    // two outputs.
    ErrorCode detectMask(const cv::Mat& faceChip, MaskLabel& label) const;

private:
    LoadedNetwork m_network;
};

}  // namespace Kestrova
