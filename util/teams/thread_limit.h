#pragma once
// Running code whose OpenMP regions fix their own team size on fewer threads.
#include <functional>

namespace Kestrova::Util {

// Runs body() on the calling thread with every OpenMP parallel region it opens limited to
// `threads` threads (at least 1), whatever size the region asks for: ncnn fixes a network's
// team size when it loads it, and this is how one network runs on a team of another size.
// The limit is the OpenMP thread limit of a one-team teams region, so it holds only for
// this thread and only while body runs. An exception from body is rethrown here.
void runWithThreadLimit(unsigned threads, const std::function<void()>& body);

}  // namespace Kestrova::Util
