// Every network's outputs must follow from its input alone, never from what the memory it
// runs on held before. Each runs twice on the same input, on blob and workspace memory whose
// new bytes hold one pattern and then another; the outputs must agree bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <allocator.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/network_catalog.h"
#include "vision/network_loader.h"
#include "vision/object_detector.h"

namespace Kestrova {
namespace {

constexpr uint32_t kTestThreads = 2;  // a team, so per-thread scratch memory is covered too
constexpr unsigned char kFirstPattern = 0x01;  // floats of 2.4e-38
constexpr unsigned char kSecondPattern = 0x7f;  // floats of 3.4e38
constexpr int kPhotoLongSide = 320;  // the size of a photo fed to a network of any input size
const char* const kPhotos[] = {"identities/John_Salley/10.jpg", "multi/collage_bald_guys.jpg"};

// Hands out new memory filled with one byte.
class PatternAllocator : public ncnn::Allocator {
public:
    explicit PatternAllocator(unsigned char pattern) : m_pattern(pattern) {}

    void* fastMalloc(size_t size) override
    {
        void* memory = ncnn::fastMalloc(size);
        if (memory != nullptr) {
            std::memset(memory, m_pattern, size);
        }
        return memory;
    }

    void fastFree(void* ptr) override { ncnn::fastFree(ptr); }

private:
    unsigned char m_pattern;
};

cv::Mat photoRgb(const std::string& name)
{
    const cv::Mat bgr = cv::imread(std::string(KVSDK_FACES_DIR) + "/" + name, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        throw std::runtime_error("cannot read " + name);
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// The photo resized to w x h in the shape's channels (R-G-B or grey) and scaled as the
// entry's module scales it.
ncnn::Mat imageInput(const NetworkEntry& entry, const cv::Mat& rgb, int w, int h, int channels)
{
    cv::Mat resized;
    cv::resize(rgb, resized, cv::Size(w, h), 0.0, 0.0, cv::INTER_LINEAR);
    if (channels == 1) {
        cv::cvtColor(resized, resized, cv::COLOR_RGB2GRAY);
    }
    ncnn::Mat input = ncnn::Mat::from_pixels(resized.data, channels == 1 ? ncnn::Mat::PIXEL_GRAY : ncnn::Mat::PIXEL_RGB,
                                             w, h, static_cast<int>(resized.step));
    entry.scale(input);
    return input;
}

// What the entry's module feeds, from one photo: the first shape it declares and, for a
// network of any input size, the photo at its own proportions.
std::vector<ncnn::Mat> inputsFor(const NetworkEntry& entry, const cv::Mat& rgb)
{
    const BlobShape& first = entry.input.shapes.front();
    if (first.dims != 3) {
        // A vector of features (the spoof ensemble's): values of the range features take.
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> value(0.0f, 4.0f);
        ncnn::Mat features(first.w);
        for (int i = 0; i < first.w; ++i) {
            features[i] = value(engine);
        }
        return {features};
    }
    std::vector<ncnn::Mat> inputs{imageInput(entry, rgb, first.w, first.h, first.c)};
    if (entry.input.shapes.size() > 1) {
        const double scale = static_cast<double>(kPhotoLongSide) / std::max(rgb.cols, rgb.rows);
        const auto side = [&](int pixels) {
            // Whole strides, which the object detector needs and the face detector takes.
            const auto strides = static_cast<int>(std::lround(pixels * scale / kObjectDetectorStride));
            return std::max(1, strides) * kObjectDetectorStride;
        };
        inputs.push_back(imageInput(entry, rgb, side(rgb.cols), side(rgb.rows), first.c));
    }
    return inputs;
}

std::vector<std::string> outputNames(const LoadedNetwork& network, const NetworkEntry& entry)
{
    if (!entry.output.empty()) {
        return {entry.output};
    }
    std::vector<std::string> names;
    for (const char* name : network.net().output_names()) {
        names.emplace_back(name);
    }
    return names;
}

// The outputs of one run on memory of one pattern, copied out of it.
std::vector<ncnn::Mat> run(const LoadedNetwork& network, const NetworkEntry& entry, const ncnn::Mat& input,
                           unsigned char pattern)
{
    PatternAllocator blobs(pattern);
    PatternAllocator workspace(pattern);
    ncnn::Extractor extractor = network.net().create_extractor();
    extractor.set_light_mode(true);
    extractor.set_blob_allocator(&blobs);
    extractor.set_workspace_allocator(&workspace);
    EXPECT_EQ(extractor.input(entry.input.blob.c_str(), input), 0);
    std::vector<ncnn::Mat> outputs;
    for (const std::string& name : outputNames(network, entry)) {
        ncnn::Mat output;
        EXPECT_EQ(extractor.extract(name.c_str(), output), 0) << name;
        outputs.push_back(output.clone());
    }
    return outputs;
}

bool sameBits(const ncnn::Mat& a, const ncnn::Mat& b)
{
    if (a.dims != b.dims || a.w != b.w || a.h != b.h || a.d != b.d || a.c != b.c || a.elemsize != b.elemsize ||
        a.elempack != b.elempack) {
        return false;
    }
    for (int q = 0; q < a.c; ++q) {
        const ncnn::Mat x = a.channel(q);
        const ncnn::Mat y = b.channel(q);
        if (std::memcmp(x.data, y.data, static_cast<std::size_t>(a.w) * a.h * a.d * a.elemsize) != 0) {
            return false;
        }
    }
    return true;
}

class FreshMemory : public ::testing::TestWithParam<NetworkId> {};

TEST_P(FreshMemory, OutputsDoNotDependOnWhatTheMemoryHeld)
{
    const NetworkEntry& entry = networkEntry(GetParam());
    const LoadedNetwork network(entry, KVSDK_MODELS_OUTPUT_DIR, kTestThreads);
    const std::vector<std::string> names = outputNames(network, entry);
    for (const char* photo : kPhotos) {
        for (const ncnn::Mat& input : inputsFor(entry, photoRgb(photo))) {
            const std::vector<ncnn::Mat> first = run(network, entry, input, kFirstPattern);
            const std::vector<ncnn::Mat> second = run(network, entry, input, kSecondPattern);
            ASSERT_EQ(first.size(), second.size());
            for (std::size_t i = 0; i < first.size(); ++i) {
                EXPECT_TRUE(sameBits(first[i], second[i]))
                    << entry.name << " output " << names[i] << " on " << photo << " at " << input.w << "x" << input.h;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryNetwork, FreshMemory,
                         ::testing::Values(NetworkId::FaceDetector, NetworkId::RecognizerLite,
                                           NetworkId::RecognizerLiteV2, NetworkId::RecognizerFull,
                                           NetworkId::RecognizerKvv5, NetworkId::Landmarks, NetworkId::Blink,
                                           NetworkId::Mask, NetworkId::Glasses, NetworkId::ObjectDetector,
                                           NetworkId::BodyPose, NetworkId::SpoofChip, NetworkId::SpoofImage,
                                           NetworkId::SpoofEnsemble),
                         [](const ::testing::TestParamInfo<NetworkId>& network) {
                             return std::string(networkEntry(network.param).name);
                         });

// The detector at the sizes its module feeds for real photos: its boxes, not only its rows,
// are the same whatever the memory held.
TEST(FreshMemory, ObjectDetectorBoxesAtEveryModelSize)
{
    const NetworkEntry& entry = networkEntry(NetworkId::ObjectDetector);
    const LoadedNetwork network(entry, KVSDK_MODELS_OUTPUT_DIR, kTestThreads);
    for (const char* photo : {"identities/John_Salley/10.jpg", "multi/collage_bald_guys.jpg",
                              "varied/voc_2008_001009.jpg", "noface/horses.jpg"}) {
        const cv::Mat rgb = photoRgb(photo);
        for (const ObjectDetectionModel model : {ObjectDetectionModel::ACCURATE, ObjectDetectionModel::FAST}) {
            const cv::Size size = ObjectDetector::networkInputSize(rgb.rows, rgb.cols, model);
            const ncnn::Mat input = imageInput(entry, rgb, size.width, size.height, 3);
            std::vector<BoundingBox> first;
            std::vector<BoundingBox> second;
            ObjectDetector::appendDetections(run(network, entry, input, kFirstPattern).front(), rgb.cols, rgb.rows,
                                             first);
            ObjectDetector::appendDetections(run(network, entry, input, kSecondPattern).front(), rgb.cols, rgb.rows,
                                             second);
            ASSERT_EQ(first.size(), second.size()) << photo << " at " << size.width << "x" << size.height;
            for (std::size_t i = 0; i < first.size(); ++i) {
                EXPECT_EQ(first[i].label, second[i].label) << photo << " box " << i;
                EXPECT_EQ(first[i].probability, second[i].probability) << photo << " box " << i;
                EXPECT_EQ(first[i].top_left.x, second[i].top_left.x) << photo << " box " << i;
                EXPECT_EQ(first[i].top_left.y, second[i].top_left.y) << photo << " box " << i;
                EXPECT_EQ(first[i].width, second[i].width) << photo << " box " << i;
                EXPECT_EQ(first[i].height, second[i].height) << photo << " box " << i;
            }
        }
    }
}

}  // namespace
}  // namespace Kestrova
