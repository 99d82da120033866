#pragma once
// Finds objects of the PASCAL VOC classes in an image with one SSD-style detector network.
//
// Thread-safety: detection is const and may run concurrently; construction is exclusive.
#include <string>
#include <vector>

#include <net.h>
#include <opencv2/core.hpp>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/records.h"
#include "vision/network_loader.h"

namespace Kestrova {

class ObjectDetector {
public:
    // Loads "object_detector_v1.kestrova.enc" from the options' models_path.
    ObjectDetector(const ConfigurationOptions& options, unsigned numThreads);

    // Replaces `boxes` with every detection the network reports, in pixels of `image`
    // (8-bit R-G-B). The network's own output stage (DetectionOutputLayer: per-class
    // suppression and a score threshold of its description) decides which detections it
    // reports; nothing is thresholded or clamped here. An empty image throws cv::Exception.
    void detectMobilenetv2(const cv::Mat& image, std::vector<BoundingBox>& boxes) const;

    // The class name of a label; throws for values outside the 21 classes.
    static std::string getLabelAsString(ObjectLabel label);

    // Network input size for an image of rows x cols: the short side scaled to the model's
    // target, the long side capped, both sides rounded to multiples of 32 (never below 32).
    static cv::Size networkInputSize(int rows, int cols, ObjectDetectionModel model);

    // Appends one box per output row (class, score, x-min, y-min, x-max, y-max as fractions
    // of the input), scaled to an image of imageCols x imageRows pixels. Rows holding a
    // non-finite number or a class beyond the int range are no detection and are left out.
    static void appendDetections(const ncnn::Mat& detections, int imageCols, int imageRows,
                                 std::vector<BoundingBox>& boxes);

private:
    LoadedNetwork m_network;
    ObjectDetectionModel m_model;
};

}  // namespace Kestrova
