#pragma once
#include <string>

#include <opencv2/core.hpp>
#include <spdlog/logger.h>

namespace Kestrova {

// Throws std::invalid_argument (logged) for a path holding a NUL character.
void requireJpegFilePath(const std::string& path, const std::string& what, spdlog::logger& logger);

// Writes a B-G-R image as a JPEG file. The caller expects the file, so a failed write is
// logged and thrown ("Unable to write the <what> to <path>") rather than passed over; a path
// holding a NUL character is refused first, as by requireJpegFilePath.
void writeJpegFile(const std::string& path, const cv::Mat& bgr, const std::string& what, spdlog::logger& logger);

}  // namespace Kestrova
