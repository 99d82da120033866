#pragma once
// Runs one recognition network on an aligned face chip and hands back its raw output.
//
// Thread-safety: getFaceFeatureVector may run concurrently (one extractor per call); the
// network and its buffers never change after construction. Inference runs on an OpenMP team
// of the model's thread cap, lowered to the worker-thread count.
#include <cstdint>

#include <opencv2/core.hpp>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/faceprint.h"
#include "vision/network_catalog.h"
#include "vision/network_loader.h"

namespace Kestrova {

class FaceRecognizerCPU {
public:
    // Loads the network of options.fr_model: compiled in for LITE, from its archive in
    // models_path for the others. Throws "Unsupported model selected!" for other values and
    // the archive loading errors when the archive is missing or unreadable.
    FaceRecognizerCPU(const ConfigurationOptions& options, uint32_t numThreads);

    // Stores the network's raw output in faceprint.feature_vector. The chip is taken as it
    // is stored: 8-bit R-G-B pixels, rows packed. FAILED, and the vector emptied, when the
    // network refuses the input or cannot give its output blob.
    ErrorCode getFaceFeatureVector(const cv::Mat& chip, Faceprint& faceprint) const;

private:
    const NetworkEntry& m_entry;
    LoadedNetwork m_network;
};

}  // namespace Kestrova
