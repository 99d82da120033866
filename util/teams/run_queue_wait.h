#pragma once
// How long the calling thread has run and how long it has waited for a processor since it
// started. The wait is the kernel's own account of the thread (/proc/thread-self/schedstat):
// unlike the machine's load figures, no container or sandbox rewrites or hides it.
#include <optional>

namespace Kestrova::Util {

struct ThreadSchedule {
    double runSeconds = 0.0;   // on a processor
    double waitSeconds = 0.0;  // runnable, waiting for a processor
};

// nullopt where the kernel keeps no such account. About 3 microseconds.
std::optional<ThreadSchedule> callingThreadSchedule();

}  // namespace Kestrova::Util
