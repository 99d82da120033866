#pragma once
// One registration function per area; kv_sdk.cpp calls them in the module's fixed order.
#include <array>
#include <string>

#include <pybind11/pybind11.h>

#include "python/constructed_casters.h"
#include "sdk/sdk.h"

namespace Kestrova::Python {

namespace py = pybind11;

// The 21 object class names in label order, built when the module is loaded.
const std::array<std::string, kObjectLabelCount>& objectLabels();

void bind_enums(py::module_& m);
// Value classes, in registration order: result records, then templates and options
// interleaved as the Python API lists them.
void bind_result_records(py::module_& m);     // Landmark, ImageProperties, Point, BlinkState, BoundingBox
void bind_initialize_module(py::module_& m);  // InitializeModule
void bind_faceprint(py::module_& m);          // Faceprint
void bind_face_box(py::module_& m);           // FaceBoxAndLandmarks
void bind_template_records(py::module_& m);   // ModelOptions, Candidate, CollectionMetadata
void bind_options(py::module_& m);            // EncryptDatabase, EnableGPU, ConfigurationOptions
void bind_object_tracker(py::module_& m);     // ObjectTracker

using SdkClass = py::class_<SDK>;
SdkClass bind_sdk_class(py::module_& m);
void bind_sdk_methods(SdkClass& sdk);
// Last: every pickle protocol for every class registered above.
void bind_pickle_protocols(py::module_& m);

}  // namespace Kestrova::Python
