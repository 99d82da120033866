#pragma once
// Plain result records that vision calls hand out to Python and take back in.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "types/enums.h"

namespace Kestrova {

template <typename T>
struct Point {
    T x{};
    T y{};
};

struct FaceBoxAndLandmarks {
    Point<float> top_left;
    Point<float> bottom_right;
    std::vector<Point<float>> landmarks;  // left eye, right eye, nose, left mouth, right mouth
    float score = 0.0f;
};

struct Landmark {
    Point<float> point;
    float score = 0.0f;
    std::string label;
};

struct BoundingBox {
    ObjectLabel label = ObjectLabel::background;
    float probability = 0.0f;
    Point<float> top_left;
    float width = 0.0f;
    float height = 0.0f;
};

struct ImageProperties {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    bool is_GPU_image = false;
};

struct BlinkState {
    bool is_left_eye_closed = false;
    bool is_right_eye_closed = false;
    float left_eye_score = 0.0f;
    float right_eye_score = 0.0f;
    float left_eye_aspect_ratio = 0.0f;
    float right_eye_aspect_ratio = 0.0f;
};

constexpr int kFaceLandmarkCount = 106;

// The 106 facial landmarks of one face, in the landmark network's point order.
using FaceLandmarks = std::array<Point<float>, kFaceLandmarkCount>;

}  // namespace Kestrova
