#pragma once
// The CPU quota a Linux control group puts on this process, in whole CPUs. A container
// given "2 CPUs" usually still sees every CPU of the host in its affinity mask; only the
// quota of its control group (cgroup v2 cpu.max, cgroup v1 cpu.cfs_quota_us over
// cpu.cfs_period_us) says how much CPU time its threads may use together.
#include <cstdint>
#include <string>

namespace Kestrova::Util {

// The smallest quota set on the process's control group or on any group above it, rounded
// up to whole CPUs (1.5 CPUs allow 2 threads to make progress); 0 when no quota is set or
// none can be read. The group is the one /proc/self/cgroup names, looked up under the
// usual mount points (/sys/fs/cgroup for v2, /sys/fs/cgroup/cpu for v1's cpu controller).
// `root` is the file system's root: "/" in use, a directory laid out alike in tests.
uint32_t cgroupCpuQuota(const std::string& root = "/");

}  // namespace Kestrova::Util
