// Object detection and body pose on the current image.
#include <utility>

#include <opencv2/imgproc.hpp>

#include "sdk/jpeg_file.h"
#include "sdk/person_crop.h"
#include "sdk/sdk.h"
#include "sdk/sdk_impl.h"
#include "vision/object_detector.h"
#include "vision/pose_estimator.h"

namespace Kestrova {

std::shared_ptr<ObjectDetector> SDK::Impl::getObjectDetector()
{
    // Filled on first call and kept; a throwing constructor leaves the holder empty, so a later
    // call tries again.
    return obtain(m_objectDetector, m_options, m_workerThreads);
}

std::shared_ptr<PoseEstimator> SDK::Impl::getPoseEstimator()
{
    return obtain(m_poseEstimator, m_options, m_workerThreads);
}

std::string SDK::getObjectLabelString(ObjectLabel object_label)
{
    return ObjectDetector::getLabelAsString(object_label);
}

std::vector<BoundingBox> SDK::detectObjects()
{
    // The detector first: a missing archive is reported before a missing image.
    const std::shared_ptr<ObjectDetector> detector = m_impl->getObjectDetector();
    m_impl->requireImage("detectObjects");
    std::vector<BoundingBox> boxes;
    detector->detectMobilenetv2(m_impl->m_image, boxes);
    return boxes;
}

void SDK::estimatePose(const std::vector<BoundingBox>& bounding_boxes, std::vector<std::vector<Landmark>>& landmarks)
{
    // The result holds one joint list per person box that has pixels in the image; other boxes are
    // skipped, so its indexes need not match those of bounding_boxes.
    landmarks.clear();
    for (const BoundingBox& box : bounding_boxes) {
        if (ObjectDetector::getLabelAsString(box.label) != "person") {
            continue;
        }
        // A box with no pixels inside the image has no pose to find.
        PersonCrop crop;
        if (!cutPersonCrop(m_impl->m_image, box, crop)) {
            continue;
        }
        std::vector<Landmark> joints;
        m_impl->getPoseEstimator()->estimate(crop.pixels, joints);
        for (Landmark& joint : joints) {
            // Joints come back in crop coordinates; the crop's origin moves them into image
            // coordinates, e.g. (10, 20) in a crop at (100, 50) becomes (110, 70).
            joint.point.x += crop.origin.x;
            joint.point.y += crop.origin.y;
        }
        landmarks.push_back(std::move(joints));
    }
}

void SDK::drawPose(const std::string& filepath, const std::vector<std::vector<Landmark>>& landmarks)
{
    m_impl->requireImage("drawPose");
    // A copy, so drawing leaves the current image untouched.
    const cv::Mat canvas = m_impl->m_image.clone();
    for (const std::vector<Landmark>& joints : landmarks) {
        m_impl->getPoseEstimator()->draw(canvas, joints);
    }
    cv::Mat bgr;
    // The current image is held as R-G-B; this gives the B-G-R order OpenCV's encoders take.
    cv::cvtColor(canvas, bgr, cv::COLOR_RGB2BGR);
    // ".jpg" is always appended to the caller's path.
    writeJpegFile(filepath + ".jpg", bgr, "pose image", *m_impl->m_logger);
}

}  // namespace Kestrova
