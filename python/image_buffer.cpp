#include "python/image_buffer.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Kestrova::Python {
namespace {

// Rows, columns and channels of a packed buffer; all 0 for codes set_image refuses.
struct PlaneShape {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::size_t channels = 0;
};

PlaneShape packedShape(uint32_t width, uint32_t height, ColorCode color_code)
{
    switch (color_code) {
    case ColorCode::bgr:
    case ColorCode::rgb: return {height, width, 3};
    case ColorCode::bgra:
    case ColorCode::rgba: return {height, width, 4};
    case ColorCode::gray: return {height, width, 1};
    case ColorCode::yuv_i420:
    case ColorCode::yuv_nv12:
        // One plane: the luma rows, then half as many chroma rows.
        return {static_cast<std::size_t>(1.5 * static_cast<double>(height)), width, 1};
    }
    return {};
}

// As Python prints a shape tuple.
std::string shapeText(const std::vector<std::size_t>& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

// Throws ValueError when a 3-D `array` (2-D for a single plane) is not shaped as `expected`;
// `layout` completes "width w, height h and <layout>" and `channelsTerm` names a channel
// count that disagrees.
void requireShape(const ByteArray& array, uint32_t width, uint32_t height, const PlaneShape& expected,
                  const std::string& layout, const char* channelsTerm, const char* what)
{
    const bool singlePlane = expected.channels == 1;
    const auto rank = static_cast<std::size_t>(array.ndim());
    // An empty image (zero width or height) is the call's own error to report.
    if (width == 0 || height == 0 || expected.channels == 0 || !(rank == 3 || (rank == 2 && singlePlane))) {
        return;
    }
    std::vector<std::size_t> actual(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        actual[i] = static_cast<std::size_t>(array.shape(static_cast<py::ssize_t>(i)));
    }
    std::vector<std::size_t> wanted = {expected.rows, expected.columns};
    if (rank == 3) {
        wanted.push_back(expected.channels);
    }
    std::vector<std::string> disagreeing;
    if (actual[0] != wanted[0]) {
        disagreeing.emplace_back("height");
    }
    if (actual[1] != wanted[1]) {
        disagreeing.emplace_back("width");
    }
    if (rank == 3 && actual[2] != wanted[2]) {
        disagreeing.emplace_back(channelsTerm);
    }
    if (disagreeing.empty()) {
        return;
    }
    std::string which = disagreeing.front();
    for (std::size_t i = 1; i < disagreeing.size(); ++i) {
        which += (i + 1 == disagreeing.size() ? " and " : ", ") + disagreeing[i];
    }
    throw std::invalid_argument(std::string(what) + " has shape " + shapeText(actual) + ", but width " +
                                std::to_string(width) + ", height " + std::to_string(height) + " and " + layout +
                                " describe " + shapeText(wanted) + ": the " + which +
                                (disagreeing.size() == 1 ? " disagrees" : " disagree"));
}

}  // namespace

std::size_t requiredImageBytes(uint32_t width, uint32_t height, ColorCode color_code)
{
    const PlaneShape shape = packedShape(width, height, color_code);
    return shape.rows * shape.columns * shape.channels;
}

void requireArrayBytes(const ByteArray& array, std::size_t needed, const char* what)
{
    const auto available = static_cast<std::size_t>(array.size());
    if (available < needed) {
        throw std::invalid_argument(std::string(what) + " holds " + std::to_string(available) + " bytes, but " +
                                    std::to_string(needed) + " are needed");
    }
}

void requireArrayShape(const ByteArray& array, uint32_t width, uint32_t height, ColorCode color_code,
                       const char* what)
{
    const auto codeName = py::cast(color_code).attr("name").cast<std::string>();
    requireShape(array, width, height, packedShape(width, height, color_code), "color code " + codeName, "color code",
                 what);
}

void requireRgbArrayShape(const ByteArray& array, uint32_t width, uint32_t height, const char* what)
{
    requireShape(array, width, height, packedShape(width, height, ColorCode::rgb), "3 channels", "channels", what);
}

}  // namespace Kestrova::Python
