#pragma once
// Feature-vector slots as Python floats and back, bit for bit. A compressed slot holds two
// 16-bit values whose pattern may form a signalling NaN, which the processor's float/double
// conversions quiet (changing the upper value); these conversions move a NaN's sign and
// payload unchanged instead.
#include <vector>

#include <pybind11/pybind11.h>

namespace Kestrova::Python {

namespace py = pybind11;

double slotToDouble(float slot);
// A double NaN whose payload lies below float precision becomes a quiet float NaN.
float slotFromDouble(double value);

py::list slotsToList(const std::vector<float>& slots);
// Any sequence of numbers but a string; anything else raises TypeError (thrown as
// py::error_already_set).
std::vector<float> slotsFromSequence(const py::handle& sequence);

}  // namespace Kestrova::Python
