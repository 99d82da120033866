#pragma once
// Distances between facial landmarks, shared by the blink and active-spoof checks.
#include <cmath>

#include "types/records.h"

namespace Kestrova {

// Euclidean distance; each squared difference is formed in double precision and rounded
// to single precision before the sum, so results match across the checks bit for bit.
inline float landmarkDistance(const Point<float>& a, const Point<float>& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const auto squareX = static_cast<float>(static_cast<double>(dx) * static_cast<double>(dx));
    const auto squareY = static_cast<float>(static_cast<double>(dy) * static_cast<double>(dy));
    return std::sqrt(squareX + squareY);
}

}  // namespace Kestrova
