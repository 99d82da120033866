// The module kvsdk. pybind11's entry point refuses an interpreter other than the one the
// module was built for, and turns any failure below into ImportError.
#include "python/bindings.h"

#include "vision/object_detector.h"

namespace Kestrova::Python {
namespace {

std::array<std::string, kObjectLabelCount> buildObjectLabels()
{
    std::array<std::string, kObjectLabelCount> names;
    for (int value = 0; value < kObjectLabelCount; ++value) {
        names[static_cast<std::size_t>(value)] = ObjectDetector::getLabelAsString(static_cast<ObjectLabel>(value));
    }
    return names;
}

const std::array<std::string, kObjectLabelCount> kObjectLabels = buildObjectLabels();

}  // namespace

const std::array<std::string, kObjectLabelCount>& objectLabels()
{
    return kObjectLabels;
}

}  // namespace Kestrova::Python

PYBIND11_MODULE(kvsdk, m)
{
    using namespace Kestrova::Python;
    bind_enums(m);
    bind_result_records(m);
    bind_initialize_module(m);
    bind_faceprint(m);
    bind_face_box(m);
    bind_template_records(m);
    bind_options(m);
    bind_object_tracker(m);
    auto sdk = bind_sdk_class(m);
    bind_sdk_methods(sdk);
    bind_pickle_protocols(m);
}
