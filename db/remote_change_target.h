#pragma once
// What a store that hears of other processes' changes needs of the gallery it keeps in
// step. The gallery implements it and registers itself with its store, so the store never
// needs to know the gallery's class.
//
// Thread-safety: called on the store's notification thread. Every operation but
// ownWriteGate takes the gallery lock by itself (identityUUIDsImplLock shared, the others
// exclusively); none of them calls the store.
#include <functional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "db/dbManager.h"

namespace Kestrova {

class RemoteChangeTarget {
public:
    virtual ~RemoteChangeTarget() = default;

    // Each checks no metadata; a missing record is no error.
    virtual void enrollIdentityImplLock(const std::vector<float>& feature_vector, const std::string& identity,
                                        const std::string& UUID) = 0;
    virtual void removeByUUIDImplLock(const std::string& UUID) = 0;
    // The UUIDs of the records held under `identity`, exactly as enrolled (decrypted when
    // stored encrypted).
    virtual std::vector<std::string> identityUUIDsImplLock(const std::string& identity) = 0;
    // After a lost connection or a collection deleted elsewhere: the loaded collection
    // becomes `records` and `metadata` under `name` (empty: none is loaded), unless
    // `stillCurrent`, asked under the gallery lock, answers false.
    virtual void replaceCollectionImplLock(std::vector<DbManager::Record>& records,
                                           const DbManager::CollectionMetadataInternal& metadata,
                                           const std::string& name, const std::function<bool()>& stillCurrent) = 0;
    // Held shared by this process's own enrolments and removals from their store call to
    // their in-memory part; a reload holds it exclusively from its read to its hand-over,
    // so that no own change falls between the two.
    virtual std::shared_timed_mutex& ownWriteGate() = 0;
};

}  // namespace Kestrova
