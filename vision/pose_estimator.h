#pragma once
// Finds the 17 body joints of one person in an image crop with a heat-map network, and
// draws found poses as skeletons.
//
// Thread-safety: estimate and draw are const and may run concurrently; construction is
// exclusive.
#include <string>
#include <vector>

#include <net.h>
#include <opencv2/core.hpp>

#include "types/configuration_options.h"
#include "types/records.h"
#include "vision/network_loader.h"

namespace Kestrova {

constexpr int kBodyJointCount = 17;

class PoseEstimator {
public:
    // Loads BODY_POSE_MODEL from the options' models_path.
    PoseEstimator(const ConfigurationOptions& options, unsigned numThreads);

    // Replaces `landmarks` with one joint per heat map, in pixels of the crop (8-bit R-G-B).
    // A crop without pixels yields no joints.
    void estimate(const cv::Mat& personCrop, std::vector<Landmark>& landmarks) const;

    // Draws the skeleton of one pose into the pixels of `image` (the header is const, the
    // pixels are written): lines between joined joints, then a dot on each joint, all only
    // for joints scoring at least 0.2. Pairs naming a joint past the list's end are skipped.
    static void draw(const cv::Mat& image, const std::vector<Landmark>& landmarks);

    // One joint per heat map (at most one per joint name): the first strictly greatest
    // positive value in row-major order, scaled from the map to cropWidth x cropHeight.
    static void landmarksFromHeatMaps(const ncnn::Mat& heatMaps, int cropWidth, int cropHeight,
                                      std::vector<Landmark>& landmarks);

private:
    LoadedNetwork m_network;
};

}  // namespace Kestrova
