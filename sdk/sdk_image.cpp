// Setting the current image from pixels, files and encoded buffers.
#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/sdk.h"
#include "sdk/sdk_impl.h"

namespace Kestrova {
namespace {

// Rows of a 4:2:0 buffer: the luma rows plus half as many chroma rows.
int yuv420Rows(uint16_t height)
{
    return static_cast<int>(1.5 * static_cast<double>(height));
}

// Leading bytes of the encodings the image calls promise: JPEG, PNG, BMP and TIFF (both
// byte orders, classic and big). The imaging library picks its decoder by these same bytes, so
// nothing else (DICOM, for one, whose decoder can end the process) reaches a decoder.
constexpr std::array<std::string_view, 7> kImageSignatures{{
    {"\xFF\xD8\xFF", 3},
    {"\x89PNG\r\n\x1A\n", 8},
    {"BM", 2},
    {"II*\0", 4},
    {"MM\0*", 4},
    {"II+\0", 4},
    {"MM\0+", 4},
}};
constexpr std::size_t kLongestSignature = 8;

bool hasImageSignature(std::string_view leading)
{
    return std::any_of(kImageSignatures.begin(), kImageSignatures.end(), [leading](std::string_view signature) {
        return leading.substr(0, signature.size()) == signature;
    });
}

// The first bytes of the file, fewer when it is shorter or cannot be read.
std::string leadingFileBytes(const std::string& path)
{
    std::string leading(kLongestSignature, '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(leading.data(), static_cast<std::streamsize>(leading.size()));
    leading.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return leading;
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
    if (!hasImageSignature(leadingFileBytes(image_filepath))) {
        return ErrorCode::FILE_READ_FAIL;
    }
    const cv::Mat decoded = cv::imread(image_filepath, cv::IMREAD_COLOR);
    if (decoded.empty()) {
        return ErrorCode::FILE_READ_FAIL;
    }
    cv::cvtColor(decoded, m_impl->m_image, cv::COLOR_BGR2RGB);
    return ErrorCode::NO_ERROR;
}

ErrorCode SDK::setImage(const std::vector<uint8_t>& encoded_image_buffer)
{
    if (encoded_image_buffer.empty()) {
        m_impl->m_logger->error("The provided encoded image buffer is empty!");
        return ErrorCode::FAILED;
    }
    const std::string_view leading(reinterpret_cast<const char*>(encoded_image_buffer.data()),
                                   std::min(encoded_image_buffer.size(), kLongestSignature));
    if (!hasImageSignature(leading)) {
        return ErrorCode::FAILED;
    }
    const cv::Mat decoded = cv::imdecode(encoded_image_buffer, cv::IMREAD_COLOR);
    if (decoded.empty()) {
        return ErrorCode::FAILED;
    }
    cv::cvtColor(decoded, m_impl->m_image, cv::COLOR_BGR2RGB);
    return ErrorCode::NO_ERROR;
}

ImageProperties SDK::getImageProperties()
{
    if (m_impl->m_image.data == nullptr) {
        const char* message = "Error, must set image before calling SDK::getImageProperties";
        m_impl->m_logger->error(message);
        throw std::runtime_error(message);
    }
    ImageProperties properties;
    properties.width = static_cast<uint32_t>(m_impl->m_image.cols);
    properties.height = static_cast<uint32_t>(m_impl->m_image.rows);
    properties.channels = static_cast<uint32_t>(m_impl->m_image.channels());
    properties.is_GPU_image = false;
    return properties;
}

}  // namespace Kestrova
