#pragma once
// The single way to reach the process-wide gallery.
#include <memory>

#include <spdlog/logger.h>

#include "matching/matcher.h"
#include "types/configuration_options.h"

namespace Kestrova {

class MatcherFactory {
public:
    // The first call builds the gallery from its options and logger; later calls return
    // the same gallery, or throw std::runtime_error when their store kind, encryption, key,
    // vector compression or recognition model differ from the gallery's (it would store
    // or search with the wrong ones). The pointer lives until the process ends.
    static Matcher* getMatcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger);
};

}  // namespace Kestrova
