#pragma once
// Helper threads for searches of large galleries. The calling thread always searches too
// and never waits for a helper that has not started: helpers join a search while the
// caller is still working and take tiles from the same queue, so on a busy machine a
// helper the scheduler keeps waiting simply finds the work done. Idle helpers sleep (no
// spinning between calls). One search at a time uses the helpers; a search that finds them
// busy runs on its calling thread alone.
//
// Thread-safety: run() may be called from any number of threads at once.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Kestrova {

class SearchTeam {
public:
    // A team of at most `members` threads, the caller included; helpers start on first use.
    explicit SearchTeam(unsigned members);
    ~SearchTeam();
    SearchTeam(const SearchTeam&) = delete;
    SearchTeam& operator=(const SearchTeam&) = delete;

    unsigned maxMembers() const noexcept { return m_members; }
    // Runs body(0) on the calling thread and body(1), body(2)... on the helpers that join
    // before it returns, at most `members` in all; returns when every one has finished.
    // body must not throw.
    void run(unsigned members, const std::function<void(unsigned member)>& body);

private:
    void helperLoop();

    const unsigned m_members;
    std::mutex m_busy;  // held by the one search using the helpers
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Under m_mutex: the open search (null once its caller is done), its helper places left,
    // the next member number, how many helpers run it, and a count of searches opened.
    const std::function<void(unsigned)>* m_body = nullptr;
    unsigned m_places = 0;
    unsigned m_nextMember = 1;
    unsigned m_running = 0;
    uint64_t m_opened = 0;
    bool m_stop = false;
    std::vector<std::thread> m_helpers;  // under m_busy
};

}  // namespace Kestrova
