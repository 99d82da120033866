#pragma once
// 106 facial landmarks of one face: a 192 x 192 crop around the face box, the landmark
// network, and the points mapped back into the image.
//
// Thread-safety: the network is read-only after construction; calls on one object are
// never concurrent (one object serves one SDK under the interpreter lock).
#include <optional>

#include <opencv2/core.hpp>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/records.h"
#include "vision/network_loader.h"

namespace Kestrova {

class FaceLandmark {
public:
    FaceLandmark(const ConfigurationOptions& options, unsigned numThreads);

    // Fills all 106 points and returns NO_ERROR. A box without extent (or with coordinates
    // that are not finite) or a network giving fewer than 212 values returns FAILED and
    // leaves `landmarks` untouched. An image without pixels throws the warp's cv::Exception.
    ErrorCode getFaceLandmarks(const cv::Mat& image, const FaceBoxAndLandmarks& face, FaceLandmarks& landmarks) const;

    // The crop warp of a face box: its longer side becomes two thirds of the crop and its
    // centre the crop's centre. Empty when the box has no extent or is not finite.
    static std::optional<cv::Matx23f> cropTransform(const FaceBoxAndLandmarks& face);

private:
    LoadedNetwork m_network;
};

}  // namespace Kestrova
