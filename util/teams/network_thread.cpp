#include "util/teams/network_thread.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <omp.h>
#include <unistd.h>

#include "util/teams/contention_meter.h"

namespace Kestrova::Util {
namespace {

thread_local bool t_onNetworkThread = false;

class NetworkThread {
public:
    NetworkThread() : m_owner(getpid()), m_thread([this] { serve(); }) {}

    ~NetworkThread()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    pid_t owner() const noexcept { return m_owner; }

    void run(const std::function<void()>& body)
    {
        // Callers queue here: one body at a time is handed over.
        const std::lock_guard<std::mutex> turn(m_turn);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_body = &body;
        m_failure = nullptr;
        m_done = false;
        m_wake.notify_all();
        m_finished.wait(lock, [this] { return m_done; });
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
    }

private:
    void serve()
    {
        t_onNetworkThread = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_body != nullptr; });
            if (m_body == nullptr) {
                return;
            }
            const std::function<void()>& body = *m_body;
            lock.unlock();
            std::exception_ptr failure;
            try {
                body();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            m_body = nullptr;
            m_failure = failure;
            m_done = true;
            m_finished.notify_all();
        }
    }

    const pid_t m_owner;
    std::mutex m_turn;
    std::mutex m_mutex;  // guards the members below
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    const std::function<void()>* m_body = nullptr;
    std::exception_ptr m_failure;
    bool m_done = false;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts once the members above exist
};

NetworkThread& processNetworkThread()
{
    static std::mutex guard;
    static std::unique_ptr<NetworkThread> instance;
    const std::lock_guard<std::mutex> lock(guard);
    if (instance && instance->owner() != getpid()) {
        // A forked child: the parent's thread is not here, and its state is not this
        // process's to tear down.
        static_cast<void>(instance.release());
    }
    if (!instance) {
        instance = std::make_unique<NetworkThread>();
    }
    return *instance;
}

// The process in which a thread other than the main one has called; 0 while none has. A
// forked child starts afresh: its main thread keeps its networks again.
std::atomic<pid_t> g_otherThreadCalledIn{0};

// Lets the main thread's OpenMP pool go, once: its sleeping members would count against the
// CPUs that the network thread's pool may spin on.
void releaseMainThreadPool()
{
    static bool released = false;  // the main thread's own
    if (!released && omp_get_level() == 0) {
        released = true;
        omp_pause_resource(omp_pause_soft, omp_get_initial_device());
    }
}

}  // namespace

void runOnNetworkThread(const std::function<void()>& body)
{
    if (t_onNetworkThread) {
        body();
        return;
    }
    // The process's main thread keeps its networks while no other thread calls: a program
    // that calls from it alone (a script, a worker of a pool) pays no hand-over, which costs
    // the wake-up of a sleeping thread twice a call (about 3 ms a KVV5 template on a quiet
    // machine). Once another thread has called, the main thread's calls are handed over too,
    // so the process keeps one pool, whose members spin, instead of two that take turns.
    const pid_t process = getpid();
    if (gettid() == process) {
        if (g_otherThreadCalledIn.load(std::memory_order_acquire) != process) {
            body();
            return;
        }
        releaseMainThreadPool();
    } else {
        g_otherThreadCalledIn.store(process, std::memory_order_release);
    }
    // The caller's own schedule says how busy the machine is too: at a process's first
    // network, its whole life so far.
    sampleCallingThread();
    processNetworkThread().run(body);
}

}  // namespace Kestrova::Util
