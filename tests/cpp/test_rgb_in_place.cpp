// The in-place colour conversion of decoded images against the two steps it replaces:
// cv::cvtColor with COLOR_BGR2RGB into a second image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/image/rgb_in_place.h"

namespace Kestrova {
namespace {

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The JPEG with an EXIF segment giving its orientation (6: turn a quarter clockwise).
std::vector<uint8_t> withExifOrientation(const std::vector<uint8_t>& jpeg, uint16_t orientation)
{
    const std::vector<uint8_t> segment = {
        0xFF, 0xE1, 0x00, 34,                                // APP1 and its length
        'E',  'x',  'i',  'f',  0,    0,                     // EXIF header
        'I',  'I',  42,   0,    8,    0,    0,    0,         // little-endian TIFF, IFD at 8
        1,    0,                                             // one entry:
        0x12, 0x01, 3,    0,    1,    0,    0,    0,         // Orientation, SHORT, one value
        static_cast<uint8_t>(orientation), 0, 0, 0,          // the value
        0,    0,    0,    0};                                // no next IFD
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::vector<uint8_t> encodeRandom(const char* extension, int type, int seed)
{
    cv::Mat image(37, 53, type);
    cv::theRNG().state = static_cast<uint64_t>(seed);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(image.depth() == CV_16U ? 65536 : 256));
    std::vector<uint8_t> encoded;
    EXPECT_TRUE(cv::imencode(extension, image, encoded)) << extension;
    return encoded;
}

void expectSameAsTwoSteps(const cv::Mat& decoded, const std::string& what)
{
    ASSERT_FALSE(decoded.empty()) << what;
    ASSERT_EQ(decoded.type(), CV_8UC3) << what;
    cv::Mat twoSteps;
    cv::cvtColor(decoded, twoSteps, cv::COLOR_BGR2RGB);
    cv::Mat inPlace = decoded;  // shares the pixels, as set_image's decoded image is turned where it lies
    const uint8_t* const before = decoded.data;
    convertBgrToRgbInPlace(inPlace);
    EXPECT_EQ(inPlace.data, before) << what;
    ASSERT_EQ(inPlace.size(), twoSteps.size()) << what;
    for (int row = 0; row < inPlace.rows; ++row) {
        ASSERT_EQ(std::memcmp(inPlace.ptr(row), twoSteps.ptr(row), 3 * static_cast<std::size_t>(inPlace.cols)), 0)
            << what << ", row " << row;
    }
}

struct PhotoCase {
    const char* path;  // below the shared faces directory
    int orientation;   // EXIF orientation written into a JPEG; 0 leaves the file as it is
};

class RgbInPlacePhotos : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(RgbInPlacePhotos, MatchesTheTwoStepConversion)
{
    const PhotoCase c = GetParam();
    std::vector<uint8_t> encoded = readFile(std::string(KVSDK_FACES_DIR) + "/" + c.path);
    const cv::Mat upright = cv::imdecode(encoded, cv::IMREAD_COLOR);
    if (c.orientation != 0) {
        encoded = withExifOrientation(encoded, static_cast<uint16_t>(c.orientation));
    }
    const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_COLOR);
    if (c.orientation >= 5) {  // the orientations that swap width and height
        EXPECT_EQ(decoded.size(), cv::Size(upright.rows, upright.cols)) << "orientation not applied";
    }
    expectSameAsTwoSteps(decoded, std::string(c.path) + " orientation " + std::to_string(c.orientation));
}

INSTANTIATE_TEST_SUITE_P(Photos, RgbInPlacePhotos,
                         ::testing::Values(PhotoCase{"identities/Barack_Obama/1.jpg", 0},
                                           PhotoCase{"identities/Barack_Obama/1.jpg", 3},
                                           PhotoCase{"identities/Barack_Obama/1.jpg", 6},
                                           PhotoCase{"identities/Barack_Obama/1.jpg", 7},
                                           PhotoCase{"varied/closeup_Tom_Cruise.jpg", 8},
                                           PhotoCase{"varied/basketball_gray.png", 0},
                                           PhotoCase{"varied/rgba_32bit.png", 0},
                                           PhotoCase{"varied/astronaut.png", 0}));

struct EncodedCase {
    const char* extension;
    int type;
};

class RgbInPlaceEncodings : public ::testing::TestWithParam<EncodedCase> {};

// Grey, alpha and 16-bit sources all reach the conversion as 8-bit B-G-R.
TEST_P(RgbInPlaceEncodings, MatchesTheTwoStepConversion)
{
    const EncodedCase c = GetParam();
    const cv::Mat decoded = cv::imdecode(encodeRandom(c.extension, c.type, 11), cv::IMREAD_COLOR);
    expectSameAsTwoSteps(decoded, std::string(c.extension) + " type " + std::to_string(c.type));
}

INSTANTIATE_TEST_SUITE_P(Encodings, RgbInPlaceEncodings,
                         ::testing::Values(EncodedCase{".png", CV_8UC1}, EncodedCase{".png", CV_8UC4},
                                           EncodedCase{".png", CV_16UC3}, EncodedCase{".jpg", CV_8UC1},
                                           EncodedCase{".bmp", CV_8UC4}, EncodedCase{".tiff", CV_8UC3},
                                           EncodedCase{".tiff", CV_16UC4}));

TEST(RgbInPlace, RowsOfAnyLengthAndRegionsOfALargerImage)
{
    std::mt19937 rng(5);
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(15, 3), cv::Size(16, 2), cv::Size(17, 5), cv::Size(33, 4),
                                cv::Size(65, 9), cv::Size(1000, 3)}) {
        cv::Mat image(size, CV_8UC3);
        std::generate(image.data, image.data + image.total() * 3, [&rng] { return static_cast<uint8_t>(rng()); });
        expectSameAsTwoSteps(image, std::to_string(size.width) + " x " + std::to_string(size.height));
    }
    // A region converts alone; the pixels around it stay as they were.
    cv::Mat large(40, 50, CV_8UC3);
    cv::randu(large, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat original = large.clone();
    const cv::Rect inside(3, 5, 21, 17);
    cv::Mat region = large(inside);
    expectSameAsTwoSteps(region, "region");
    large(inside).setTo(cv::Scalar::all(0));
    original(inside).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::norm(large, original, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace Kestrova
