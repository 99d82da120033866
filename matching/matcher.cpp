/*
 * Builds the gallery's store and keeps one set of collection metadata shared by every Faceprint
 * written to it. The constructor takes an injected store or makes one from options.dbms.
 * checkTemplateHomogeneity first checks under the shared gallery lock. Only when nothing is fixed
 * yet does it take the lock exclusively and record the first Faceprint's metadata through the
 * store with updateCollectionMetadata; it then compares with compareWithCollection. A mismatch
 * throws with a message built by describe.
 */
#include "matching/matcher.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "db/memory_only.h"
#include "db/postgresDbManager.h"
#include "db/sqliteDbManager.h"

namespace Kestrova {
namespace {

// Each handled dbms value returns inside the switch, so only a value outside the three cases
// reaches the throw.
std::unique_ptr<DbManager> makeStore(const ConfigurationOptions& options, const std::shared_ptr<spdlog::logger>& logger)
{
    switch (options.dbms) {
    case DatabaseManagementSystem::SQLITE:
        return std::make_unique<SqliteDbManager>(logger, options);
    case DatabaseManagementSystem::POSTGRESQL:
        return std::make_unique<PostgresDbManager>(logger, options);
    case DatabaseManagementSystem::NONE:
        return std::make_unique<MemoryOnly>(logger, options);
    }
    throw std::invalid_argument("Unsupported database management system");
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Builds one line of the mismatch message; it is used for both the Got and the Expected line, so
// the two read alike.
std::string describe(std::size_t size, const std::string& model_name, const ModelOptions& options, bool encryption)
{
    return "Size: " + std::to_string(size) + ", Model Name: " + model_name +
           ", Model Options: " + DbManager::stringifyModelOptions(options) +
           ", Database encryption: " + boolText(encryption);
}

}  // namespace

Matcher::Matcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger)
    : Matcher(options, std::move(logger), nullptr)
{
}

// m_db is declared before m_logger, so makeStore reads the logger parameter before m_logger's
// initializer moves from it.
Matcher::Matcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger,
                 std::unique_ptr<DbManager> store)
    : m_db(store ? std::move(store) : makeStore(options, logger)), m_options(options), m_logger(std::move(logger))
{
    m_collectionMetadata.model_options.fr_vector_compression = false;
}

Matcher::~Matcher() = default;

void Matcher::checkTemplateHomogeneity(const Faceprint& faceprint)
{
    {
        // Once template_size is nonzero the metadata is fixed, so concurrent callers only compare
        // and never exclude each other.
        std::shared_lock<std::shared_timed_mutex> lock(m_galleryLock);
        if (m_collectionMetadata.template_size != 0) {
            compareWithCollection(faceprint);
            return;
        }
    }
    // The shared lock is released before this one is taken, since it cannot be upgraded. Another
    // thread may fix the metadata in between, hence the second test of template_size.
    std::unique_lock<std::shared_timed_mutex> lock(m_galleryLock);
    if (m_collectionMetadata.template_size == 0) {
        DbManager::CollectionMetadataInternal metadata;
        // A 512-slot feature vector fixes template_size at 512; every later Faceprint must have
        // 512 slots.
        metadata.template_size = static_cast<uint32_t>(faceprint.feature_vector.size());
        metadata.model_name = faceprint.model_name;
        metadata.model_options = faceprint.model_options;
        metadata.encryption = m_options.encrypt_database.enable_encryption;
        updateCollectionMetadata(metadata);
    }
    // Another process sharing the store may have fixed other metadata first.
    compareWithCollection(faceprint);
}

void Matcher::compareWithCollection(const Faceprint& faceprint) const
{
    // Encryption comes from the gallery's options, not the Faceprint, so it is compared against
    // the flag recorded with the collection.
    const bool encryption = m_options.encrypt_database.enable_encryption;
    const DbManager::CollectionMetadataInternal& expected = m_collectionMetadata;
    // Of the model options only fr_vector_compression is compared, though describe prints them
    // all.
    if (faceprint.feature_vector.size() == expected.template_size &&
        faceprint.model_options.fr_vector_compression == expected.model_options.fr_vector_compression &&
        faceprint.model_name == expected.model_name && encryption == expected.encryption) {
        return;
    }
    throw std::runtime_error(
        "[Error] Faceprint metadata does not match metadata in collection\n[Got]      " +
        describe(faceprint.feature_vector.size(), faceprint.model_name, faceprint.model_options, encryption) +
        "\n[Expected] " +
        describe(expected.template_size, expected.model_name, expected.model_options, expected.encryption));
}

void Matcher::updateCollectionMetadata(DbManager::CollectionMetadataInternal& metadata)
{
    // Without the store's answer it is unknown whether another process fixed other metadata,
    // and a template written now might never be searchable: nothing is written.
    if (!m_db->fixCollectionMetadata(metadata)) {
        // Throwing here leaves m_collectionMetadata as it was, so the next call retries the fixing
        // step.
        throw std::runtime_error("Error: unable to record the collection metadata in the database");
    }
    // metadata is taken by non-const reference, so by now it may hold what the store already had
    // rather than what the caller passed.
    m_collectionMetadata = std::move(metadata);
}

const ConfigurationOptions& Matcher::getOptions() const
{
    return m_options;
}

}  // namespace Kestrova
