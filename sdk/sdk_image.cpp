// Setting the current image from pixels, files and encoded buffers.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/image_header.h"
#include "sdk/rgb_in_place.h"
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

// A JPEG, PNG, BMP or TIFF image decoded into B-G-R pixels; empty for any other encoding
// (some decoders of the imaging library can end the process), for an image larger than
// kMaxImagePixels (logged), and for data the decoder refuses.
cv::Mat decodeImage(const std::vector<uint8_t>& encoded, spdlog::logger& logger)
{
    const std::optional<EncodedImageSize> size = readEncodedImageSize(encoded.data(), encoded.size());
    if (!size || size->width == 0 || size->height == 0) {
        return {};
    }
    if (size->width > kMaxImagePixels / size->height) {
        logger.error("The image is {} x {} pixels, more than the {} pixels an image may have", size->width,
                     size->height, kMaxImagePixels);
        return {};
    }
    try {
        return cv::imdecode(encoded, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};  // the decoder's own refusal (its size limits among them): an undecodable image
    }
}

// A decoded image becomes the current one, its colours turned where it lies; an empty one
// (nothing decoded) leaves the current image as it was.
bool makeCurrent(cv::Mat decoded, cv::Mat& current)
{
    if (decoded.empty()) {
        return false;
    }
    convertBgrToRgbInPlace(decoded);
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
    cv::Mat converted;
    switch (color_code) {
    case ColorCode::bgr:
        cv::cvtColor(cv::Mat(height, width, CV_8UC3, pixels), converted, cv::COLOR_BGR2RGB);
        break;
    case ColorCode::rgb:
        converted = cv::Mat(height, width, CV_8UC3, pixels).clone();
        break;
    case ColorCode::bgra:
        cv::cvtColor(cv::Mat(height, width, CV_8UC4, pixels), converted, cv::COLOR_BGRA2RGB);
        break;
    case ColorCode::rgba:
        cv::cvtColor(cv::Mat(height, width, CV_8UC4, pixels), converted, cv::COLOR_RGBA2RGB);
        break;
    case ColorCode::gray:
        cv::cvtColor(cv::Mat(height, width, CV_8UC1, pixels), converted, cv::COLOR_GRAY2RGB);
        break;
    case ColorCode::yuv_i420:
        cv::cvtColor(cv::Mat(yuv420Rows(height), width, CV_8UC1, pixels), converted, cv::COLOR_YUV2RGB_I420);
        break;
    case ColorCode::yuv_nv12:
        cv::cvtColor(cv::Mat(yuv420Rows(height), width, CV_8UC1, pixels), converted, cv::COLOR_YUV2RGB_NV12);
        break;
    default:
        return ErrorCode::UNSUPPORTED_IMAGE_FORMAT;
    }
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
    std::vector<uint8_t> encoded;
    if (imageEncodingOf(leading.data(), leadingSize) == ImageEncoding::unknown || !file.readAll(encoded)) {
        return ErrorCode::FILE_READ_FAIL;
    }
    return makeCurrent(decodeImage(encoded, *m_impl->m_logger), m_impl->m_image) ? ErrorCode::NO_ERROR
                                                                                  : ErrorCode::FILE_READ_FAIL;
}

ErrorCode SDK::setImage(const std::vector<uint8_t>& encoded_image_buffer)
{
    if (encoded_image_buffer.empty()) {
        m_impl->m_logger->error("The provided encoded image buffer is empty!");
        return ErrorCode::FAILED;
    }
    return makeCurrent(decodeImage(encoded_image_buffer, *m_impl->m_logger), m_impl->m_image) ? ErrorCode::NO_ERROR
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
