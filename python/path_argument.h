#pragma once
// Argument types with casters of their own:
// - PathArgument: a file path given as str, bytes or os.PathLike (pathlib.Path and the like).
//   pybind11's string caster would also take bytearray, which the Python API reserves for
//   encoded image buffers, and refuses os.PathLike.
// - ImagePathArgument: the file form of set_image; bytes are left to the encoded-buffer form,
//   since encoded file contents are far more often passed as bytes than a path is.
// - EncodedBuffer: the encoded-buffer form of set_image; bytes and every sequence of ints.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace Kestrova::Python {

struct PathArgument {
    std::string value;
};

struct ImagePathArgument : PathArgument {
};

struct EncodedBuffer {
    std::vector<uint8_t> bytes;
};

}  // namespace Kestrova::Python

namespace pybind11::detail {

// str, os.PathLike, and bytes where `kAcceptBytes`; never bytearray or other buffers.
template <typename Path, bool kAcceptBytes>
struct path_caster {
    PYBIND11_TYPE_CASTER(Path, const_name("str | os.PathLike[str]"));

    bool load(handle src, bool convert)
    {
        object path = reinterpret_borrow<object>(src);
        if (!isinstance<str>(src) && !(kAcceptBytes && isinstance<bytes>(src))) {
            if (isinstance<bytes>(src) || !hasattr(src, "__fspath__")) {
                return false;
            }
            path = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
            if (!path) {
                PyErr_Clear();  // an __fspath__ that fails: not a path, let another overload try
                return false;
            }
        }
        make_caster<std::string> text;
        if (!text.load(path, convert)) {
            return false;
        }
        value.value = cast_op<std::string&&>(std::move(text));
        return true;
    }
};

template <>
struct type_caster<Kestrova::Python::PathArgument> : path_caster<Kestrova::Python::PathArgument, true> {
};

template <>
struct type_caster<Kestrova::Python::ImagePathArgument> : path_caster<Kestrova::Python::ImagePathArgument, false> {
};

template <>
struct type_caster<Kestrova::Python::EncodedBuffer> {
    PYBIND11_TYPE_CASTER(Kestrova::Python::EncodedBuffer,
                         const_name("bytes | collections.abc.Sequence[typing.SupportsInt]"));

    bool load(handle src, bool convert)
    {
        if (isinstance<bytes>(src)) {
            const std::string_view contents = reinterpret_borrow<bytes>(src);
            value.bytes.assign(contents.begin(), contents.end());
            return true;
        }
        make_caster<std::vector<uint8_t>> sequence;
        if (!sequence.load(src, convert)) {
            return false;
        }
        value.bytes = cast_op<std::vector<uint8_t>&&>(std::move(sequence));
        return true;
    }
};

}  // namespace pybind11::detail
