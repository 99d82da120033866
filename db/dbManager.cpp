/*
 * Implements the parts of DbManager that every store shares: key setup for template encryption,
 * the default behaviour of the optional virtual operations, and the static helpers for UUIDs,
 * table names, model options and the JSON form of a Faceprint. A compressed Faceprint's vector is
 * written as the raw bytes of its float storage, and an uncompressed one as plain numbers. The
 * reader chooses between these forms from model_options, so model_options must be decoded before
 * feature_vector. describeCollection gets its counts through the overridable countRecords, whose
 * default reports failure.
 */
#include "db/dbManager.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <uuid/uuid.h>

#include "util/crypto.h"

namespace Kestrova {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kTemplateKeyBytes = 16;  // AES-128 key: the first half of the SHA-256 digest
constexpr std::size_t kUuidTextBytes = DbManager::kUuidLength + 1;  // and the terminator
constexpr std::size_t kSlotBytes = sizeof(float);
constexpr unsigned kMaxByteValue = 255;

const char* const kMemberNames[] = {"sdk_version", "model_name", "model_options", "feature_vector"};
constexpr int kTypeErrorId = 302;  // the JSON library's "type must be ..." error

// The JSON library converts booleans to numbers silently; a vector element must be a number.
const Json& requireNumber(const Json& element)
{
    if (!element.is_number()) {
        // Raising the library's own type_error with id 302 makes a boolean or string element fail
        // the same way as any other JSON type mismatch, so callers need only one catch.
        throw Json::type_error::create(kTypeErrorId, "type must be number, but is " + std::string(element.type_name()),
                                       &element);
    }
    return element;
}

// The bytes of a compressed vector, in memory order.
Json storageBytes(const std::vector<float>& vector)
{
    Json bytes = Json::array();
    const auto* data = reinterpret_cast<const uint8_t*>(vector.data());
    // Each float contributes kSlotBytes bytes in host memory order, so a vector of two slots gives
    // eight byte values; readStorageBytes copies them back in the same order.
    for (std::size_t i = 0; i < vector.size() * kSlotBytes; ++i) {
        bytes.push_back(data[i]);
    }
    return bytes;
}

// JSON has no NaN or infinity: such a slot (a compressed pair that forms one, under a flag
// that says uncompressed) is refused rather than written as null.
Json slotValues(const std::vector<float>& vector)
{
    Json values = Json::array();
    for (std::size_t i = 0; i < vector.size(); ++i) {
        // The check runs before anything is returned, so a refused vector never yields a partial
        // array.
        if (!std::isfinite(vector[i])) {
            throw std::invalid_argument("Cannot write the Faceprint as JSON: slot " + std::to_string(i) +
                                        " of its feature vector is not a finite number. Compressed templates "
                                        "travel by pickle or get_quantized_vector");
        }
        // Widening to double is exact, so reading the number back and narrowing it gives the same
        // float.
        values.push_back(static_cast<double>(vector[i]));
    }
    return values;
}

// Fills vector from an array of byte values; false for a value outside 0..255 or a count
// that does not make whole slots. A member of another type throws the JSON type error.
bool readStorageBytes(const Json& member, std::vector<float>& vector)
{
    const auto& bytes = member.get_ref<const Json::array_t&>();
    // The whole-slot check comes before any element is inspected: six bytes are refused at once,
    // while eight bytes make two slots.
    if (bytes.size() % kSlotBytes != 0) {
        return false;
    }
    std::vector<uint8_t> storage;
    storage.reserve(bytes.size());
    for (const Json& byte : bytes) {
        // A non-number such as true throws through requireNumber, whereas a fraction such as 1.5
        // only returns false.
        if (!requireNumber(byte).is_number_integer()) {
            return false;  // a fraction
        }
        const auto value = byte.get<int64_t>();
        if (value < 0 || value > static_cast<int64_t>(kMaxByteValue)) {
            return false;
        }
        storage.push_back(static_cast<uint8_t>(value));
    }
    // After the resize the vector holds exactly storage.size() bytes, so the copy fills it with
    // nothing left over.
    vector.resize(storage.size() / kSlotBytes);
    // The copy is skipped for an empty array because data() of an empty vector may be null, and
    // memcpy with a null pointer is undefined even for zero bytes.
    if (!storage.empty()) {
        std::memcpy(vector.data(), storage.data(), storage.size());
    }
    return true;
}

// Fills vector from an array of numbers; false for a number beyond the float range.
bool readSlotValues(const Json& member, std::vector<float>& vector)
{
    const auto& values = member.get_ref<const Json::array_t&>();
    // Values are appended rather than assigned, so the caller must hand in an empty vector, as
    // jsonToFaceprint does.
    vector.reserve(values.size());
    for (const Json& element : values) {
        const auto value = requireNumber(element).get<double>();
        // Only finite values beyond the float range are refused: 1e39 fails, while 3e38 is
        // narrowed.
        if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
            return false;
        }
        vector.push_back(static_cast<float>(value));
    }
    return true;
}

}  // namespace

