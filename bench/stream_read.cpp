// The streaming-read limit of the collection benchmark, loaded with ctypes: one pass over a
// buffer, split in equal contiguous parts over the given number of threads (the calling one
// included), with the widest loads the processor has and four independent accumulators.
//
// The other threads start once and keep their parts from pass to pass; between passes they
// watch for the next one for a while, then sleep. So back-to-back passes cost what reading
// costs and nothing for starting or joining threads: the least a team search could take.
// (An OpenMP team was the reference before; on virtual machines its fork and join cost tens
// of microseconds per pass, which made the limit look easy to reach.)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <immintrin.h>

namespace {

constexpr std::size_t kUnroll = 4;
// Longer than the pause the benchmark leaves between timings, so a timing's passes find
// the threads awake, and short enough that they sleep before the next contender runs.
constexpr std::chrono::microseconds kWatch{1000};

uint64_t readBaseline(const uint64_t* words, std::size_t count)
{
    uint64_t seen = 0;  // returned, so the reads cannot be optimised away
    for (std::size_t i = 0; i < count; ++i) {
        seen |= words[i];
    }
    return seen;
}

__attribute__((target("avx512f"))) uint64_t readAvx512(const uint64_t* words, std::size_t count)
{
    constexpr std::size_t kWords = 8;
    __m512i seen[kUnroll] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                             _mm512_setzero_si512()};
    std::size_t i = 0;
    for (; i + kUnroll * kWords <= count; i += kUnroll * kWords) {
        for (std::size_t u = 0; u < kUnroll; ++u) {
            seen[u] = _mm512_or_si512(seen[u], _mm512_loadu_si512(words + i + u * kWords));
        }
    }
    uint64_t lanes[kUnroll * kWords];
    for (std::size_t u = 0; u < kUnroll; ++u) {
        _mm512_storeu_si512(lanes + u * kWords, seen[u]);
    }
    return readBaseline(lanes, kUnroll * kWords) | readBaseline(words + i, count - i);
}

uint64_t readPart(const uint64_t* words, std::size_t count)
{
    static const bool wide = __builtin_cpu_supports("avx512f");
    return wide ? readAvx512(words, count) : readBaseline(words, count);
}

class ReadTeam {
public:
    explicit ReadTeam(unsigned threads) : m_threads(threads)
    {
        for (unsigned member = 1; member < threads; ++member) {
            m_members.emplace_back([this, member] { serve(member); });
        }
    }

    ~ReadTeam()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& member : m_members) {
            member.join();
        }
    }

    ReadTeam(const ReadTeam&) = delete;
    ReadTeam& operator=(const ReadTeam&) = delete;

    unsigned threads() const noexcept { return m_threads; }

    uint64_t read(const uint64_t* words, std::size_t count)
    {
        m_words = words;
        m_count = count;
        m_seen = 0;
        m_pending = m_threads - 1;
        ++m_pass;  // publishes the buffer
        if (m_sleepers.load() != 0) {
            { const std::lock_guard<std::mutex> lock(m_mutex); }
            m_wake.notify_all();
        }
        uint64_t seen = readShare(0);
        while (m_pending.load(std::memory_order_acquire) != 0) {
            _mm_pause();
        }
        return seen | m_seen.load();
    }

private:
    uint64_t readShare(unsigned member) const
    {
        const std::size_t begin = m_count * member / m_threads;
        return readPart(m_words + begin, m_count * (member + 1) / m_threads - begin);
    }

    void serve(unsigned member)
    {
        uint64_t done = 0;
        for (;;) {
            const auto until = std::chrono::steady_clock::now() + kWatch;
            while (m_pass.load(std::memory_order_acquire) == done && !m_stop.load(std::memory_order_relaxed) &&
                   std::chrono::steady_clock::now() < until) {
                _mm_pause();
            }
            if (m_pass.load() == done) {
                ++m_sleepers;
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this, done] { return m_stop || m_pass.load() != done; });
                --m_sleepers;
            }
            if (m_stop) {
                return;
            }
            done = m_pass.load(std::memory_order_acquire);
            m_seen |= readShare(member);
            m_pending.fetch_sub(1, std::memory_order_release);
        }
    }

    const unsigned m_threads;
    const uint64_t* m_words = nullptr;
    std::size_t m_count = 0;
    std::atomic<uint64_t> m_pass{0};
    std::atomic<unsigned> m_pending{0};
    std::atomic<unsigned> m_sleepers{0};
    std::atomic<uint64_t> m_seen{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::thread> m_members;
};

}  // namespace

extern "C" uint64_t kvsdk_stream_read(const uint64_t* words, std::size_t count, int threads)
{
    if (threads <= 1) {
        return readPart(words, count);
    }
    static std::unique_ptr<ReadTeam> team;  // one at a time: a team of another size stops
    if (!team || team->threads() != static_cast<unsigned>(threads)) {
        team.reset();
        team = std::make_unique<ReadTeam>(static_cast<unsigned>(threads));
    }
    return team->read(words, count);
}
