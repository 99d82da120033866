// Image sizes and sample fields read from headers, checked against the imaging library's own
// encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "sdk/image/header_bytes.h"
#include "sdk/image/image_header.h"
#include "sdk/image/netpbm.h"
#include "sdk/image/tiff_directory.h"

namespace Kestrova {
namespace {

struct EncodedCase {
    const char* extension;
    int width;
    int height;
    int channels;
    int depth = CV_8U;  // the float formats take CV_32F
    int webpQuality = 101;  // above 100: lossless; otherwise lossy, with its own chunk layout
};

std::vector<uint8_t> encode(const EncodedCase& c)
{
    // cv::Mat takes rows before columns, so height comes first. The fill of 0.35 × 255 = 89.25 is
    // saturated to 89 for the 8-bit types and kept as is for CV_32F.
    const cv::Mat image(c.height, c.width, CV_MAKETYPE(c.depth, c.channels), cv::Scalar::all(0.35 * 255));
    // Only WebP gets a parameter: the quality that picks its coding. Every other format is written
    // with its encoder's defaults.
    const std::vector<int> params = std::string(c.extension) == ".webp"
                                        ? std::vector<int>{cv::IMWRITE_WEBP_QUALITY, c.webpQuality}
                                        : std::vector<int>{};
    std::vector<uint8_t> encoded;
    // This is EXPECT rather than ASSERT because gtest's fatal assertions need a function returning
    // void. A failed encoding is reported here, and the caller still receives whatever the vector
    // holds.
    EXPECT_TRUE(cv::imencode(c.extension, image, encoded, params)) << c.extension;
    return encoded;
}

class EncodedImageSizeTest : public ::testing::TestWithParam<EncodedCase> {
};

TEST_P(EncodedImageSizeTest, MatchesTheEncodedImage)
{
    const EncodedCase c = GetParam();
    const std::vector<uint8_t> encoded = encode(c);
    // The whole encoding must give a size, and exactly the one the image was made with. The
    // expected sides are cast to uint64_t to compare against the reader's fields.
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
    // Tries every prefix from 0 bytes up to 399, or up to one byte short of the whole file if it
    // is shorter. The full encoding is left to the test above, and the cap bounds the number of
    // copies for large encodings.
    for (std::size_t length = 0; length < std::min<std::size_t>(encoded.size(), 400); ++length) {
        // Each prefix gets its own allocation of exactly that length, so a read one byte past it
        // falls outside the buffer, where the sanitizer sees it. With length 0 the pointer may be
        // null.
        const std::vector<uint8_t> prefix(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(length));
        const auto size = readEncodedImageSize(prefix.data(), prefix.size());
        if (size) {
            EXPECT_EQ(size->width, static_cast<uint64_t>(c.width)) << c.extension << " cut at " << length;
            EXPECT_EQ(size->height, static_cast<uint64_t>(c.height)) << c.extension << " cut at " << length;
        }
    }
}

// Width and height differ in every case, so a swapped pair is caught. The 70000-wide PNG and
// 66000-wide TIFF need more than 16 bits for a side, and the three WebP cases reach the three
// chunk layouts named beside them.
INSTANTIATE_TEST_SUITE_P(Formats, EncodedImageSizeTest,
                         ::testing::Values(EncodedCase{".jpg", 641, 479, 3}, EncodedCase{".jpg", 17, 3000, 1},
                                           EncodedCase{".png", 70000, 1, 3}, EncodedCase{".png", 33, 21, 4},
                                           EncodedCase{".bmp", 35, 23, 3}, EncodedCase{".bmp", 8, 300, 1},
                                           EncodedCase{".tiff", 300, 7, 3}, EncodedCase{".tiff", 66000, 2, 1},
                                           EncodedCase{".webp", 16383, 3, 3},                   // VP8L
                                           EncodedCase{".webp", 301, 77, 3, CV_8U, 80},         // VP8
                                           EncodedCase{".webp", 77, 301, 4, CV_8U, 80},         // VP8X
                                           EncodedCase{".ppm", 1234, 5, 3}, EncodedCase{".pgm", 5, 1234, 1},
                                           EncodedCase{".pbm", 77, 13, 1}, EncodedCase{".pam", 33, 44, 3},
                                           EncodedCase{".pfm", 41, 19, 3, CV_32F}, EncodedCase{".ras", 70, 9, 3},
                                           EncodedCase{".hdr", 23, 61, 3, CV_32F},
                                           EncodedCase{".exr", 59, 31, 3, CV_32F}, EncodedCase{".jp2", 130, 97, 3}));

TEST(EncodedImageSize, BareJpeg2000CodestreamAndOffsetImageArea)
{
    // The codestream of a JP2 file on its own, then with its image area moved off the origin.
    std::vector<uint8_t> file;
    // cv::Mat(97, 130) is 97 rows by 130 columns, so the codestream states 130 by 97.
    ASSERT_TRUE(cv::imencode(".jp2", cv::Mat(97, 130, CV_8UC3, cv::Scalar::all(90)), file));
    const uint8_t start[] = {0xFF, 0x4F, 0xFF, 0x51};
    // std::search finds the first place those four bytes appear, which the test takes as the
    // codestream start. Everything from there to the end of the file is kept.
    const auto at = std::search(file.begin(), file.end(), std::begin(start), std::end(start));
    ASSERT_NE(at, file.end());
    std::vector<uint8_t> codestream(at, file.end());
    auto size = readEncodedImageSize(codestream.data(), codestream.size());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 130u);
    EXPECT_EQ(size->height, 97u);
    const uint8_t offsets[] = {0, 0, 0, 30, 0, 0, 0, 7};  // XOsiz, YOsiz
    // Overwrites bytes 16 to 23 of the codestream with the big-endian offsets 30 and 7. The
    // reported sides are then the stated sides less the offsets: 130 − 30 = 100 and 97 − 7 = 90.
    std::copy(std::begin(offsets), std::end(offsets), codestream.begin() + 16);
    size = readEncodedImageSize(codestream.data(), codestream.size());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 100u);
    EXPECT_EQ(size->height, 90u);
}

