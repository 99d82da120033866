#include "matching/search_team.h"

#include <algorithm>

namespace Kestrova {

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
    const unsigned places = std::min(members, m_members) - 1;
    if (places == 0 || !busy.owns_lock()) {
        body(0);
        return;
    }
    while (m_helpers.size() + 1 < m_members) {
        m_helpers.emplace_back([this] { helperLoop(); });
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_body = &body;
        m_places = places;
        m_nextMember = 1;
        ++m_opened;
    }
    m_wake.notify_all();
    body(0);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_body = nullptr;  // helpers not yet started stay out: the work is done
    m_places = 0;
    m_done.wait(lock, [this] { return m_running == 0; });
}

void SearchTeam::helperLoop()
{
    uint64_t joined = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || (m_body != nullptr && m_places > 0 && m_opened != joined); });
        if (m_stop) {
            return;
        }
        joined = m_opened;
        const std::function<void(unsigned)>* body = m_body;
        const unsigned member = m_nextMember++;
        --m_places;
        ++m_running;
        lock.unlock();
        (*body)(member);
        lock.lock();
        if (--m_running == 0) {
            m_done.notify_all();
        }
    }
}

}  // namespace Kestrova
