// Setting the current image from pixels, files and encoded buffers.
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/image/decode_plan.h"
#include "sdk/image/decoded_to_rgb.h"
#include "sdk/image/image_header.h"
#include "sdk/image/private_image_file.h"
#include "sdk/opencv_threads.h"
#include "sdk/sdk.h"
#include "sdk/sdk_impl.h"
#include "util/regular_file.h"

namespace Kestrova {
namespace {

// Rows of a 4:2:0 buffer: the luma rows plus half as many chroma rows.
int yuv420Rows(uint16_t height)
{
    return static_cast<int>(1.5 * static_cast<double>(height));
}

// How the pixels of a colour code lie in memory and turn into R-G-B.
constexpr int kCopyOnly = -1;  // already R-G-B
struct PixelLayout {
    int rows;
    int type;
    int conversion;  // a cv::COLOR_* code, or kCopyOnly
};

std::optional<PixelLayout> pixelLayoutOf(ColorCode color_code, uint16_t height)
{
    switch (color_code) {
    case ColorCode::bgr:
        return PixelLayout{height, CV_8UC3, cv::COLOR_BGR2RGB};
    case ColorCode::rgb:
        return PixelLayout{height, CV_8UC3, kCopyOnly};
    case ColorCode::bgra:
        return PixelLayout{height, CV_8UC4, cv::COLOR_BGRA2RGB};
    case ColorCode::rgba:
        return PixelLayout{height, CV_8UC4, cv::COLOR_RGBA2RGB};
    case ColorCode::gray:
        return PixelLayout{height, CV_8UC1, cv::COLOR_GRAY2RGB};
    case ColorCode::yuv_i420:
        return PixelLayout{yuv420Rows(height), CV_8UC1, cv::COLOR_YUV2RGB_I420};
    case ColorCode::yuv_nv12:
        return PixelLayout{yuv420Rows(height), CV_8UC1, cv::COLOR_YUV2RGB_NV12};
    default:
        return std::nullopt;
    }
}

// Why images of this encoding are not decoded; empty when they are.
std::string encodingRefusal(ImageEncoding encoding)
{
    switch (encoding) {
    case ImageEncoding::unknown:
        return "The image's first bytes match no encoding the imaging library decodes";
    case ImageEncoding::dicom:
        return "DICOM images are not decoded: the imaging library's DICOM reader ends the process on some "
               "damaged files";
    default:
        return std::string();
    }
}

// Whether an image of this size (height not 0) is past kMaxImagePixels; logged when it is.
bool tooManyPixels(uint64_t width, uint64_t height, spdlog::logger& logger)
{
    if (width > kMaxImagePixels / height) {
        logger.error("The image is {} x {} pixels, more than the {} pixels an image may have", width, height,
                     kMaxImagePixels);
        return true;
    }
    return false;
}

// Whether the encoding is TIFF, in either of its forms.
bool isTiff(ImageEncoding encoding)
{
    return encoding == ImageEncoding::tiff || encoding == ImageEncoding::bigTiff;
}

// An encoded image: its bytes and, when they were read from the caller's file, that file.
struct EncodedImage {
    const std::vector<uint8_t>& bytes;
    int fileDescriptor;  // open on the caller's file; -1 for an encoded buffer
    const std::string& filePath;
};

// The pixels as the imaging library decodes them in the plan's read mode; in colour mostly
// 8-bit B-G-R, turned by the EXIF orientation. Its TIFF reader refuses samples wider than 16
// bits (floats) in colour, so such a TIFF is read as it is stored instead. A decoder that reads
// only files gets the caller's file, or a private copy of the buffer that is gone when this
// returns or throws; empty, with the reason logged, when no copy could be made.
cv::Mat decodePixels(const EncodedImage& encoded, ImageEncoding encoding, const DecodePlan& plan,
                     spdlog::logger& logger)
{
    if (plan.fromFile) {
        if (encoded.fileDescriptor >= 0) {
            // The file whose bytes were checked, whatever has since taken its path; the path
            // itself where /proc is not mounted.
            const std::string reopened = openedFilePath(encoded.fileDescriptor);
            return cv::imread(reopened.empty() ? encoded.filePath : reopened, plan.readMode);
        }
        const PrivateImageFile copy(encoded.bytes);
        if (copy.path().empty()) {
            logger.error("The {} image could not be decoded: its decoder reads only files, and no private file "
                         "could hold it ({})",
                         imageEncodingName(encoding), std::strerror(copy.error()));
            return {};
        }
        return cv::imread(copy.path(), plan.readMode);
    }
    cv::Mat decoded = cv::imdecode(encoded.bytes, plan.readMode);
    if (decoded.empty() && isTiff(encoding) && plan.readMode != cv::IMREAD_UNCHANGED) {
        decoded = cv::imdecode(encoded.bytes, cv::IMREAD_UNCHANGED);
    }
    return decoded;
}

// An image in any encoding the imaging library decodes (DICOM aside), in the form of the
// current image; empty otherwise, with the reason logged. Where the header states the size it
// must lie within kMaxImagePixels before anything is decoded; elsewhere the library's own
// pixel limit bounds the decoder, and the decoded image must lie within kMaxImagePixels.
cv::Mat decodeImage(const EncodedImage& source, spdlog::logger& logger)
{
    const std::vector<uint8_t>& encoded = source.bytes;
    const ImageEncoding encoding = imageEncodingOf(encoded.data(), encoded.size());
    const std::string refusal = encodingRefusal(encoding);
    if (!refusal.empty()) {
        logger.error(refusal);
        return {};
    }
    const char* const name = imageEncodingName(encoding);
    if (hasReadableSize(encoding)) {
        const std::optional<EncodedImageSize> size = readEncodedImageSize(encoded.data(), encoded.size());
        if (!size) {
            logger.error("The {} image's header is too short or damaged to state its size", name);
            return {};
        }
        if (size->width == 0 || size->height == 0) {
            logger.error("The {} image is {} x {} pixels: it has none", name, size->width, size->height);
            return {};
        }
        if (tooManyPixels(size->width, size->height, logger)) {
            return {};
        }
    }
    const DecodePlan plan = decodePlanOf(encoding, encoded.data(), encoded.size());
    if (!plan.refusal.empty()) {
        logger.error(plan.refusal);
        return {};
    }
    cv::Mat image;
    try {
        image = decodePixels(source, encoding, plan, logger);
        if (image.empty()) {
            logger.error("The {} image could not be decoded", name);
            return {};
        }
        if (tooManyPixels(static_cast<uint64_t>(image.cols), static_cast<uint64_t>(image.rows), logger)) {
            return {};
        }
        const int channels = image.channels();
        bool converted = false;
        runOnOpenCvThreads(image.total(), [&] { converted = convertDecodedToRgb(image, plan.layout); });
        if (!converted) {
            logger.error("The {} image has {} channels; grey (1), grey with alpha (2), colour (3) and colour with "
                         "alpha (4) are read",
                         name, channels);
            return {};
        }
    } catch (const cv::Exception& error) {
        // The decoder's own refusal, its size limits among them, or no memory to convert.
        logger.error("The {} image could not be decoded: {}", name, error.what());
        return {};
    }
    return image;
}

// A decoded image becomes the current one; an empty one (nothing decoded) leaves the current
// image as it was.
bool makeCurrent(cv::Mat decoded, cv::Mat& current)
{
    if (decoded.empty()) {
        return false;
    }
    current = std::move(decoded);
    return true;
}

}  // namespace

ErrorCode SDK::setImage(const uint8_t* data, uint16_t width, uint16_t height, ColorCode color_code, int /*stride*/)
{
    if (data == nullptr) {
        m_impl->m_logger->error("The provided image buffer is a nullptr!");
        return ErrorCode::FAILED;
    }
    // OpenCV's Mat header does not write through a const pointer; the buffer is only read.
    void* pixels = const_cast<uint8_t*>(data);
    const std::optional<PixelLayout> layout = pixelLayoutOf(color_code, height);
    if (!layout) {
        return ErrorCode::UNSUPPORTED_IMAGE_FORMAT;
    }
    // A copy (rgb) would take an image of no pixels where every conversion refuses one; the
    // current image stays.
    if (width == 0 || height == 0) {
        throw std::runtime_error("The raw image is " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels: width and height must be greater than zero");
    }
    const cv::Mat source(layout->rows, width, layout->type, pixels);
    cv::Mat converted;
    runOnOpenCvThreads(static_cast<std::size_t>(width) * height, [&] {
        if (layout->conversion == kCopyOnly) {
            converted = source.clone();
        } else {
            cv::cvtColor(source, converted, layout->conversion);
        }
    });
    m_impl->m_image = converted;
    return ErrorCode::NO_ERROR;
}

ErrorCode SDK::setImage(const std::string& image_filepath)
{
    // The C interfaces below would silently open the path cut at its first NUL.
    if (image_filepath.find('\0') != std::string::npos) {
        m_impl->m_logger->error("The image file path contains a NUL character");
        return ErrorCode::FILE_READ_FAIL;
    }
    // Read through a descriptor of our own: a FIFO or device at the path must not block the
    // call, and the bytes decoded are the bytes whose header was checked.
    const Util::RegularFile file(image_filepath);
    // The first bytes decide before the whole file is read: a large file of another kind is
    // refused without reading it.
    std::array<uint8_t, kImageSignatureBytes> leading{};
    const std::size_t leadingSize = file.readStart(leading.data(), leading.size());
    const std::string refusal = encodingRefusal(imageEncodingOf(leading.data(), leadingSize));
    if (file.isOpen() && !refusal.empty()) {
        m_impl->m_logger->error(refusal);
    }
    std::vector<uint8_t> encoded;
    if (!refusal.empty() || !file.readAll(encoded)) {
        return ErrorCode::FILE_READ_FAIL;
    }
    const EncodedImage image{encoded, file.descriptor(), image_filepath};
    return makeCurrent(decodeImage(image, *m_impl->m_logger), m_impl->m_image) ? ErrorCode::NO_ERROR
                                                                                : ErrorCode::FILE_READ_FAIL;
}

ErrorCode SDK::setImage(const std::vector<uint8_t>& encoded_image_buffer)
{
    if (encoded_image_buffer.empty()) {
        m_impl->m_logger->error("The provided encoded image buffer is empty!");
        return ErrorCode::FAILED;
    }
    const std::string noFile;
    const EncodedImage image{encoded_image_buffer, -1, noFile};
    return makeCurrent(decodeImage(image, *m_impl->m_logger), m_impl->m_image) ? ErrorCode::NO_ERROR
                                                                                : ErrorCode::FAILED;
}

ImageProperties SDK::getImageProperties()
{
    m_impl->requireImage("getImageProperties");
    ImageProperties properties;
    properties.width = static_cast<uint32_t>(m_impl->m_image.cols);
    properties.height = static_cast<uint32_t>(m_impl->m_image.rows);
    properties.channels = static_cast<uint32_t>(m_impl->m_image.channels());
    properties.is_GPU_image = false;
    return properties;
}

void SDK::Impl::requireImage(const char* operation) const
{
    if (m_image.empty()) {
        const std::string message = std::string("Error, must set image before calling SDK::") + operation;
        m_logger->error(message);
        throw std::runtime_error(message);
    }
}

}  // namespace Kestrova