TEST(EncodedImageSize, TextHeadersAsTheDecodersReadThem)
{
    // Each header checks one rule of the text formats: a comment and tabs or carriage returns
    // between P5 tokens, and a commented-out HEIGHT line and padding spaces in PAM. It also checks
    // a negative scale line in PFM, Radiance's resolution line giving height before width, and
    // 2147483647 as a side that is still accepted.
    const std::array<std::pair<std::string, EncodedImageSize>, 5> headers = {{
        {"P5 # a comment\n#another\r 640\t480 255\n", {640, 480}},
        {"P7\nWIDTH 64\n# HEIGHT 9\nDEPTH 3\nHEIGHT  48 \nENDHDR\n", {64, 48}},
        {"Pf\n12 34\n-1\n", {12, 34}},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20 +X 30\n", {30, 20}},
        {"P3\n2147483647 1\n", {2147483647, 1}},
    }};
    for (const auto& [header, expected] : headers) {
        const auto size = readEncodedImageSize(reinterpret_cast<const uint8_t*>(header.data()), header.size());
        ASSERT_TRUE(size.has_value()) << header;
        EXPECT_EQ(size->width, expected.width) << header;
        EXPECT_EQ(size->height, expected.height) << header;
    }
}

TEST(EncodedImageSize, OtherEncodingsAndDamagedHeadersGiveNone)
{
    // The first three are encodings the reader does not size at all; the rest are damaged or
    // refused headers of formats it does size. Each must give no size rather than a guess. The P6
    // case with 2147483648 bounds the largest side from above, against 2147483647 being accepted
    // earlier.
    const std::array<std::string, 13> others = {
        std::string("GIF89a\x01\0\x01\0", 10),
        std::string("NITF02.10") + std::string(400, '0'),  // read through GDAL, sized by it
        std::string(128, '\0') + "DICM" + std::string(64, '\0'),
        std::string("BM"),
        std::string("\xFF\xD8\xFF\xDA\0\x02", 6),  // a scan before any frame header
        std::string("II\x2A\0\xFF\xFF\xFF\x7F", 8),    // a directory beyond the end
        std::string("P6\n1 x\n255\n"),                   // not a number
        std::string("P6\n1 2147483648\n255\n"),          // past a signed 32-bit side
        std::string("P7\nWIDTH 4\nWIDTH 4\nHEIGHT 4\nENDHDR\n"),  // a side given twice
        std::string("#?RADIANCE\n\n+Y 20 +X 30\n"),      // an orientation the decoder refuses
        std::string("RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0\0\0\0\0\0", 32),  // no VP8 start code
        std::string("\0\0\0\x0cjP  \r\n\x87\n\0\0\0\x01jp2h", 20),  // a box cut in its length
        std::string("v/1\x01\x02\0\0\0dataWindow\0box2i\0\x10\0\0\0", 34),  // a window cut short
    };
    for (const std::string& encoded : others) {
        // Streaming the bytes into the failure message shows which input was wrongly given a size.
        EXPECT_FALSE(readEncodedImageSize(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()))
            << encoded;
    }
}

