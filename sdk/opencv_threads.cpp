#include "sdk/opencv_threads.h"

#include <opencv2/core/utility.hpp>

#include "util/teams/adaptive_team.h"
#include "util/teams/thread_count.h"

namespace Kestrova {

void runOnOpenCvThreads(std::size_t pixels, const std::function<void()>& body)
{
    static Util::AdaptiveTeam team("OpenCV", Util::workerThreadCount());
    // OpenCV's calls cannot stop half way: a try runs to its end.
    team.run(static_cast<double>(pixels), [&](const Util::TeamTurn& turn) {
        if (cv::getNumThreads() != static_cast<int>(turn.team)) {
            cv::setNumThreads(static_cast<int>(turn.team));
        }
        body();
        return turn.team;
    });
}

}  // namespace Kestrova
