#include "db/kestrovaNotificationReceiver.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "db/pqxx_compat.h"

namespace Kestrova {
namespace {

constexpr const char* kWhiteSpace = " \t\n\r\v\f";
constexpr std::size_t kDeleteByUuidTokens = 3;     // fingerprint, word, UUID
// Fingerprint, word, UUID, template, then the identity, which is empty in the 4-token form.
constexpr std::size_t kInsertTemplateMinTokens = 4;
constexpr std::size_t kMinTokens = 3;

std::vector<std::string> splitAtWhiteSpace(const std::string& text)
{
    std::vector<std::string> tokens;
    std::size_t start = text.find_first_not_of(kWhiteSpace);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(kWhiteSpace, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(kWhiteSpace, end);
    }
    return tokens;
}

// A peer writes "<fingerprint> delete_by_identity <identity>" with single spaces; the
// identity is taken byte for byte from there, so runs of spaces and an empty identity
// survive. Returns false for any other shape.
bool exactIdentity(const std::string& payload, const std::string& fingerprint, std::string& identity)
{
    const std::string prefix = fingerprint + ' ' + RemoteChange::kDeleteByIdentity + ' ';
    if (payload.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    identity = payload.substr(prefix.size());
    return true;
}

}  // namespace

KestrovaNotificationReceiver::KestrovaNotificationReceiver(pqxx::connection& connection, std::string_view channel,
                                                           std::string fingerprint, RemoteChangeSink& sink,
                                                           std::shared_ptr<spdlog::logger> logger,
                                                           std::exception_ptr& errorHolder,
                                                           std::atomic<bool>& errorFlag)
    : PqxxCompat::NotificationReceiverBase(connection, channel),
      m_fingerprint(std::move(fingerprint)),
      m_sink(sink),
      m_logger(std::move(logger)),
      m_errorHolder(errorHolder),
      m_errorFlag(errorFlag)
{
}

KestrovaNotificationReceiver::~KestrovaNotificationReceiver() = default;

void KestrovaNotificationReceiver::operator()(const std::string& payload, int /*backendPid*/)
{
    // libpqxx calls this from inside await_notification: nothing may be thrown through it.
    try {
        handle(payload);
    } catch (...) {
        m_errorHolder = std::current_exception();
        m_errorFlag.store(true);
    }
}

void KestrovaNotificationReceiver::handle(const std::string& payload)
{
    const std::vector<std::string> tokens = splitAtWhiteSpace(payload);
    if (tokens.empty()) {
        throwMalformed(payload);
    }
    std::string identity;
    const bool identityPayload = exactIdentity(payload, tokens[0], identity);
    if (tokens.size() < kMinTokens && !identityPayload) {
        throwMalformed(payload);
    }
    if (tokens[0] == m_fingerprint) {
        return;  // this process's own change, already in its gallery
    }
    const std::string& word = tokens[1];
    if (word == RemoteChange::kDeleteByIdentity) {
        if (!identityPayload) {
            identity = tokens[2];
            for (std::size_t i = 3; i < tokens.size(); ++i) {
                identity += ' ' + tokens[i];
            }
        }
        m_sink.receive({RemoteChange::Kind::kDeleteByIdentity, identity});
    } else if (word == RemoteChange::kDeleteByUuid) {
        if (tokens.size() != kDeleteByUuidTokens) {
            throwMalformed(payload);
        }
        m_sink.receive({RemoteChange::Kind::kDeleteByUuid, tokens[2]});
    } else if (word == RemoteChange::kInsertTemplate) {
        if (tokens.size() < kInsertTemplateMinTokens) {
            throwMalformed(payload);
        }
        // Only the UUID is taken: the record itself, identity included, is read from the
        // collection table, so an empty identity needs no token.
        m_sink.receive({RemoteChange::Kind::kInsert, tokens[2]});
    }
}

void KestrovaNotificationReceiver::throwMalformed(const std::string& payload) const
{
    // Payloads can carry templates and identities: only their first two tokens and their
    // length are shown.
    const std::vector<std::string> tokens = splitAtWhiteSpace(payload);
    std::string shown;
    for (std::size_t i = 0; i < tokens.size() && i < 2; ++i) {
        shown += (i == 0 ? "" : " ") + tokens[i];
    }
    const std::string message = "Error: Postgres notification payload of incorrect size, contains: " + shown + " (" +
                                std::to_string(payload.size()) + " bytes)";
    m_logger->error(message);
    throw std::runtime_error(message);
}

}  // namespace Kestrova
