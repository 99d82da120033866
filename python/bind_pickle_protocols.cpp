// Pickle protocols 0 and 1 for every class of the module. Python reduces an object for
// those protocols by calling its base type's constructor from C, which for a pybind11 class
// throws through C code and ends the process. The protocol 2 reduction serves every protocol
// instead: a class with a pickled form round-trips, any other raises TypeError.
#include <algorithm>

#include "python/bindings.h"

namespace Kestrova::Python {
namespace {

constexpr int kFirstNewObjectProtocol = 2;

py::object reduceEx(py::handle self, int protocol)
{
    const py::object objectReduceEx = py::module_::import("builtins").attr("object").attr("__reduce_ex__");
    return objectReduceEx(self, std::max(protocol, kFirstNewObjectProtocol));
}

}  // namespace

void bind_pickle_protocols(py::module_& m)
{
    for (const auto item : m.attr("__dict__").cast<py::dict>()) {
        const py::handle value = item.second;
        if (!PyType_Check(value.ptr()) ||
            py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) == nullptr) {
            continue;
        }
        py::setattr(value, "__reduce_ex__",
                    py::cpp_function(&reduceEx, py::name("__reduce_ex__"), py::is_method(value),
                                     py::arg("protocol")));
    }
}

}  // namespace Kestrova::Python
