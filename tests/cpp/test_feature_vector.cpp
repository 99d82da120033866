/*
 * Checks three things: how float feature values are quantised into 16-bit integers and packed two
 * to a float slot, the dot product over two float vectors, and the mapping from model-name strings
 * to model enums. Packed output is read back through unpack, which reinterprets each slot's bytes
 * as int16 values in memory order, so each test can state the expected integers directly. The
 * quantisation cases are parameterised. The packing tests cover byte layout, odd counts and the
 * empty input. The name test covers exact-case lookups and the message thrown for an unknown name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "util/packed_template.h"
#include "vision/face_recognizer.h"

namespace Kestrova {
namespace {

// The packed vector's storage read back as 16-bit values in memory order.
std::vector<int16_t> unpack(const std::vector<float>& packed)
{
    // Each 4-byte float slot holds two 16-bit values, so n slots read back as 2n values; memcpy
    // copies the bytes without reading floats through an int16 pointer.
    std::vector<int16_t> values(packed.size() * 2);
    std::memcpy(values.data(), packed.data(), values.size() * sizeof(int16_t));
    return values;
}

// One quantisation case: the float fed to the packer and the 16-bit value it must store.
struct QuantiseCase {
    float value;
    int16_t expected;
};

class Quantisation : public ::testing::TestWithParam<QuantiseCase> {};

TEST_P(Quantisation, RoundsHalvesAwayFromZeroAndClampsToSixteenBits)
{
    const QuantiseCase& c = GetParam();
    // A zero partner fills the slot, so q has exactly two entries and the second must stay 0
    // whatever the first rounds or clamps to.
    const std::vector<int16_t> q = unpack(PackedTemplate::pack({c.value, 0.0f}));
    EXPECT_EQ(q[0], c.expected) << "value " << c.value;
    EXPECT_EQ(q[1], 0);
}

// 2.5 / 32768 and friends are exact floats whose scaled value ends in .5.
INSTANTIATE_TEST_SUITE_P(Values, Quantisation,
                         ::testing::Values(QuantiseCase{1.0f, 32767}, QuantiseCase{-1.0f, -32768},
                                           QuantiseCase{0.5f, 16384}, QuantiseCase{-0.5f, -16384},
                                           QuantiseCase{2.5f / 32768.0f, 3}, QuantiseCase{-2.5f / 32768.0f, -3},
                                           QuantiseCase{1.5f / 32768.0f, 2}, QuantiseCase{-1.5f / 32768.0f, -2},
                                           QuantiseCase{0.4f / 32768.0f, 0}, QuantiseCase{1.2f, 32767},
                                           QuantiseCase{-1.2f, -32768}));

TEST(Packing, PutsTheEvenIndexedValueInTheLowBytesOfEachSlot)
{
    // Four values fill two slots: 0.5 scales to 16384, -0.5 to -16384, 1/32768 to 1 and 0 to 0,
    // the scale of 32768 shown by the quantisation cases.
    const std::vector<float> packed = PackedTemplate::pack({0.5f, -0.5f, 1.0f / 32768.0f, 0.0f});
    ASSERT_EQ(packed.size(), 2u);
    uint8_t bytes[8];
    std::memcpy(bytes, packed.data(), sizeof(bytes));
    // 16384 = 0x4000, -16384 = 0xC000, 1 = 0x0001, little-endian.
    const uint8_t expected[8] = {0x00, 0x40, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x00};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
    }
}

TEST(Packing, OddCountEndsInAHalfFilledSlotAndEmptyStaysEmpty)
{
    // Three values need two slots: 0.25 scales to 8192, and the unused upper half of the last slot
    // reads back as 0.
    const std::vector<int16_t> q = unpack(PackedTemplate::pack({0.5f, 0.25f, -0.25f}));
    EXPECT_EQ(q, (std::vector<int16_t>{16384, 8192, -8192, 0}));
    // An empty input gives no slot at all, not one zeroed slot.
    EXPECT_TRUE(PackedTemplate::pack({}).empty());
}

TEST(DotProduct, SumsOverTheFirstVectorInIndexOrder)
{
    // The sum runs over the first vector's length only, so an empty first vector gives 0, and
    // below 1*3 + 2*4 = 11 with the trailing 100 ignored.
    EXPECT_EQ(FaceRecognizer::dotProduct({}, {1.0f}), 0.0f);
    EXPECT_EQ(FaceRecognizer::dotProduct({1.0f, 2.0f}, {3.0f, 4.0f, 100.0f}), 11.0f);
    // In index order 1e8 absorbs the 1 before the -1e8 cancels it.
    EXPECT_EQ(FaceRecognizer::dotProduct({1e8f, 1.0f, -1e8f}, {1.0f, 1.0f, 1.0f}), 0.0f);
}

TEST(ModelNames, MapBothWaysExactly)
{
    EXPECT_EQ(FaceRecognizer::getModel("kvv5"), FacialRecognitionModel::KVV5);
    // The name "kvv4" maps to FULL.
    EXPECT_EQ(FaceRecognizer::getModel("kvv4"), FacialRecognitionModel::FULL);
    // EXPECT_THROW needs the exception to escape, so the inner catch checks the exact message and
    // then rethrows; "KVV5" is rejected, so the lookup is case-sensitive.
    EXPECT_THROW(
        {
            try {
                FaceRecognizer::getModel("KVV5");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Unsupported model name: KVV5");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace Kestrova
