#pragma once
// Walks a weight buffer the way ncnn's ModelBin reads it, without reading any value, so the
// description check can tell whether the layers consume exactly the bytes there are.
#include <cstddef>
#include <cstdint>

namespace Kestrova {

// How a tagged block stores its values. ncnn keeps int8 blocks as int8 and turns every
// other form into float32.
enum class WeightForm { Float, Int8 };

class WeightLayout {
public:
    WeightLayout(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // A block of `count` values read with a leading 4-byte tag (ModelBin type 0): fp16,
    // int8, float32 with or without its tag, or 8-bit indices into a 256-entry float table.
    // False when the block runs past the end or `count` is not positive.
    bool tagged(int64_t count, WeightForm& form);
    // `count` float32 values without a tag (ModelBin type 1).
    bool raw(int64_t count);

    bool atEnd() const { return m_position == m_size; }

private:
    bool skip(uint64_t bytes);

    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

}  // namespace Kestrova
