#pragma once
// The rule by which a lost database connection is re-established, shared by the gallery's
// calls and the PostgreSQL notification thread: 12 attempts 5 s apart, about a minute.
//
// Thread-safety: no state; the callbacks decide what each attempt and each pause touches.
#include <cstdint>
#include <functional>

#include <spdlog/logger.h>

namespace Kestrova {

struct ReconnectRule {
    uint32_t attempts;
    uint32_t milliseconds;  // pause after a failed attempt
};

constexpr ReconnectRule kReconnectRule{12, 5000};

// One attempt: `connect` answers whether it succeeded; an exception counts as a failure and
// is logged.
bool attemptConnection(spdlog::logger& logger, const std::function<bool()>& connect);

// Logs and makes the attempts, each as attemptConnection makes it; `pause` waits the given milliseconds after a failure and
// answers false to give up early. True once an attempt succeeded.
bool retryConnection(spdlog::logger& logger, const ReconnectRule& rule, const std::function<bool()>& connect,
                     const std::function<bool(uint32_t)>& pause);

}  // namespace Kestrova
