#include "vision/network_inputs.h"

#include <map>
#include <utility>

#include "vision/compiled_networks.h"
#include "vision/model_names.h"

namespace Kestrova {
namespace {

constexpr int kRgb = 3;
constexpr int kGrey = 1;

NetworkInput image(const char* blob, int width, int height, int channels)
{
    return {blob, {BlobShape{3, width, height, channels}}};
}

// The face detector takes the image scaled so the smallest face searched is 16 pixels high:
// any size whose shorter side is at least 16. Sides 16 to 79 cover every remainder of its
// total stride (32) twice over, in both orders.
NetworkInput faceDetectorInput()
{
    constexpr int kSmallest = 16;
    constexpr int kStrideSpan = 64;
    NetworkInput input{"data", {}};
    for (int side = kSmallest; side < kSmallest + kStrideSpan; ++side) {
        const int other = 2 * kSmallest + kStrideSpan - 1 - side;
        input.shapes.push_back({3, side, side, kRgb});
        input.shapes.push_back({3, side, other, kRgb});
    }
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{kSmallest, 1000}, std::pair{1000, kSmallest}}) {
        input.shapes.push_back({3, w, h, kRgb});
    }
    return input;
}

// The object detector takes sides that are multiples of 32, at most 512.
NetworkInput objectDetectorInput()
{
    constexpr int kStride = 32;
    constexpr int kLongest = 512;
    NetworkInput input{"data", {}};
    for (int w = kStride; w <= kLongest; w += kStride) {
        for (int h = kStride; h <= kLongest; h += kStride) {
            input.shapes.push_back({3, w, h, kRgb});
        }
    }
    return input;
}

}  // namespace

const NetworkInput* packedNetworkInput(const std::string& archiveName, const std::string& descriptionMember)
{
    constexpr const char* kDescription = "params.kv";
    static const std::map<std::pair<std::string, std::string>, NetworkInput> inputs = {
        {{LITE_V2_MODEL_NAME, kDescription}, image("input.1", 112, 112, kRgb)},
        {{KVV4_MODEL_NAME, kDescription}, image("data", 112, 112, kRgb)},
        {{KVV5_MODEL_NAME, kDescription}, image("data", 112, 112, kRgb)},
        {{FACE_LANDMARKS_V2_MODEL_NAME, kDescription}, image("data", 192, 192, kRgb)},
        {{BLINK_DETECTOR_V1_MODEL_NAME, kDescription}, image("/input_31", 34, 26, kGrey)},
        {{MASK_DETECTOR_V2_MODEL_NAME, kDescription}, image("input.1", 112, 112, kRgb)},
        {{BODY_POSE_MODEL, kDescription}, image("data", 192, 256, kRgb)},
        {{"object_detector_v1.kestrova.enc", kDescription}, objectDetectorInput()},
        {{SPOOF_MODEL_NAME, "cdc_p.kv"}, image("input", 256, 256, kRgb)},
        {{SPOOF_MODEL_NAME, "pavrok_resnet_p.kv"}, image("input_1_blob", 224, 224, kRgb)},
        // The image network's 2048 features, then the chip network's 1024.
        {{SPOOF_MODEL_NAME, "ensemble_p.kv"}, NetworkInput{"input", {BlobShape{1, 3072, 1, 1}}}},
    };
    const auto it = inputs.find({archiveName, descriptionMember});
    return it == inputs.end() ? nullptr : &it->second;
}

const NetworkInput* compiledNetworkInput(const unsigned char* description)
{
    static const NetworkInput faceDetector = faceDetectorInput();
    static const NetworkInput recognizer = image("data", 112, 112, kRgb);
    static const NetworkInput glasses = image("data", 112, 50, kGrey);  // the eye band of the aligned chip
    if (description == mnet_25_opt_param) {
        return &faceDetector;
    }
    if (description == mobilefacenet_param) {
        return &recognizer;
    }
    return description == glasses_param ? &glasses : nullptr;
}

}  // namespace Kestrova
