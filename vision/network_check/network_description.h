#pragma once
// An ncnn network description (text form) read the way ncnn's own parser reads it, but
// strictly: any text ncnn could read in another way than this reader does is refused.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kestrova {

// One key=value parameter as ncnn stores it: 32-bit patterns, read as int or float by the
// layer that asks, whatever the text wrote (so "1=1e30" is read as int 1900671690).
struct ParamValue {
    bool isArray = false;
    std::vector<uint32_t> bits;  // one element for a scalar
};

class LayerParams {
public:
    // False when `id` was already given: ncnn would keep the later value silently.
    bool add(int id, ParamValue value);

    bool has(int id) const { return m_values.count(id) != 0; }
    // ncnn's ParamDict::get(id, int) and get(id, float) on a scalar; `fallback` when absent.
    int integer(int id, int fallback) const;
    float real(int id, float fallback) const;
    // An array parameter's elements read as ints or floats; empty when absent.
    std::vector<int> integers(int id) const;
    std::vector<float> reals(int id) const;
    // True when every given id is in `allowed` and has the form (scalar or array) it names.
    bool onlyThese(const std::map<int, bool>& allowedIsArray) const;

private:
    template <typename T>
    T scalar(int id, T fallback) const;
    template <typename T>
    std::vector<T> array(int id) const;

    std::map<int, ParamValue> m_values;
};

struct LayerDescription {
    std::string type;
    std::string name;
    std::vector<int> bottoms;  // blob indices, in ncnn's numbering
    std::vector<int> tops;
    LayerParams params;
};

struct NetworkDescription {
    std::vector<LayerDescription> layers;
    std::vector<std::string> blobNames;  // by blob index
};

// The layers of a NUL-terminated description, or nothing when the text is not one layer per
// line in ncnn's form: the magic line, the layer and blob counts, then per layer type, name,
// bottom and top counts, blob names and key=value parameters in the forms ncnn writes. Each
// blob is produced once and consumed at most once, before which it must have been produced.
std::optional<NetworkDescription> parseDescription(const char* text);

}  // namespace Kestrova