DbManager::Record::Record(const std::vector<float>& feature_vector_, const std::string& identity_,
                          const std::string& UUID_)
    : feature_vector(feature_vector_), identity(identity_), UUID(UUID_)
{
}

DbManager::Record::Record(std::vector<float>&& feature_vector_, std::string&& identity_, std::string&& UUID_) noexcept
    : feature_vector(std::move(feature_vector_)), identity(std::move(identity_)), UUID(std::move(UUID_))
{
}

DbManager::DbManager(std::shared_ptr<spdlog::logger> logger, ConfigurationOptions options)
    : m_logger(std::move(logger)), m_options(std::move(options))
{
    // Without encryption, m_templateCrypto stays null.
    if (!m_options.encrypt_database.enable_encryption) {
        return;
    }
    if (m_options.encrypt_database.key.empty()) {
        throw std::runtime_error("Must provide encryption key if encryption is enabled");
    }
    // The configured key may have any length: its SHA-256 digest is cut to 16 bytes for AES-128,
    // and both local copies are wiped once TemplateCrypto has been built.
    std::array<uint8_t, 32> digest{};
    Util::Cryptography::sha256(m_options.encrypt_database.key, digest);
    std::array<uint8_t, kTemplateKeyBytes> key{};
    std::memcpy(key.data(), digest.data(), key.size());
    m_templateCrypto = std::make_unique<Util::Cryptography::TemplateCrypto>(key);
    OPENSSL_cleanse(digest.data(), digest.size());
    OPENSSL_cleanse(key.data(), key.size());
}

DbManager::~DbManager() = default;

void DbManager::refuseOtherEncryption(const CollectionMetadataInternal& metadata) const
{
    // A collection with no template yet has no encryption flag that counts, so it loads under
    // either setting.
    if (metadata.template_size != 0 && metadata.encryption != m_options.encrypt_database.enable_encryption) {
        throw std::runtime_error(metadata.encryption
                                     ? "Error, trying to load encrypted database. Must enable encryption in SDK."
                                     : "Error, trying to load un-encrypted database. Must disable encryption in SDK.");
    }
}

// This default ignores the gallery, because only stores that send change notifications need it.
void DbManager::registerMatcher(RemoteChangeTarget* /*gallery*/) {}

bool DbManager::fixCollectionMetadata(CollectionMetadataInternal& metadata)
{
    // A store shared with no other process has no race to settle, so writing the metadata is
    // enough.
    return writeCollectionMetadata(metadata);
}

bool DbManager::acceptsEnrolment(const Faceprint& /*faceprint*/, const std::string& /*identity*/)
{
    return true;
}

std::string DbManager::databaseName(const std::string& connection_string) const
{
    return connection_string;
}

bool DbManager::countRecords(const std::string& /*table*/, const CollectionMetadataInternal& /*stored*/,
                             unsigned long long& /*identities*/, unsigned long long& /*faceprints*/)
{
    // Stores that do not override this make describeCollection return false for any collection
    // that has templates.
    return false;
}

bool DbManager::describeCollection(const std::string& collection_name, const CollectionMetadataInternal& stored,
                                   CollectionMetadata& metadata)
{
    // A collection with no template returns true and leaves `metadata` as the caller passed it.
    if (stored.template_size == 0) {
        m_logger->warn("No templates have been enrolled into collection, therefore collection has no metadata");
        return true;
    }
    unsigned long long identities = 0;
    unsigned long long faceprints = 0;
    if (!countRecords(collection_name, stored, identities, faceprints)) {
        return false;
    }
    metadata.collection_name = collection_name;
    metadata.num_identities = identities;
    metadata.num_faceprints = faceprints;
    metadata.model_name = stored.model_name;
    metadata.feature_vector_size_bytes = static_cast<uint16_t>(stored.template_size);
    metadata.model_options = stored.model_options;
    metadata.encrypted = stored.encryption;
    return true;
}

