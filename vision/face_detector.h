#pragma once
// The face detector of one SDK: a thin owner of the CPU implementation.
//
// Thread-safety: as FaceDetectorCPU; the facade calls it one request at a time.
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <spdlog/logger.h>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/records.h"

namespace Kestrova {

class FaceDetectorCPU;

class FaceDetector {
public:
    FaceDetector(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger, unsigned numThreads);
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // Faces in descending score order; FAILED (faces untouched) when the image cannot be searched.
    ErrorCode detectFaces(const cv::Mat& image, std::vector<FaceBoxAndLandmarks>& faces) const;

private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::unique_ptr<FaceDetectorCPU> m_detector;
};

}  // namespace Kestrova
