#include "util/teams/thread_limit.h"

#include <algorithm>
#include <exception>

namespace Kestrova::Util {

void runWithThreadLimit(unsigned threads, const std::function<void()>& body)
{
    const int limit = static_cast<int>(std::max(threads, 1u));
    std::exception_ptr failure;
    // No exception may leave an OpenMP region: it is carried out and rethrown.
#pragma omp teams num_teams(1) thread_limit(limit)
    {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace Kestrova::Util
