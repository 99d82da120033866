// Head orientation from four facial landmarks by a perspective-n-point solution.
#include <vector>

#include <opencv2/calib3d.hpp>

#include "vision/face_recognizer.h"

namespace Kestrova {
namespace {

constexpr std::size_t kLandmarksNeeded = 5;

// A generic head in model units: eyes, nose tip and mouth centre.
const std::vector<cv::Point3f> kHeadModel{
    {0.0f, 0.0f, 0.0f},
    {66.0f, 0.0f, 0.0f},
    {33.0f, 35.0f, 35.0f},
    {33.0f, 65.0f, 0.0f},
};

}  // namespace

ErrorCode FaceRecognizer::estimateHeadOrientation(const FaceBoxAndLandmarks& face, int imageWidth, int imageHeight,
                                                  float& yaw, float& pitch, float& roll)
{
    if (face.landmarks.size() < kLandmarksNeeded) {
        return ErrorCode::FAILED;
    }
    const auto& points = face.landmarks;
    const std::vector<cv::Point2f> imagePoints{
        {points[0].x, points[0].y},
        {points[1].x, points[1].y},
        {points[2].x, points[2].y},
        {(points[3].x + points[4].x) * 0.5f, (points[3].y + points[4].y) * 0.5f},
    };
    const double focalLength = imageWidth;
    const cv::Matx33d camera(focalLength, 0.0, imageWidth / 2.0,
                             0.0, focalLength, imageHeight / 2.0,
                             0.0, 0.0, 1.0);
    cv::Mat rotation(3, 1, CV_32F);
    cv::Mat translation(3, 1, CV_32F);
    // SQPnP finds the pose that best fits all four points. P3P solves on three of them and
    // only picks among its candidates with the fourth, so small or slightly noisy landmarks
    // flipped clearly frontal faces to yaws beyond 45 degrees or to no solution.
    try {
        if (!cv::solvePnP(kHeadModel, imagePoints, camera, cv::noArray(), rotation, translation, false,
                          cv::SOLVEPNP_SQPNP)) {
            return ErrorCode::FAILED;
        }
    } catch (const cv::Exception&) {
        // SQPnP asserts instead of answering when the points are too close together (a tiny
        // face in a wide image) or degenerate (coincident, not finite): no solution.
        return ErrorCode::FAILED;
    }
    cv::Mat angles;
    rotation.convertTo(angles, CV_32F);
    pitch = angles.at<float>(0);
    yaw = angles.at<float>(1);
    roll = angles.at<float>(2);
    return ErrorCode::NO_ERROR;
}

}  // namespace Kestrova
