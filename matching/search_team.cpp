#include "matching/search_team.h"

#include <algorithm>
#include <chrono>

#include <unistd.h>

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

SearchTeam::SearchTeam(unsigned members) : m_members(std::max(members, 1u)), m_shared(std::make_unique<Shared>()) {}

SearchTeam::~SearchTeam()
{
    if (forkedAway()) {
        // The copied state describes threads of the parent: it is left as it is.
        static_cast<void>(m_shared.release());
        return;
    }
    Shared& shared = *m_shared;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.stop = true;
    }
    shared.wake.notify_all();
    for (std::thread& helper : shared.helpers) {
        helper.join();
    }
}

bool SearchTeam::forkedAway() const noexcept
{
    const pid_t owner = m_helpersProcess.load(std::memory_order_acquire);
    return owner != 0 && owner != getpid();
}

void SearchTeam::run(unsigned members, const std::function<void(unsigned)>& body)
{
    members = std::min(members, m_members);
    if (members <= 1 || forkedAway()) {
        body(0);
        return;
    }
    Shared& shared = *m_shared;
    std::unique_lock<std::mutex> busy(shared.busy, std::try_to_lock);
    if (!busy.owns_lock()) {
        body(0);
        return;
    }
    if (shared.helpers.empty()) {
        m_helpersProcess.store(getpid(), std::memory_order_release);
    }
    while (shared.helpers.size() + 1 < m_members) {
        const auto member = static_cast<unsigned>(shared.helpers.size() + 1);
        shared.helpers.emplace_back([&shared, member] { helperLoop(shared, member); });
    }
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.body = &body;
        shared.openMembers = members;
        ++shared.opened;
    }
    shared.wake.notify_all();
    body(0);
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.body = nullptr;  // helpers not yet started stay out: the work is done
    }
    // The helpers still working finish within microseconds of the caller: watching for
    // that without sleeping saves the caller a wake-up on every search.
    watchWhile([&shared] { return shared.running.load(std::memory_order_acquire) != 0; });
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.done.wait(lock, [&shared] { return shared.running == 0; });
}

void SearchTeam::helperLoop(Shared& shared, unsigned member)
{
    uint64_t seen = 0;  // the last search this helper joined or found closed or not its own
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        if (shared.stop) {
            return;
        }
        if (shared.body != nullptr && member < shared.openMembers && shared.opened != seen) {
            seen = shared.opened;
            const std::function<void(unsigned)>* body = shared.body;
            ++shared.running;
            lock.unlock();
            (*body)(member);
            lock.lock();
            if (--shared.running == 0) {
                shared.done.notify_all();
            }
            continue;
        }
        seen = shared.opened;
        lock.unlock();
        watchWhile([&] { return shared.opened.load(std::memory_order_relaxed) == seen; });
        lock.lock();
        shared.wake.wait(lock, [&] { return shared.stop || shared.opened != seen; });
    }
}

}  // namespace Kestrova
