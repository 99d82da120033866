#include "sdk/jpeg_file.h"

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace Kestrova {

void requireJpegFilePath(const std::string& path, const std::string& what, spdlog::logger& logger)
{
    // The encoder takes a C string and would write to the path cut at its first NUL.
    if (path.find('\0') != std::string::npos) {
        const std::string message = "Unable to write the " + what + ": its file path contains a NUL character";
        logger.error(message);
        throw std::invalid_argument(message);
    }
}

void writeJpegFile(const std::string& path, const cv::Mat& bgr, const std::string& what, spdlog::logger& logger)
{
    requireJpegFilePath(path, what, logger);
    bool written = false;
    try {
        written = cv::imwrite(path, bgr);
    } catch (const cv::Exception&) {
        written = false;  // reported below like any other failed write
    }
    if (!written) {
        const std::string message = "Unable to write the " + what + " to " + path;
        logger.error(message);
        throw std::runtime_error(message);
    }
}

}  // namespace Kestrova
