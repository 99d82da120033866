#pragma once
// Stop signal of a periodic worker: the worker waits on it with a deadline, and kill()
// ends the wait at once and for good.
//
// Thread-safety: every member is used under m_mutex; kill() may be called from any thread,
// any number of times.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Kestrova::Util {

class TimerKiller {
public:
    // Sets the stop flag and wakes every waiter.
    void kill();
    // Waits until the deadline or kill(); spurious wakes wait on for the same deadline.
    // Returns true when the worker should stop (the flag is checked before any wait too).
    bool waitUntilStopped(std::chrono::system_clock::time_point deadline);
    bool isStopped();

private:
    std::condition_variable m_condition;
    std::mutex m_mutex;
    bool m_stopped = false;
};

}  // namespace Kestrova::Util
