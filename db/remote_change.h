#pragma once
// A change another process announced on a collection's channel, as the notification
// receiver reads it from a payload, and the sink the receiver hands it to. The payload
// only names the change: what the gallery applies is read from the collection table.
//
// Thread-safety: the sink is called on the notification thread, inside a drain.
#include <string>

namespace Kestrova {

struct RemoteChange {
    // The words of the payloads, after the sender's fingerprint.
    static constexpr const char* kInsertTemplate = "insert_template";
    static constexpr const char* kDeleteByUuid = "delete_by_uuid";
    static constexpr const char* kDeleteByIdentity = "delete_by_identity";

    enum class Kind { kInsert, kDeleteByUuid, kDeleteByIdentity };
    Kind kind;
    std::string key;  // the UUID, or the identity of kDeleteByIdentity
};

class RemoteChangeSink {
public:
    virtual ~RemoteChangeSink() = default;
    // Throws std::runtime_error when no gallery takes changes.
    virtual void receive(RemoteChange change) = 0;
};

}  // namespace Kestrova
