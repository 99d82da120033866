#include "matching/search_team.h"

#include <algorithm>
#include <chrono>

namespace Kestrova {
namespace {

// How long a helper keeps watching for the next search before it sleeps: a few
// microseconds of a waking helper's latency saved on every search that follows closely,
// at the price of a little processor time after the last one.
constexpr std::chrono::microseconds kHotMicroseconds{200};

// Waits, without the mutex and without sleeping, while `waiting()` holds, for at most
// kHotMicroseconds; the caller then checks under the mutex.
template <typename Condition>
void watchWhile(const Condition& waiting)
{
    const auto until = std::chrono::steady_clock::now() + kHotMicroseconds;
    while (waiting() && std::chrono::steady_clock::now() < until) {
        __builtin_ia32_pause();
    }
}

}  // namespace

SearchTeam::SearchTeam(unsigned members) : m_members(std::max(members, 1u)) {}

SearchTeam::~SearchTeam()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& helper : m_helpers) {
        helper.join();
    }
}

void SearchTeam::run(unsigned members, const std::function<void(unsigned)>& body)
{
    std::unique_lock<std::mutex> busy(m_busy, std::try_to_lock);
    members = std::min(members, m_members);
    if (members <= 1 || !busy.owns_lock()) {
        body(0);
        return;
    }
    while (m_helpers.size() + 1 < m_members) {
        const auto member = static_cast<unsigned>(m_helpers.size() + 1);
        m_helpers.emplace_back([this, member] { helperLoop(member); });
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_body = &body;
        m_openMembers = members;
        ++m_opened;
    }
    m_wake.notify_all();
    body(0);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_body = nullptr;  // helpers not yet started stay out: the work is done
    }
    // The helpers still working finish within microseconds of the caller: watching for
    // that without sleeping saves the caller a wake-up on every search.
    watchWhile([this] { return m_running.load(std::memory_order_acquire) != 0; });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_running == 0; });
}

void SearchTeam::helperLoop(unsigned member)
{
    uint64_t seen = 0;  // the last search this helper joined or found closed or not its own
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_stop) {
            return;
        }
        if (m_body != nullptr && member < m_openMembers && m_opened != seen) {
            seen = m_opened;
            const std::function<void(unsigned)>* body = m_body;
            ++m_running;
            lock.unlock();
            (*body)(member);
            lock.lock();
            if (--m_running == 0) {
                m_done.notify_all();
            }
            continue;
        }
        seen = m_opened;
        lock.unlock();
        watchWhile([&] { return m_opened.load(std::memory_order_relaxed) == seen; });
        lock.lock();
        m_wake.wait(lock, [&] { return m_stop || m_opened != seen; });
    }
}

}  // namespace Kestrova
