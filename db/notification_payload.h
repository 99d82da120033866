#pragma once
// The payloads the PostgreSQL store announces its changes with: tokens separated by single
// spaces, the sender's fingerprint and the operation word first, then
//   insert_template     the UUID, the stored template as letters, and the identity (in clear,
//                       or the stored, encrypted identity as letters);
//   delete_by_uuid      the UUID;
//   delete_by_identity  the identity.
// The server refuses a payload longer than kMaxBytes, so an enrolment's payload caps its
// identity: insertTemplateBytes gives that payload's length from sizes alone, so that an
// identity too long is refused before anything is written, naming the longest that fits.
//
// Thread-safety: pure functions.
#include <cstddef>
#include <optional>
#include <string>

#include "db/stored_record.h"

namespace Kestrova {

class NotificationPayload {
public:
    // NOTIFY refuses payloads of 8000 bytes or more (PostgreSQL's default build).
    static constexpr std::size_t kMaxBytes = 7999;

    // What, besides its identity, decides the length of an enrolment's payload.
    struct InsertShape {
        std::size_t fingerprintBytes = 0;
        std::size_t templateSlots = 0;
        bool encrypted = false;
    };

    // `record` as the store writes it (StoredRecord::encode).
    static std::string insertTemplate(const std::string& fingerprint, const std::string& uuid,
                                      const StoredRecord::Encoded& record, bool encrypted);
    static std::string deleteByUuid(const std::string& fingerprint, const std::string& uuid);
    static std::string deleteByIdentity(const std::string& fingerprint, const std::string& identity);

    // The length of insertTemplate's payload for an identity of `identityBytes` bytes.
    static std::size_t insertTemplateBytes(const InsertShape& shape, std::size_t identityBytes);
    // The longest identity whose payload stays within kMaxBytes; none when not even an empty
    // one does.
    static std::optional<std::size_t> longestIdentity(const InsertShape& shape);
};

}  // namespace Kestrova
