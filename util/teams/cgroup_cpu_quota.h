#pragma once
// The CPU quota a Linux control group puts on this process, in whole CPUs. A container
// given "2 CPUs" usually still sees every CPU of the host in its affinity mask; only the
// quota of its control group (cgroup v2 cpu.max, cgroup v1 cpu.cfs_quota_us over
// cpu.cfs_period_us) says how much CPU time its threads may use together.
#include <cstdint>
#include <optional>
#include <string>

namespace Kestrova::Util {

// The smallest quota set on the process's control group or on any group above it, rounded
// up to whole CPUs (1.5 CPUs allow 2 threads to make progress); 0 when no quota is set or
// none can be read. The group is the one /proc/self/cgroup names, looked up under the
// usual mount points (/sys/fs/cgroup for v2, /sys/fs/cgroup/cpu for v1's cpu controller).
// `root` is the file system's root: "/" in use, a directory laid out alike in tests.
uint32_t cgroupCpuQuota(const std::string& root = "/");

// The group that sets that quota: its quota in CPUs (not rounded) and its cpu.stat file,
// where the kernel counts the periods in which the group ran out of its quota (v1 and v2)
// and, under v2, the CPU time its threads used; under v1 that time is in nanoseconds in the
// cpuacct controller's cpuacct.usage, where it can be found. nullopt when no quota is set.
struct CpuQuota {
    double cpus = 0.0;
    std::string statFile;
    std::string usageFile;  // v1 only; empty when not found
};
std::optional<CpuQuota> cgroupCpuQuotaGroup(const std::string& root = "/");

}  // namespace Kestrova::Util
