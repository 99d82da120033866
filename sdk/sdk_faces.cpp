// Face detection, aligned chips, face images on disk and head orientation.
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "sdk/jpeg_file.h"
#include "sdk/sdk.h"
#include "sdk/sdk_impl.h"
#include "vision/face_alignment.h"
#include "vision/face_detector.h"
#include "vision/face_recognizer.h"

namespace Kestrova {

std::shared_ptr<FaceDetector> SDK::Impl::getFaceDetector()
{
    return obtain(m_faceDetector, m_options, m_logger, m_workerThreads);
}

std::vector<FaceBoxAndLandmarks> SDK::detectFaces()
{
    const std::shared_ptr<FaceDetector> detector = m_impl->getFaceDetector();
    std::vector<FaceBoxAndLandmarks> faces;
    // No image, or one too small to search, simply yields no faces.
    (void)detector->detectFaces(m_impl->m_image, faces);
    return faces;
}

ErrorCode SDK::detectLargestFace(FaceBoxAndLandmarks& face_box_and_landmarks, bool& found)
{
    const std::vector<FaceBoxAndLandmarks> faces = detectFaces();
    if (faces.empty()) {
        found = false;
        return ErrorCode::NO_FACE_IN_FRAME;
    }
    found = true;
    // Width alone decides; on equal widths the earlier (higher-scored) face stays.
    const FaceBoxAndLandmarks* widest = &faces.front();
    for (const FaceBoxAndLandmarks& face : faces) {
        if (face.bottom_right.x - face.top_left.x > widest->bottom_right.x - widest->top_left.x) {
            widest = &face;
        }
    }
    face_box_and_landmarks = *widest;
    return ErrorCode::NO_ERROR;
}

ErrorCode SDK::extractAlignedFace(const FaceBoxAndLandmarks& face_box_and_landmarks, uint8_t* buffer,
                                  int margin_left, int margin_top, int margin_right, int margin_bottom, double scale)
{
    const cv::Size size = requireAlignedFaceSize(margin_left, margin_top, margin_right, margin_bottom, scale);
    cv::Mat chip(size, CV_8UC3, buffer);
    return FaceRecognizer::alignFace(m_impl->m_image, face_box_and_landmarks, chip, margin_left, margin_top,
                                     margin_right, margin_bottom, scale);
}

void SDK::saveFaceImage(uint8_t* face_image, const std::string& filepath, uint32_t height, uint32_t width)
{
    if (height == 0 || width == 0) {
        throw std::invalid_argument("The face image height and width must be positive");
    }
    // Refused before the caller's pixels are swapped below.
    requireJpegFilePath(filepath + ".jpg", "face image", *m_impl->m_logger);
    cv::Mat view(static_cast<int>(height), static_cast<int>(width), CV_8UC3, face_image);
    // The caller's pixels are swapped in place: the encoder wants B-G-R.
    cv::cvtColor(view, view, cv::COLOR_RGB2BGR);
    writeJpegFile(filepath + ".jpg", view, "face image", *m_impl->m_logger);
}

ErrorCode SDK::estimateHeadOrientation(FaceBoxAndLandmarks& face_box_and_landmarks, float& yaw, float& pitch,
                                       float& roll)
{
    return FaceRecognizer::estimateHeadOrientation(face_box_and_landmarks, m_impl->m_image.cols,
                                                   m_impl->m_image.rows, yaw, pitch, roll);
}

}  // namespace Kestrova
