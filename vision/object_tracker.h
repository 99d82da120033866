#pragma once
// Smooths the positions of a fixed number of tracked points from frame to frame with a
// fixed-gain position-and-velocity filter. Touches no image and no network.
//
// Thread-safety: none; one tracker is used from one thread at a time.
#include <vector>

#include "types/records.h"

namespace Kestrova {

class ObjectTracker {
public:
    // Throws std::invalid_argument for a negative number of points.
    ObjectTracker(int n, float alpha, float beta);

    // One filter step for point `index` with measurement `point`; returns its new position.
    // Throws std::out_of_range, touching no state, for an index outside 0 to n - 1.
    Point<float> update_and_predict(int index, const Point<float>& point);

private:
    float m_alpha;
    float m_beta;
    std::vector<Point<float>> m_positions;
    std::vector<Point<float>> m_velocities;
    std::vector<bool> m_initialized;
};

}  // namespace Kestrova
