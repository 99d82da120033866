#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>
#include <stdexcept>
#include <vector>

#include <layer.h>
#include <omp.h>

#include "util/teams/thread_limit.h"
#include "vision/layer_steps.h"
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
// the same bits on any smaller team, and on teams that change between its layers: a template
// does not depend on the load of the machine.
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
    // A try of a larger team cut short: its first layers on four threads, the rest on one or
    // two, in light mode as every call runs; or all of its layers a step at a time.
    const std::vector<int> steps = layersLeadingTo(network.net(), entry.output);
    ASSERT_GT(steps.size(), 10u);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [until, finishOn] : {std::pair{now, 1u}, std::pair{now, 2u},
                                          std::pair{std::chrono::steady_clock::time_point::max(), 4u}}) {
        ncnn::Extractor extractor = network.net().create_extractor();
        extractor.set_light_mode(true);
        bool ranAll = false;
        Util::runWithThreadLimit(4, [&] {
            extractor.input(entry.input.blob.c_str(), chip);
            ncnn::Mat first;  // the first layer runs before any cut
            ASSERT_EQ(extractor.extract(network.net().layers()[static_cast<std::size_t>(steps.front())]->tops.front(),
                                        first, 1),
                      0);
            first.release();
            ranAll = runLayersUntil(extractor, network.net(), steps, until);
        });
        EXPECT_EQ(ranAll, until != now);
        Util::runWithThreadLimit(finishOn, [&] {
            outputs.push_back(runNetwork(extractor, entry.input.blob.c_str(), chip, entry.output.c_str()));
        });
    }
    ASSERT_FALSE(outputs.front().empty());
    for (const std::vector<float>& output : outputs) {
        EXPECT_EQ(output, outputs.front());
    }
    EXPECT_TRUE(layersLeadingTo(network.net(), "no such blob").empty());
}

// The face detector's module reads nine outputs and its entry names none: a run a layer at a
// time goes through the layers of every one of them.
TEST(ThreadLimit, StepsCoverEveryOutputWhereTheEntryNamesNone)
{
    const NetworkEntry& entry = networkEntry(NetworkId::FaceDetector);
    ASSERT_TRUE(entry.output.empty());
    const LoadedNetwork network(entry, 2);
    const std::vector<int> steps = layersLeadingTo(network.net(), entry.output);
    std::size_t outputs = 0;
    for (const ncnn::Blob& blob : network.net().blobs()) {
        if (blob.consumer < 0) {
            ++outputs;
            EXPECT_NE(std::find(steps.begin(), steps.end(), blob.producer), steps.end()) << blob.name;
        }
    }
    EXPECT_GE(outputs, 9u);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
}

}  // namespace
}  // namespace Kestrova
