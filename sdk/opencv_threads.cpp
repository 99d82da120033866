#include "sdk/opencv_threads.h"

#include <opencv2/core/utility.hpp>

#include "util/teams/adaptive_team.h"
#include "util/teams/thread_count.h"

namespace Kestrova {

void runOnOpenCvThreads(std::size_t pixels, const std::function<void()>& body)
{
    static Util::AdaptiveTeam team("OpenCV", Util::workerThreadCount());
    team.run(static_cast<double>(pixels), [&](unsigned size) {
        if (cv::getNumThreads() != static_cast<int>(size)) {
            cv::setNumThreads(static_cast<int>(size));
        }
        body();
    });
}

}  // namespace Kestrova
