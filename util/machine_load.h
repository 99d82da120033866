#pragma once
// How busy the machine is right now, for choosing thread teams.
#include "util/thread_team_policy.h"

namespace Kestrova::Util {

// The CPUs this process may use (read once per process) and the threads the kernel counts
// as runnable right now besides the caller (/proc/loadavg), the latter scaled to the share
// of the machine's CPUs this process may use. Nothing other: both read as 0 when
// /proc/loadavg cannot be read, which leaves every team size open.
MachineLoad currentMachineLoad();

}  // namespace Kestrova::Util
