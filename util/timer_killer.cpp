#include "util/timer_killer.h"

namespace Kestrova::Util {

void TimerKiller::kill()
{
    // Notified under the mutex: a woken worker may end and its owner destroy this object
    // as soon as the mutex is free.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_condition.notify_all();
}

bool TimerKiller::waitUntilStopped(std::chrono::system_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait_until(lock, deadline, [this] { return m_stopped; });
    return m_stopped;
}

bool TimerKiller::isStopped()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

}  // namespace Kestrova::Util