std::string DbManager::generateUUID()
{
    uuid_t uuid;
    uuid_generate(uuid);
    // The buffer holds 36 characters of text plus the terminator that uuid_unparse_lower writes.
    char text[kUuidTextBytes] = {};
    uuid_unparse_lower(uuid, text);
    return std::string(text);
}

bool DbManager::isMetadataTable(const std::string& table_name)
{
    // Checking the length first keeps the subtraction from underflowing on short names;
    // "_metadata" itself matches with an empty collection part.
    return table_name.size() >= kMetadataSuffixLength &&
           table_name.compare(table_name.size() - kMetadataSuffixLength, kMetadataSuffixLength, kMetadataSuffix) == 0;
}

bool DbManager::namesCollection(const std::string& name, const std::function<bool(const std::string&)>& tableExists)
{
    if (!tableExists(name)) {
        return false;
    }
    // If both "faces_metadata" and "faces" exist, then "faces_metadata" is the metadata table of
    // "faces" and not a collection. If "faces" is absent, "faces_metadata" counts as a collection
    // of its own.
    return !isMetadataTable(name) || !tableExists(name.substr(0, name.size() - kMetadataSuffixLength));
}

void DbManager::refuseTakenTables(const std::string& name, const std::string& store, const std::string& note,
                                  const std::function<std::string(const std::string&)>& takenBy)
{
    // The collection's table is checked before its metadata table, and the first one already taken
    // determines the message.
    for (const std::string& table : {name, name + kMetadataSuffix}) {
        const std::string taken = takenBy(table);
        if (!taken.empty()) {
            throw std::invalid_argument("Collection name \"" + name + "\" cannot be used: " + store +
                                        " would keep it in the table \"" + taken + "\" of another collection" + note);
        }
    }
}

std::string DbManager::stringifyModelOptions(const ModelOptions& options)
{
    // Only these two strings exist, and destringifyModelOptions maps them back, throwing for any
    // other text.
    return options.fr_vector_compression ? "matchSpeedOpt" : "none";
}

ModelOptions DbManager::destringifyModelOptions(const std::string& text)
{
    ModelOptions options;
    if (text == "none") {
        options.fr_vector_compression = false;
    } else if (text == "matchSpeedOpt") {
        options.fr_vector_compression = true;
    } else {
        throw std::runtime_error("Unexpected model option: " + text);
    }
    return options;
}

std::string DbManager::faceprintToJson(const Faceprint& faceprint)
{
    Json json;
    json["sdk_version"] = faceprint.sdk_version;
    json["model_name"] = faceprint.model_name;
    json["model_options"] = stringifyModelOptions(faceprint.model_options);
    json["feature_vector"] = faceprint.model_options.fr_vector_compression ? storageBytes(faceprint.feature_vector)
                                                                           : slotValues(faceprint.feature_vector);
    return json.dump();
}

ErrorCode DbManager::jsonToFaceprint(const std::string& json_string, Faceprint& faceprint)
{
    // Malformed text makes parse throw; the checks below return FAILED only for valid JSON of the
    // wrong shape.
    const Json json = Json::parse(json_string);
    if (!json.is_object()) {
        return ErrorCode::FAILED;
    }
    for (const char* name : kMemberNames) {
        if (!json.contains(name)) {
            return ErrorCode::FAILED;
        }
    }
    // A member of the wrong type throws the library's type_error instead of returning FAILED.
    faceprint.model_name = json.at("model_name").get<std::string>();
    faceprint.sdk_version = json.at("sdk_version").get<std::string>();
    // Model options are decoded before the vector because their compression flag decides which of
    // the two reader functions parses it.
    faceprint.model_options = destringifyModelOptions(json.at("model_options").get<std::string>());

    // The vector is cleared because both reader functions append to it.
    faceprint.feature_vector.clear();
    const Json& vector = json.at("feature_vector");
    const bool read = faceprint.model_options.fr_vector_compression ? readStorageBytes(vector, faceprint.feature_vector)
                                                                    : readSlotValues(vector, faceprint.feature_vector);
    if (!read) {
        // Only the vector is reset on failure: the name, version and options already decoded stay
        // in `faceprint`.
        faceprint.feature_vector.clear();
        return ErrorCode::FAILED;
    }
    return ErrorCode::NO_ERROR;
}

}  // namespace Kestrova
