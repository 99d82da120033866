// The stored-record codec: what it writes reads back, in clear and encrypted, and every row
// that cannot be a template of its collection is refused with the warning naming its UUID.
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "db/stored_record.h"
#include "test_support.h"
#include "util/crypto.h"

namespace Kestrova {
namespace {

// Templates in these tests have 128 float slots, 4 bytes each, so 64 slots take 256 bytes.
constexpr uint32_t kSlots = 128;
const Util::Cryptography::Key kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The parameter picks the mode: true hands the codec m_crypto and encrypts, false hands it a null
// pointer and the codec works in clear.
class StoredRecordTest : public ::testing::TestWithParam<bool> {
protected:
    // The members are built in the order they are declared. m_log exists before the sink that
    // writes into it, and m_crypto exists before m_codec takes its address.
    StoredRecordTest()
        : m_logger(std::make_shared<spdlog::logger>("codec_test",
                                                    std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log))),
          m_crypto(kKey), m_codec(m_logger, GetParam() ? &m_crypto : nullptr, false)
    {
        // Keeping only the message text lets each test compare the log with an exact warning line,
        // without timestamps or levels.
        m_logger->set_pattern("%v");
    }

    // Only template_size is set. A size of 0 stands for a collection that has no template yet.
    StoredRecord::Collection collection(uint32_t template_size) const
    {
        DbManager::CollectionMetadataInternal metadata;
        metadata.template_size = template_size;
        return m_codec.collection("faces", metadata);
    }

    std::ostringstream m_log;
    std::shared_ptr<spdlog::logger> m_logger;
    Util::Cryptography::TemplateCrypto m_crypto;
    StoredRecord m_codec;
    std::mt19937 m_rng{3};
};

TEST_P(StoredRecordTest, WhatItWritesReadsBack)
{
    const std::vector<float> vector = TestSupport::unitVector(m_rng, kSlots);
    const StoredRecord::Encoded encoded = m_codec.encode(vector, "Ann Lee");
    for (const uint32_t size : {kSlots, 0u}) {  // 0: a collection before its first template
        const StoredRecord::Decoded decoded =
            m_codec.decode(collection(size), "u1", encoded.identityBytes(), encoded.featureVectorBytes());
        ASSERT_TRUE(decoded.record.has_value());
        EXPECT_TRUE(decoded.readable);
        EXPECT_EQ(decoded.record->feature_vector, vector);
        EXPECT_EQ(decoded.record->identity, "Ann Lee");
        EXPECT_EQ(decoded.record->UUID, "u1");
    }
    EXPECT_EQ(m_log.str(), "");
}

struct Damage {
    const char* name;
    std::size_t keptTemplateBytes;  // of the encoded template (its IV included)
    const char* warning;
};

// The warning and the readable flag have to agree with each kind of truncation, in both modes.
TEST_P(StoredRecordTest, RowsThatCannotBeTemplatesOfTheCollectionAreSkippedWithTheirUUID)
{
    // With encryption, the encoded template starts with one cipher block of IV, so slot byte
    // counts come after it.
    const std::size_t iv = GetParam() ? Util::Cryptography::kBlockSize : 0;
    const std::vector<float> vector = TestSupport::unitVector(m_rng, kSlots);
    const StoredRecord::Encoded encoded = m_codec.encode(vector, "Ann");
    const std::size_t whole = encoded.featureVectorBytes().size;
    // Cutting off 2 bytes leaves a partial float. With 0 bytes, an encrypted row lacks even its IV
    // and reads as cut short, while a clear row has 0 slots. iv plus 128 times 2 bytes is 256
    // bytes of slots, which is 64 floats.
    const Damage damages[] = {
        {"cut inside a slot", whole - 2, "its stored identity or template is cut short"},
        {"no bytes", 0,
         GetParam() ? "its stored identity or template is cut short"
                    : "its template has 0 slots where the collection's templates have 128"},
        {"half the slots", iv + kSlots * 2, "its template has 64 slots where the collection's templates have 128"},
    };
    for (const Damage& damage : damages) {
        m_log.str("");
        // Only the copy's size shrinks, so every damage case starts from the same whole encoding.
        StoredRecord::Bytes featureVector = encoded.featureVectorBytes();
        featureVector.size = damage.keptTemplateBytes;
        const StoredRecord::Decoded decoded = m_codec.decode(collection(kSlots), "u2", encoded.identityBytes(),
                                                             featureVector);
        EXPECT_FALSE(decoded.record.has_value()) << damage.name;
        // A rejected row must not be counted among the rows that decrypted.
        EXPECT_FALSE(decoded.readable) << damage.name;  // never counted as decrypted
        EXPECT_EQ(m_log.str(), std::string("Skipping record u2 of collection \"faces\": ") + damage.warning + "\n")
            << damage.name;
    }
    // The right slot count, but no template a recognizer makes: readable, as a wrong key
    // makes every row.
    m_log.str("");
    // Each slot is 0.5, so the length is sqrt(128 × 0.25) ≈ 5.66, not 1. The slot count passes and
    // the length check refuses the row.
    const StoredRecord::Encoded doubled = m_codec.encode(std::vector<float>(kSlots, 0.5f), "Ann");
    const StoredRecord::Decoded decoded =
        m_codec.decode(collection(kSlots), "u3", doubled.identityBytes(), doubled.featureVectorBytes());
    EXPECT_FALSE(decoded.record.has_value());
    EXPECT_TRUE(decoded.readable);
    EXPECT_NE(m_log.str().find("Skipping record u3 of collection \"faces\": its template has length"),
              std::string::npos);
}

// count keeps the same rows that decode accepts.
TEST_P(StoredRecordTest, CountsKeepOnlyTheRowsALoadKeeps)
{
    StoredRecord::Count count;
    for (const char* identity : {"Ann", "Ann", "Bo"}) {
        const StoredRecord::Encoded encoded = m_codec.encode(TestSupport::unitVector(m_rng, kSlots), identity);
        m_codec.count(collection(kSlots), "u", encoded.identityBytes(), encoded.featureVectorBytes(), count);
    }
    // A 64-slot template in a 128-slot collection is not counted, so faceprints stays at 3.
    const StoredRecord::Encoded other = m_codec.encode(TestSupport::unitVector(m_rng, kSlots / 2), "Cy");
    m_codec.count(collection(kSlots), "u", other.identityBytes(), other.featureVectorBytes(), count);
    // In clear, "Ann" twice and "Bo" give 2 distinct stored identities. Encrypted, each encoding
    // yields its own ciphertext, which gives 3.
    EXPECT_EQ(count.faceprints, 3u);
    // Identities as stored: with encryption each is a ciphertext of its own.
    EXPECT_EQ(count.identities.size(), GetParam() ? 3u : 2u);
}

// The suffixes Encrypted and Clear name the two instantiations in test output.
INSTANTIATE_TEST_SUITE_P(Encryption, StoredRecordTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& encrypted) { return encrypted.param ? "Encrypted" : "Clear"; });

}  // namespace
}  // namespace Kestrova
