#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include <omp.h>

#include "util/teams/thread_limit.h"
#include "vision/network_catalog.h"
#include "vision/network_loader.h"
#include "vision/network_output.h"

namespace Kestrova {
namespace {

int teamOfARegionAsking(int threads)
{
    int team = 0;
#pragma omp parallel num_threads(threads)
    {
#pragma omp single
        team = omp_get_num_threads();
    }
    return team;
}

TEST(ThreadLimit, HoldsEveryRegionToTheLimitOnlyWhileBodyRuns)
{
    for (const unsigned limit : {1u, 2u, 3u}) {
        int team = 0;
        Util::runWithThreadLimit(limit, [&] { team = teamOfARegionAsking(4); });
        EXPECT_EQ(team, static_cast<int>(limit));
    }
    int below = 0;
    Util::runWithThreadLimit(8, [&] { below = teamOfARegionAsking(2); });
    EXPECT_EQ(below, 2);  // a limit never raises a team
    EXPECT_EQ(teamOfARegionAsking(4), 4);
}

TEST(ThreadLimit, RethrowsWhatBodyThrows)
{
    EXPECT_THROW(Util::runWithThreadLimit(2, [] { throw std::invalid_argument("inside"); }), std::invalid_argument);
    EXPECT_EQ(teamOfARegionAsking(3), 3);
}

// ncnn fixes its tiling when it loads a network, so a network loaded for four threads gives
// the same bits on any smaller team: a template does not depend on the load of the machine.
TEST(ThreadLimit, NetworkOutputIsTheSameOnEveryTeam)
{
    constexpr unsigned kLoadedFor = 4;
    const NetworkEntry& entry = networkEntry(NetworkId::RecognizerLite);
    const LoadedNetwork network(entry, kLoadedFor);
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> pixel(-1.0f, 1.0f);
    ncnn::Mat chip(entry.inputWidth(), entry.inputHeight(), 3);
    for (int i = 0; i < static_cast<int>(chip.total()); ++i) {
        chip[i] = pixel(engine);
    }
    std::vector<std::vector<float>> outputs;
    for (const unsigned team : {1u, 2u, 3u, 4u}) {
        Util::runWithThreadLimit(team, [&] {
            ncnn::Extractor extractor = network.net().create_extractor();
            outputs.push_back(runNetwork(extractor, entry.input.blob.c_str(), chip, entry.output.c_str()));
        });
    }
    ASSERT_FALSE(outputs.front().empty());
    for (const std::vector<float>& output : outputs) {
        EXPECT_EQ(output, outputs.front());
    }
}

}  // namespace
}  // namespace Kestrova
