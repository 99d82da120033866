#pragma once
// How an encoded image is decoded: the imaging library's read mode and how the samples it
// gives are then read. Its colour mode gives the file's picture for most encodings, but not
// for every layout of some: those are read unchanged and converted here, or refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "sdk/decoded_to_rgb.h"
#include "sdk/image_header.h"

namespace Kestrova {

struct DecodePlan {
    int readMode = cv::IMREAD_COLOR;  // a cv::ImreadModes value
    DecodedLayout layout;
    std::string refusal;  // why the image is not decoded; empty when it is
};

// The plan for an image of `encoding` whose bytes these are (the whole file).
DecodePlan decodePlanOf(ImageEncoding encoding, const uint8_t* data, std::size_t size);

}  // namespace Kestrova
