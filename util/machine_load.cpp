#include "util/machine_load.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "util/thread_count.h"

namespace Kestrova::Util {
namespace {

// The fourth field of /proc/loadavg, "runnable/total", counts the runnable threads of the
// whole machine at this instant (the reader included); 0 when it cannot be read.
uint32_t runnableThreads()
{
    std::FILE* file = std::fopen("/proc/loadavg", "re");
    if (file == nullptr) {
        return 0;
    }
    double averages[3] = {};
    unsigned runnable = 0;
    const int fields = std::fscanf(file, "%lf %lf %lf %u/", &averages[0], &averages[1], &averages[2], &runnable);
    std::fclose(file);
    return fields == 4 ? runnable : 0;
}

struct Cpus {
    uint32_t usable;
    uint32_t online;
};

const Cpus& cpus()
{
    static const Cpus counts = [] {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        const uint32_t usable = std::max<uint32_t>(usableCpuCount(), 1);
        return Cpus{usable, std::max<uint32_t>(online > 0 ? static_cast<uint32_t>(online) : usable, usable)};
    }();
    return counts;
}

}  // namespace

MachineLoad currentMachineLoad()
{
    const Cpus& counts = cpus();
    const uint32_t runnable = runnableThreads();
    const uint32_t others = runnable > 1 ? runnable - 1 : 0;
    // Threads elsewhere on the machine compete for this process's CPUs in proportion.
    const uint64_t onOurs = (static_cast<uint64_t>(others) * counts.usable + counts.online / 2) / counts.online;
    return MachineLoad{counts.usable, static_cast<uint32_t>(onOurs)};
}

}  // namespace Kestrova::Util
