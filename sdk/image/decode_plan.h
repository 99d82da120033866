#pragma once
// How an encoded image is decoded: the imaging library's read mode, whether its decoder must
// be given a file, and how the samples it gives are then read. Its colour mode gives the
// file's picture for most encodings, but not for every layout of some: those are read
// unchanged and converted here, or refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "sdk/image/decoded_to_rgb.h"
#include "sdk/image/image_header.h"

namespace Kestrova {

struct DecodePlan {
    int readMode = cv::IMREAD_COLOR;  // a cv::ImreadModes value
    // The decoder reads from a file, not from memory. Given an encoded buffer for such a
    // decoder, the imaging library writes it to a temporary file of its own, readable by every
    // user, and leaves it behind when the decode throws; the decoder is given a file instead.
    bool fromFile = false;
    DecodedLayout layout;
    std::string refusal;  // why the image is not decoded; empty when it is
};

// The plan for an image of `encoding` whose bytes these are (the whole file).
DecodePlan decodePlanOf(ImageEncoding encoding, const uint8_t* data, std::size_t size);

}  // namespace Kestrova
