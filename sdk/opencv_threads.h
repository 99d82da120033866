#pragma once
// OpenCV's thread pool, sized call by call as the networks' teams are.
#include <cstddef>
#include <functional>

namespace Kestrova {

// Runs body, whose OpenCV calls work on `pixels` pixels, with OpenCV's pool at the size that
// recent such calls found fastest (from 1 up to the worker-thread count of the process).
// The pool is process-wide and keeps that size afterwards, so the other OpenCV calls of the
// SDK (resizes, warps) follow it too: small while the machine is busy, full while it is
// idle. The size changes only when the choice does: resizing the pool costs about 0.1 ms.
void runOnOpenCvThreads(std::size_t pixels, const std::function<void()>& body);

}  // namespace Kestrova
