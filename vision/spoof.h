#pragma once
// Passive spoof check: a feature network on the face chip, one on the whole image, and an
// ensemble network that scores both feature vectors together (higher: more genuine).
//
// Thread-safety: the networks are read-only after construction; calls on one object are
// never concurrent (one object serves one SDK under the interpreter lock).
#include <memory>

#include <opencv2/core.hpp>
#include <spdlog/logger.h>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "vision/network_loader.h"

namespace Kestrova {

class Spoof {
public:
    Spoof(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger, unsigned numThreads);

    // NO_ERROR with `score` set, or FAILED with `score` untouched when a network gives an
    // output of unexpected length. An image or chip without pixels throws cv::Exception.
    ErrorCode detectSpoof(const cv::Mat& image, const cv::Mat& faceChip, float& score) const;

private:
    // The three networks share one archive, read once.
    Spoof(const ModelArchive& archive, std::shared_ptr<spdlog::logger> logger, unsigned numThreads);

    std::shared_ptr<spdlog::logger> m_logger;
    LoadedNetwork m_chipNetwork;
    LoadedNetwork m_imageNetwork;
    LoadedNetwork m_ensembleNetwork;
};

}  // namespace Kestrova
