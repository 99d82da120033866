// Top-1 search per call on galleries of growing size, for the team crossover that
// bench_collections.py prints: on the calling thread alone, on a team woken at every size,
// and as the gallery chooses. One JSON line per template form, times in microseconds.
//
// Usage: bench_search_team <threads> <rounds> <form>...   form: f128 c128 f512 c512 f768 c768
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "matching/gallery_search.h"

using namespace Kestrova;

namespace {

constexpr std::size_t kSizes[] = {3, 64, 250, 500, 1000, 2000, 4000, 8000, 10000, 16000, 30000, 100000};
constexpr double kMinTimingSeconds = 0.002;  // a timing repeats its call until it lasts this long
// Before each timing its call runs this long untimed: on virtual machines a processor that
// sat idle takes up to milliseconds per wake-up for a while.
constexpr std::chrono::milliseconds kWarmUp{10};
// Between teams: longer than helpers watch for the next search, so the last team's helpers
// sleep and take no processor from the next team's.
constexpr std::chrono::milliseconds kQuiet{2};
constexpr float kQuantScale = 32768.0f;

// A unit template of `values` values: floats, or 16-bit values packed two per slot.
std::vector<float> unitTemplate(std::mt19937& rng, std::size_t values, bool packed)
{
    std::normal_distribution<float> normal;
    std::vector<float> v(values);
    double norm = 0.0;
    for (float& x : v) {
        x = normal(rng);
        norm += static_cast<double>(x) * static_cast<double>(x);
    }
    for (float& x : v) {
        x = static_cast<float>(static_cast<double>(x) / std::sqrt(norm));
    }
    if (!packed) {
        return v;
    }
    std::vector<int16_t> q(values);
    for (std::size_t i = 0; i < values; ++i) {
        q[i] = static_cast<int16_t>(std::lround(std::fmax(-kQuantScale, std::fmin(kQuantScale - 1, v[i] * kQuantScale))));
    }
    std::vector<float> slots(values / 2);
    std::memcpy(slots.data(), q.data(), slots.size() * sizeof(float));
    return slots;
}

// Microseconds per call of one timing: the call repeated until the timing lasts kMinTimingSeconds.
template <typename Call>
double microsecondsPerCall(const Call& call)
{
    std::this_thread::sleep_for(kQuiet);
    for (const auto warm = std::chrono::steady_clock::now() + kWarmUp; std::chrono::steady_clock::now() < warm;) {
        call();
    }
    for (std::size_t repeats = 1;; repeats *= 2) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < repeats; ++i) {
            call();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds >= kMinTimingSeconds) {
            return seconds / static_cast<double>(repeats) * 1e6;
        }
    }
}

// Median microseconds per top-1 call on each team, timed in turn round after round with the
// order rotating, so that a noisy stretch of the machine falls on every team alike.
template <std::size_t Teams>
std::array<double, Teams> medianPerTeam(const std::array<const GallerySearch*, Teams>& searches,
                                        const std::vector<float>& probe, int rounds)
{
    std::array<std::vector<double>, Teams> times;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < Teams; ++k) {
            const std::size_t t = (static_cast<std::size_t>(r) + k) % Teams;
            times[t].push_back(
                microsecondsPerCall([&] { static_cast<void>(searches[t]->topCandidate(probe, 0.0f)); }));
        }
    }
    std::array<double, Teams> medians{};
    for (std::size_t t = 0; t < Teams; ++t) {
        std::sort(times[t].begin(), times[t].end());
        medians[t] = times[t][times[t].size() / 2];
    }
    return medians;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <threads> <rounds> <form>...\n", argv[0]);
        return 2;
    }
    const auto threads = static_cast<unsigned>(std::atoi(argv[1]));
    const int rounds = std::max(1, std::atoi(argv[2]));
    for (int a = 3; a < argc; ++a) {
        const std::string form = argv[a];
        const bool packed = form[0] == 'c';
        const auto values = static_cast<std::size_t>(std::atoi(form.c_str() + 1));
        SearchMode mode;
        mode.compressed = packed;
        SearchTeam alone(1);
        SearchTeam woken(threads, 0);
        SearchTeam chosen(threads);
        std::mt19937 rng(7);
        const std::vector<float> probe = unitTemplate(rng, values, packed);
        GalleryBlocks gallery;
        std::printf("{\"form\": \"%s\", \"threads\": %u, \"sizes\": {", form.c_str(), threads);
        for (std::size_t s = 0; s < std::size(kSizes); ++s) {
            while (gallery.size() < kSizes[s]) {
                gallery.append(unitTemplate(rng, values, packed), "p" + std::to_string(gallery.size()),
                               "u" + std::to_string(gallery.size()));
            }
            const GallerySearch onAlone(gallery, mode, alone);
            const GallerySearch onWoken(gallery, mode, woken);
            const GallerySearch onChosen(gallery, mode, chosen);
            const auto us = medianPerTeam<3>({&onAlone, &onWoken, &onChosen}, probe, rounds);
            std::printf("%s\"%zu\": {\"alone\": %.3f, \"team\": %.3f, \"chosen\": %.3f}", s == 0 ? "" : ", ",
                        kSizes[s], us[0], us[1], us[2]);
        }
        std::printf("}}\n");
        std::fflush(stdout);
    }
    return 0;
}
