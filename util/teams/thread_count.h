#pragma once
#include <cstdint>

namespace Kestrova::Util {

// The value of OMP_NUM_THREADS read as a stream reads an unsigned int: leading blanks
// skipped, digits up to the first other character, 0 when no number starts the text,
// a leading minus wrapping around. Returns 0 when the variable is unset.
uint32_t readOmpNumThreads();

// Lowers `available` to OMP_NUM_THREADS when that is a smaller positive number.
uint32_t limitByOmpNumThreads(uint32_t available);

// The CPUs this process may run on: its affinity mask (taskset, a container's CPU set),
// lowered to its control group's CPU quota where one is set. std::thread::hardware_concurrency()
// counts every online CPU instead, so a process allowed 4 of 8 CPUs would run teams of 8
// threads that preempt each other. 0 only when nothing can be learnt about the CPUs.
uint32_t usableCpuCount();

// The default size of a thread team: the usable CPUs, lowered by OMP_NUM_THREADS.
uint32_t workerThreadCount();

}  // namespace Kestrova::Util
