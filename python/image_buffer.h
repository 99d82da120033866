#pragma once
// Checks that a caller's pixel array holds the bytes a call is about to read, and that an
// array with a shape describes the image the call was told about.
#include <cstddef>
#include <cstdint>

#include <pybind11/numpy.h>

#include "types/enums.h"

namespace Kestrova::Python {

namespace py = pybind11;

// A C-contiguous uint8 view: uint8 C-contiguous arrays pass unchanged, others are cast.
using ByteArray = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// Bytes a packed buffer of this size and colour code occupies; 0 for codes set_image refuses.
std::size_t requiredImageBytes(uint32_t width, uint32_t height, ColorCode color_code);

// Throws ValueError naming `what` when `array` holds fewer than `needed` bytes.
void requireArrayBytes(const ByteArray& array, std::size_t needed, const char* what);

// Throws ValueError naming `what` and the disagreeing sizes when a 3-D `array` (or a 2-D one
// for the single-plane codes gray and YUV) is not `height` rows of `width` pixels of
// `color_code`. Arrays of other ranks are packed buffers and pass unchecked, as does an empty
// description (zero width or height).
void requireArrayShape(const ByteArray& array, uint32_t width, uint32_t height, ColorCode color_code,
                       const char* what);

// The same for a face chip: height rows of width R-G-B pixels.
void requireRgbArrayShape(const ByteArray& array, uint32_t width, uint32_t height, const char* what);

}  // namespace Kestrova::Python