TEST(NetpbmMaxval, ReadFromEveryHeaderThatStatesIt)
{
    // A maxval comes only from the header field that states it, and values above one byte, such as
    // 4095 and 65535, are kept whole. In PAM, MAXVAL is found wherever it stands among the other
    // fields, even before WIDTH.
    const std::array<std::pair<std::string, std::optional<uint64_t>>, 8> headers = {{
        {"P5 # a comment\n640 480\n# another\n4095\n", 4095},
        {"P3\n2 1\n100\n", 100},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 65535},
        {"P7\nMAXVAL 1\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nENDHDR\n", 1},
        {"P4\n8 1\n", std::nullopt},                                         // bits: no maximum
        {"P6\n2 1\n", std::nullopt},                                         // cut before it
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nENDHDR\n", std::nullopt},          // not stated
        {"P7\nMAXVAL 255\nMAXVAL 255\nWIDTH 2\nHEIGHT 1\nENDHDR\n", std::nullopt},  // stated twice
    }};
    for (const auto& [header, expected] : headers) {
        const HeaderBytes bytes(reinterpret_cast<const uint8_t*>(header.data()), header.size(), true);
        EXPECT_EQ(netpbmMaxval(bytes), expected) << header;
    }
}

TEST(TiffTagValue, ValuesInTheEntryAndBeyondIt)
{
    // Four 16-bit BitsPerSample values do not fit an entry and lie at its offset.
    std::vector<uint8_t> file;
    // Five columns by three rows with four 8-bit channels, so the file states width 5, four
    // samples per pixel and eight bits per sample.
    ASSERT_TRUE(cv::imencode(".tiff", cv::Mat(3, 5, CV_8UC4, cv::Scalar::all(9)), file));
    // These are the standard TIFF tag codes for BitsPerSample and SamplesPerPixel, which the
    // header does not name.
    constexpr uint64_t kBitsPerSample = 258;
    constexpr uint64_t kSamplesPerPixel = 277;
    EXPECT_EQ(tiffTagValue(file.data(), file.size(), kTiffImageWidth), uint64_t{5});
    // The value here is read from the offset the entry points to, not from the entry itself.
    EXPECT_EQ(tiffTagValue(file.data(), file.size(), kBitsPerSample), uint64_t{8});
    EXPECT_EQ(tiffTagValue(file.data(), file.size(), kSamplesPerPixel), uint64_t{4});
    // This file yields no ExtraSamples value, and the lookup reports that as nullopt rather than
    // as zero.
    EXPECT_EQ(tiffTagValue(file.data(), file.size(), kTiffExtraSamples), std::nullopt);
}

}  // namespace
}  // namespace Kestrova
