#include "util/teams/run_queue_wait.h"

#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace Kestrova::Util {
namespace {

// The second field of the thread's schedstat line, "run_ns wait_ns timeslices": the
// nanoseconds it has spent runnable on a run queue. The first lags by up to a scheduler
// tick for a running thread, so the run time comes from the thread's CPU clock instead.
std::optional<double> waitSeconds()
{
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char text[96];
    const ssize_t size = read(fd, text, sizeof text - 1);
    close(fd);
    if (size <= 0) {
        return std::nullopt;
    }
    text[size] = '\0';
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    const char* waitField = end;
    const unsigned long long waitNs = std::strtoull(waitField, &end, 10);
    if (end == waitField) {
        return std::nullopt;
    }
    return static_cast<double>(waitNs) * 1e-9;
}

}  // namespace

std::optional<ThreadSchedule> callingThreadSchedule()
{
    const std::optional<double> wait = waitSeconds();
    timespec run{};
    if (!wait || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &run) != 0) {
        return std::nullopt;
    }
    return ThreadSchedule{static_cast<double>(run.tv_sec) + static_cast<double>(run.tv_nsec) * 1e-9, *wait};
}

}  // namespace Kestrova::Util
