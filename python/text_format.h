#pragma once
// Helpers for the records' text forms: numbers as printf's "%f" prints them, and stored
// text as Python str.
#include <string>

#include <pybind11/pybind11.h>

namespace Kestrova::Python {

std::string formatFixed(float value);

// Text the stores keep as bytes (collection names, identities, UUIDs, model names), decoded
// as UTF-8 with the 'surrogateescape' error handler: bytes that are not UTF-8 become lone
// surrogates, so one odd record never makes a call raise, and
// text.encode("utf-8", "surrogateescape") gives the stored bytes back.
pybind11::str storedText(const std::string& bytes);

}  // namespace Kestrova::Python
