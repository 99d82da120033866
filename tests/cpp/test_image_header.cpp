// Image sizes read from headers, checked against the imaging library's own encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "sdk/image_header.h"

namespace Kestrova {
namespace {

struct EncodedCase {
    const char* extension;
    int width;
    int height;
    int channels;
};

std::vector<uint8_t> encode(const EncodedCase& c)
{
    const cv::Mat image(c.height, c.width, CV_8UC(c.channels), cv::Scalar::all(90));
    std::vector<uint8_t> encoded;
    EXPECT_TRUE(cv::imencode(c.extension, image, encoded)) << c.extension;
    return encoded;
}

class EncodedImageSizeTest : public ::testing::TestWithParam<EncodedCase> {
};

TEST_P(EncodedImageSizeTest, MatchesTheEncodedImage)
{
    const EncodedCase c = GetParam();
    const std::vector<uint8_t> encoded = encode(c);
    const auto size = readEncodedImageSize(encoded.data(), encoded.size());
    ASSERT_TRUE(size.has_value()) << c.extension;
    EXPECT_EQ(size->width, static_cast<uint64_t>(c.width)) << c.extension;
    EXPECT_EQ(size->height, static_cast<uint64_t>(c.height)) << c.extension;
}

TEST_P(EncodedImageSizeTest, EveryTruncationIsReadWithinItsBytes)
{
    // A prefix may still hold the whole header; what it must never do is read past its end
    // (the sanitizer builds catch that) or report another size.
    const EncodedCase c = GetParam();
    const std::vector<uint8_t> encoded = encode(c);
    for (std::size_t length = 0; length < std::min<std::size_t>(encoded.size(), 400); ++length) {
        const std::vector<uint8_t> prefix(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(length));
        const auto size = readEncodedImageSize(prefix.data(), prefix.size());
        if (size) {
            EXPECT_EQ(size->width, static_cast<uint64_t>(c.width)) << c.extension << " cut at " << length;
            EXPECT_EQ(size->height, static_cast<uint64_t>(c.height)) << c.extension << " cut at " << length;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodedImageSizeTest,
                         ::testing::Values(EncodedCase{".jpg", 641, 479, 3}, EncodedCase{".jpg", 17, 3000, 1},
                                           EncodedCase{".png", 70000, 1, 3}, EncodedCase{".png", 33, 21, 4},
                                           EncodedCase{".bmp", 35, 23, 3}, EncodedCase{".bmp", 8, 300, 1},
                                           EncodedCase{".tiff", 300, 7, 3}, EncodedCase{".tiff", 66000, 2, 1}));

TEST(EncodedImageSize, OtherEncodingsGiveNone)
{
    const std::array<std::string, 5> others = {
        std::string("GIF89a\x01\0\x01\0", 10),
        std::string("P6\n1 1\n255\n\0\0\0", 14),
        std::string("BM"),
        std::string("\xFF\xD8\xFF\xDA\0\x02", 6),  // a scan before any frame header
        std::string("II\x2A\0\xFF\xFF\xFF\x7F", 8),    // a directory beyond the end
    };
    for (const std::string& encoded : others) {
        EXPECT_FALSE(readEncodedImageSize(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()))
            << encoded;
    }
}

}  // namespace
}  // namespace Kestrova
