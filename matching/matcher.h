#pragma once
// The abstract gallery: the one object per process that owns the store of collections,
// holds the loaded collection in memory and answers every collection call of the facade.
// Its only implementation is CppMatcher; MatcherFactory hands it out.
//
// Thread-safety: m_galleryLock (reader-writer) guards the in-memory collection and the
// cached metadata; searches share it. checkTemplateHomogeneity takes it itself, so it must
// never run while the caller holds it (reader-writer locks do not upgrade).
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>

#include "db/dbManager.h"
#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/faceprint.h"

namespace Kestrova {

class Matcher {
public:
    // Chooses the store from options.dbms; an unsupported value throws std::invalid_argument.
    Matcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger);
    // With a store of the caller's making (the unit tests inject failing stores); nullptr
    // chooses it from options.dbms.
    Matcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger,
            std::unique_ptr<DbManager> store);
    virtual ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // FAILED (similarity untouched) when the slot counts differ; otherwise the 16-bit form
    // when `compressed`, else the float form.
    static ErrorCode getSimilarity(const std::vector<float>& a, const std::vector<float>& b, float& similarity,
                                   bool compressed);
    // Float dot product over the slots of `a`; `b` holds at least as many.
    static ErrorCode getSimilarity(const std::vector<float>& a, const std::vector<float>& b, float& similarity);
    // Dot product of the packed 16-bit values over the slots of `a`, scaled by 2^-30.
    static ErrorCode getSimilarityQuantized(const std::vector<float>& a, const std::vector<float>& b,
                                            float& similarity);

    // `caller` is the logger of the SDK that connects: it tells that SDK from the others, and
    // hears the warning when the connection it replaces was another SDK's.
    virtual ErrorCode createDatabaseConnection(const std::string& connection_string,
                                               const std::shared_ptr<spdlog::logger>& caller) = 0;
    virtual ErrorCode createCollection(const std::string& collection_name) = 0;
    virtual ErrorCode loadCollection(const std::string& collection_name) = 0;
    virtual ErrorCode deleteCollection(const std::string& collection_name) = 0;
    virtual ErrorCode removeByIdentity(const std::string& identity, unsigned int& num_removed) = 0;
    virtual ErrorCode removeByUUID(const std::string& UUID) = 0;
    virtual ErrorCode enrollIdentity(const Faceprint& faceprint, const std::string& identity, std::string& UUID) = 0;
    virtual ErrorCode identifyTopCandidate(const Faceprint& faceprint, Candidate& candidate, bool& found,
                                           float threshold) = 0;
    virtual ErrorCode identifyTopCandidates(const Faceprint& faceprint, std::vector<Candidate>& candidates,
                                            bool& found, unsigned int num_candidates, float threshold) = 0;
    virtual ErrorCode getCollectionNames(std::vector<std::string>& collection_names) = 0;
    virtual ErrorCode getCollectionMetadata(const std::string& collection_name, CollectionMetadata& metadata) = 0;
    virtual ErrorCode getCollectionIdentities(const std::string& collection_name,
                                              std::unordered_multimap<std::string, std::string>& identities) = 0;
    // After the twelve operations, so their slots keep their order. identifyTopCandidate
    // for every probe at once: the gallery is read once per block of probes. Every probe
    // is checked before any is searched; the first failing one throws.
    virtual ErrorCode batchIdentifyTopCandidate(const std::vector<Faceprint>& faceprints,
                                                std::vector<Candidate>& candidates, std::vector<uint8_t>& found,
                                                float threshold) = 0;

    // The first Faceprint of a collection fixes its metadata; later ones must match it,
    // else std::runtime_error with a three-line message. Takes the gallery lock itself.
    void checkTemplateHomogeneity(const Faceprint& faceprint);
    // Makes metadata the collection's (store and cache), or what the store already holds
    // for it; throws when the store cannot tell. The caller holds the gallery lock
    // exclusively.
    void updateCollectionMetadata(DbManager::CollectionMetadataInternal& metadata);
    // The options of the SDK whose call created the gallery.
    const ConfigurationOptions& getOptions() const;

protected:
    std::unique_ptr<DbManager> m_db;
    ConfigurationOptions m_options;
    DbManager::CollectionMetadataInternal m_collectionMetadata;
    std::shared_timed_mutex m_galleryLock;
    std::shared_ptr<spdlog::logger> m_logger;

private:
    // Compares with the cached metadata; the caller holds the gallery lock.
    void compareWithCollection(const Faceprint& faceprint) const;
};

}  // namespace Kestrova
