#pragma once
#include <cstdint>

namespace Kestrova {

// A blob's shape as ncnn sees it (w, h, c; missing sides are 1). dims 0 marks an output
// whose size depends on the data (detections), which no layer may take as input.
struct BlobShape {
    int dims = 0;
    int w = 1;
    int h = 1;
    int c = 1;

    int64_t size() const { return int64_t{w} * h * c; }
    bool operator==(const BlobShape& other) const
    {
        return dims == other.dims && w == other.w && h == other.h && c == other.c;
    }
};

}  // namespace Kestrova
