#include "util/teams/thread_count.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include <sched.h>

#include "util/teams/cgroup_cpu_quota.h"

namespace Kestrova::Util {
namespace {

// CPUs in the calling thread's affinity mask (which new threads inherit); 0 when the mask
// cannot be read, as on a machine with more CPUs than a cpu_set_t holds.
uint32_t affinityCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(CPU_COUNT(&set));
}

}  // namespace

uint32_t readOmpNumThreads()
{
    const char* text = std::getenv("OMP_NUM_THREADS");
    if (text == nullptr) {
        return 0;
    }
    std::istringstream stream(text);
    unsigned int value = 0;
    // A failed extraction stores 0 (no number) or the maximum (out of range); neither lowers a count.
    stream >> value;
    return value;
}

uint32_t limitByOmpNumThreads(uint32_t available)
{
    const uint32_t requested = readOmpNumThreads();
    return (requested != 0 && requested < available) ? requested : available;
}

uint32_t usableCpuCount()
{
    uint32_t count = affinityCpuCount();
    if (count == 0) {
        count = std::thread::hardware_concurrency();
    }
    const uint32_t quota = cgroupCpuQuota();
    return quota != 0 && (count == 0 || quota < count) ? quota : count;
}

uint32_t workerThreadCount()
{
    return limitByOmpNumThreads(usableCpuCount());
}

}  // namespace Kestrova::Util
