#include "python/constructed_casters.h"

#include <string>

namespace Kestrova::Python {

void refuseUnconstructed(pybind11::handle object)
{
    namespace detail = pybind11::detail;
    if (!object || detail::get_type_info(Py_TYPE(object.ptr())) == nullptr) {
        return;  // not an instance of a bound class
    }
    auto* instance = reinterpret_cast<detail::instance*>(object.ptr());
    // An owned instance always has its holder once its value exists; one that refers to
    // another object's field (owned false) never has one.
    if (!instance->owned) {
        return;
    }
    for (const detail::value_and_holder& part : detail::values_and_holders(instance)) {
        if (!part.holder_constructed()) {
            throw pybind11::type_error(std::string(Py_TYPE(object.ptr())->tp_name) +
                                       " object was never initialised: create it by calling the class");
        }
    }
}

}  // namespace Kestrova::Python
