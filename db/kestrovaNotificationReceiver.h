#pragma once
// Listens on one collection's channel for the change notifications of other processes and
// hands each well-formed one, unless this process sent it (its fingerprint), to a sink. The
// store checks each against the collection table before the gallery applies it (a NOTIFY can
// come from any role that may connect). It knows neither the store nor the gallery.
//
// Thread-safety: called by libpqxx inside await_notification, on the notification thread,
// with the store mutex held. Its errors are recorded in the given error holder and flag
// instead of being thrown through libpqxx.
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <pqxx/pqxx>
#include <spdlog/logger.h>

#include "db/pqxx_compat.h"
#include "db/remote_change.h"

namespace Kestrova {

// Derives from pqxx::notification_receiver through the version shim.
class KestrovaNotificationReceiver : public PqxxCompat::NotificationReceiverBase {
public:
    // Makes the connection LISTEN on the channel; destroying the receiver ends that.
    // `fingerprint` is the first token of this process's own payloads.
    KestrovaNotificationReceiver(pqxx::connection& connection, std::string_view channel, std::string fingerprint,
                                 RemoteChangeSink& sink, std::shared_ptr<spdlog::logger> logger,
                                 std::exception_ptr& errorHolder, std::atomic<bool>& errorFlag);
    ~KestrovaNotificationReceiver() override;

    void operator()(const std::string& payload, int backendPid) override;

private:
    void handle(const std::string& payload);
    [[noreturn]] void throwMalformed(const std::string& payload) const;

    std::string m_fingerprint;
    RemoteChangeSink& m_sink;
    std::shared_ptr<spdlog::logger> m_logger;
    std::exception_ptr& m_errorHolder;
    std::atomic<bool>& m_errorFlag;
};

}  // namespace Kestrova
