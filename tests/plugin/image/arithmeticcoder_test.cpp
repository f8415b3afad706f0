/*
 * Exercises an adaptive arithmetic coder by round trips, by its refusals, and against two slow
 * models of the same code. RandomWords supplies the symbols for most round trips, and
 * DecodeBySymbol and ReferenceEncode drive the coder's own model one symbol at a time, so that the
 * segment decoders and encoders can be compared with them value by value and byte by byte. Word
 * segments use 17 code bits and byte segments 16; a step-by-step run must set the same width, then
 * reset or count the model before it codes. The generators have fixed seeds, so a failure repeats,
 * but adding a draw shifts the data of the cases after it.
 */
#include "arithmeticcoder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Values of an alphabet of A symbols with offset q: -q .. A - 1 - q.
std::vector<int16_t> RandomWords(int32_t symbols, size_t count, std::mt19937 &random, bool skewed)
{
    // The bounds are inclusive and run over exactly `symbols` values: 21 symbols with offset 10
    // give -10..10. One symbol leaves a single possible value, so that a segment differs from
    // another only in its length.
    const int32_t q = CArithmeticCoder::SignedOffset(symbols);
    std::uniform_int_distribution<int32_t> any(-q, symbols - 1 - q);
    std::geometric_distribution<int32_t> small(0.3);
    std::vector<int16_t> values(count);
    for (int16_t &v : values) {
        // The skewed form gives small magnitudes of either sign, which lets an adaptive model
        // develop very unequal frequencies; the uniform form keeps them close together. The
        // geometric draw has no upper end, hence the clamp below: a 9 drawn for 3 symbols becomes
        // 1.
        int32_t x = skewed ? small(random) * (random() % 2 ? 1 : -1) : any(random);
        v = static_cast<int16_t>(std::clamp(x, -q, symbols - 1 - q));
    }
    return values;
}

} // namespace

TEST(ArithmeticCoder, WordsRoundTripForAlphabetsFromOneToTheLargest)
{
    // One coder serves all alphabets in turn, so the test also fails if a segment call depends on
    // model state left by the one before it.
    CArithmeticCoder coder;
    std::mt19937 random(1);
    for (int32_t symbols : {1, 2, 3, 4, 5, 17, 202, 255, 256, 257, 1000, 10002, 16382, 16383}) {
        for (bool skewed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << symbols << (skewed ? " skewed" : " uniform"));
            const std::vector<int16_t> values =
                RandomWords(symbols, symbols > 1000 ? 400 : 3000, random, skewed);
            std::vector<uint8_t> stream;
            ASSERT_TRUE(coder.EncodeWords(stream, values.data(), values.size(), symbols));
            std::vector<int16_t> decoded(values.size());
            // The position is read and advanced by the decoder, so it has to start at the
            // beginning of the segment. The count is what tells how many of the decoded slots were
            // filled.
            size_t position = 0, count = 0;
            ASSERT_TRUE(coder.DecodeWords(stream.data(), stream.size(), position, decoded.data(),
                                          decoded.size(), count, symbols));
            EXPECT_EQ(count, values.size());
            EXPECT_EQ(decoded, values);
            EXPECT_LE(position, stream.size() + 2) << "read-ahead stays within two bytes";
        }
    }
}

TEST(ArithmeticCoder, SegmentFormsRoundTrip)
{
    CArithmeticCoder coder;
    std::mt19937 random(2);
    for (int32_t symbols : {1, 2, 9, 10, 203, 257}) {
        SCOPED_TRACE(symbols);
        const std::vector<int16_t> words = RandomWords(symbols, 2000, random, true);
        // Narrowing happens before encoding, and the result is compared with the narrowed values.
        // With 257 symbols a word can be 128, which becomes -128 as a signed byte and is still a
        // valid symbol.
        std::vector<int8_t> values(words.begin(), words.end());
        for (bool isStatic : {false, true}) {
            std::vector<uint8_t> stream;
            ASSERT_TRUE(isStatic ? coder.EncodeValuesStatic(stream, values.data(), values.size(), symbols)
                                 : coder.EncodeValues(stream, values.data(), values.size(), symbols));
            if (isStatic) {
                // Two bytes are stored for each symbol and two for the end symbol, so 257 symbols
                // put at least 516 bytes in the stream however short the code is.
                EXPECT_GE(stream.size(), 2 * size_t(symbols + 1)) << "frequency table ahead of the code";
            }
            std::vector<int8_t> decoded(values.size());
            size_t position = 0, count = 0;
            ASSERT_TRUE(isStatic ? coder.DecodeValuesStatic(stream.data(), stream.size(), position,
                                                            decoded.data(), decoded.size(), count, symbols)
                                 : coder.DecodeValues(stream.data(), stream.size(), position, decoded.data(),
                                                      decoded.size(), count, symbols));
            EXPECT_EQ(decoded, values);
        }
    }
    // Bytes with the alphabet of 257 every caller passes.
    std::vector<uint8_t> bytes(5000);
    // Bytes are coded without an offset, so 0..255 are the symbols themselves. The squares repeat
    // small values at first and then wrap around: i = 5 gives 25 >> 3 = 3, and i = 46 gives 264,
    // stored as 8.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * i) >> 3);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(coder.EncodeBytes(stream, bytes.data(), bytes.size(), 257));
    std::vector<uint8_t> decoded(bytes.size());
    size_t position = 0, count = 0;
    ASSERT_TRUE(coder.DecodeBytes(stream.data(), stream.size(), position, decoded.data(), decoded.size(),
                                  count, 257));
    EXPECT_EQ(decoded, bytes);
}

TEST(ArithmeticCoder, EmptySegmentIsTheEndSymbolAlone)
{
    CArithmeticCoder coder;
    std::vector<uint8_t> stream;
    // With a size of zero there is no value to read, so a null pointer is accepted. The end symbol
    // is still written, because the decoder finds the end of a segment by it and not by a stored
    // length.
    ASSERT_TRUE(coder.EncodeValues(stream, nullptr, 0, 21));
    EXPECT_GT(stream.size(), 0u);
    EXPECT_LE(stream.size(), 3u);
    int8_t out[4];
    // The count starts at a value the decoder cannot produce with room for four, so the zero
    // expected below must have been written by the call.
    size_t position = 0, count = 99;
    ASSERT_TRUE(coder.DecodeValues(stream.data(), stream.size(), position, out, 4, count, 21));
    EXPECT_EQ(count, 0u);
}

TEST(ArithmeticCoder, SignedOffsetsCoverTheZeroTreeSymbol)
{
    EXPECT_EQ(CArithmeticCoder::SignedOffset(257), 128);
    EXPECT_EQ(CArithmeticCoder::SignedOffset(21), 10);
    EXPECT_EQ(CArithmeticCoder::SignedOffset(22), 10) << "2q + 2 codes q + 1 too";
    CArithmeticCoder coder;
    // The extremes of a signed byte land on symbols 0 and 255 with offset 128, both inside the
    // alphabet of 257.
    const int8_t signedBytes[] = {-128, 127, 0, -1, 1};
    std::vector<uint8_t> stream;
    ASSERT_TRUE(coder.EncodeValues(stream, signedBytes, 5, 257));
    // With offset 10 the value 11 becomes symbol 21, the last one of 22 symbols (0..21) but one
    // past the end of 21 symbols (0..20). The same array therefore passes or fails by the alphabet
    // alone.
    const int8_t mark[] = {11, -10, 10, 0};
    EXPECT_TRUE(coder.EncodeValues(stream, mark, 4, 22));
    EXPECT_FALSE(coder.EncodeValues(stream, mark, 4, 21)) << "11 is outside -10..10";
    // Alphabet sizes outside 1..WAVELET_MAX_SYMBOLS are refused by the return value, whatever the
    // values are.
    EXPECT_FALSE(coder.EncodeValues(stream, mark, 4, 0));
    EXPECT_FALSE(coder.EncodeValues(stream, mark, 4, CArithmeticCoder::WAVELET_MAX_SYMBOLS + 1));
}

TEST(ArithmeticCoder, ModelHalvesAtItsLimitAndNeverDropsAFrequencyToZero)
{
    CArithmeticCoder coder;
    coder.SetAlphabet(5, 16);
    coder.ResetModel();
    // A reset model gives a frequency of one to each of the five symbols and to the end symbol,
    // hence a total of six.
    EXPECT_EQ(coder.ModelTotal(), 6u);
    // The index is the symbol's place in the model's order, not the symbol itself. It is kept from
    // before the updates to find out afterwards which symbol took that place.
    const uint32_t index = coder.SymbolToIndex(3);
    // The index is looked up again in each round because UpdateModel may move the symbol; a stored
    // index would then count for whichever symbol had been swapped into its place.
    for (int i = 0; i < 5000; ++i)
        coder.UpdateModel(coder.SymbolToIndex(3));
    EXPECT_LE(coder.ModelTotal(), 8192u + 10);
    EXPECT_EQ(coder.SymbolToIndex(3), 1u) << "the frequent symbol moved to the front";
    EXPECT_EQ(coder.IndexToSymbol(1), 3u);
    EXPECT_EQ(coder.IndexToSymbol(index), 0u) << "swapped with the symbol that held index 1";
    // A frequency of zero would give the symbol an empty share of the range, and it could no
    // longer be coded. The loop covers the end symbol at index 6 as well, without which a segment
    // could not be closed.
    for (uint32_t i = 1; i <= 6; ++i)
        EXPECT_GE(coder.Frequency(i), 1u);

    // A static model whose counts exceed the limit is halved before use; a
    // count reaching 65536 is held at 65535 first.
    std::vector<int32_t> values(70000, 0);
    // The counting offset of 1 turns the zeros into symbol 1 and this value into symbol 2. Symbol
    // 0 does not occur at all and must still keep a frequency of at least one.
    values.push_back(1);
    coder.SetAlphabet(3, 16);
    coder.CountModel(values.data(), values.size(), 1);
    EXPECT_LE(coder.ModelTotal(), 8192u);
    EXPECT_GE(coder.Frequency(coder.SymbolToIndex(0)), 1u);
    // Plain halving takes 65535 to about 8191 in three steps. Together with the other symbols'
    // counts of at least one that still exceeds 8192, so a fourth step leaves about 4095. A count
    // that had wrapped at 65536 would be far smaller.
    EXPECT_GT(coder.Frequency(coder.SymbolToIndex(1)), 4000u);
}

TEST(ArithmeticCoder, DecodingIsBoundedByItsInputAndCapacity)
{
    CArithmeticCoder coder;
    std::mt19937 random(5);
    const std::vector<int16_t> words = RandomWords(41, 400, random, true);
    const std::vector<int8_t> values(words.begin(), words.end());
    std::vector<uint8_t> stream;
    ASSERT_TRUE(coder.EncodeValues(stream, values.data(), values.size(), 41));
    std::vector<int8_t> decoded(values.size());
    size_t position = 0, count = 0;
    // All 400 values were encoded, so with room for 399 the decoder meets another value where it
    // would need the end symbol. It reports failure but leaves the count at the values that
    // fitted.
    EXPECT_FALSE(coder.DecodeValues(stream.data(), stream.size(), position, decoded.data(), 399, count, 41))
        << "one value more than the caller's room";
    EXPECT_EQ(count, 399u);
    // Truncated input reads zero bits past its end: it ends by the end symbol
    // or the capacity, never past the buffer (the sanitiser would see it).
    for (size_t cut = 0; cut < stream.size(); cut += 7) {
        // The copy has exactly the cut length, so that a read past the end leaves the allocation
        // and does not quietly hit the rest of the stream. The first cut is an empty input. The
        // result is not checked, since a cut segment may end either way.
        std::vector<uint8_t> part(stream.begin(), stream.begin() + cut);
        position = 0;
        coder.DecodeValues(part.data(), part.size(), position, decoded.data(), decoded.size(), count, 41);
        EXPECT_LE(count, decoded.size());
    }
    // A few bytes of noise can keep the decoder going far past them on zero
    // bits; no encoder wrote such a segment, so it is refused rather than
    // handed back as thousands of values.
    int refused = 0;
    std::vector<int8_t> room(100000);
    for (int trial = 0; trial < 300; ++trial) {
        // The inputs are one to six bytes long, far too short for the 100000 values there is room
        // for.
        std::vector<uint8_t> noise(1 + trial % 6);
        for (uint8_t &b : noise)
            b = static_cast<uint8_t>(random());
        position = 0;
        const bool ok =
            coder.DecodeValues(noise.data(), noise.size(), position, room.data(), room.size(), count, 41);
        if (ok) {
            EXPECT_LE(position, noise.size() + 4) << trial;
        } else {
            // A refusal has to come before the room is full. If the count reached the capacity,
            // the decoder would have been stopped by the caller's buffer and not by the end of its
            // input.
            EXPECT_LT(count, room.size()) << trial;
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    // A static table that no encoder writes is refused.
    std::vector<uint8_t> table = {0, 0, 5, 0, 5, 0, 1, 2, 3};
    position = 0;
    EXPECT_FALSE(coder.DecodeValuesStatic(table.data(), table.size(), position, decoded.data(),
                                          decoded.size(), count, 2));
    // Three frequencies of 65535 add up to 196605, far above the limit of 8192 to which a counted
    // model is halved before its table is written.
    table = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    position = 0;
    EXPECT_FALSE(coder.DecodeValuesStatic(table.data(), table.size(), position, decoded.data(),
                                          decoded.size(), count, 2));
    position = 0;
    EXPECT_FALSE(
        coder.DecodeValuesStatic(table.data(), 3, position, decoded.data(), decoded.size(), count, 2))
        << "short table";
}

TEST(ArithmeticCoder, InputBitTakesEachByteLowestBitFirstAndZerosBehindTheInput)
{
    CArithmeticCoder coder;
    const uint8_t bytes[] = {0xB1, 0x02};
    coder.StartInput(bytes, sizeof bytes, 0);
    std::vector<uint32_t> bits;
    for (int i = 0; i < 20; ++i)
        bits.push_back(coder.InputBit());
    // 0xB1 is 10110001 in binary and comes out from the right as 1, 0, 0, 0, 1, 1, 0, 1; 0x02
    // follows as 0, 1 and six zeros. The last four zeros lie behind the two bytes.
    const std::vector<uint32_t> expected = {1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bits, expected);
    // Twenty bits reach into a third byte, so the position counts on past the input's two bytes.
    // Decoders report such positions too, which is why a position may exceed the stream size.
    EXPECT_EQ(coder.InputPosition(), 3u) << "the cursor stands behind the byte of the last bit";
}

// Symbol by symbol through DecodeSymbol and UpdateModel, as a caller driving
// the coder itself would decode an adaptive segment.
template <typename T>
std::vector<T> DecodeBySymbol(CArithmeticCoder &coder, const std::vector<uint8_t> &stream, int32_t symbols,
                              uint32_t codeBits, int32_t offset, size_t &position)
{
    // The order matters: the alphabet fixes the model's size and code width, the reset needs that
    // size, and StartDecoding takes its first bits from the input set just before it.
    coder.SetAlphabet(symbols, codeBits);
    coder.ResetModel();
    coder.StartInput(stream.data(), stream.size(), 0);
    coder.StartDecoding();
    std::vector<T> values;
    // The loop stops at the end symbol alone and has no limit on the number of values, so it is
    // meant for intact segments.
    for (uint32_t index = coder.DecodeSymbol(); index != coder.EndIndex(); index = coder.DecodeSymbol()) {
        // The symbol is read before UpdateModel, which may give the index to another symbol. The
        // offset is subtracted as a signed number because symbols below it stand for negative
        // values.
        values.push_back(static_cast<T>(static_cast<int32_t>(coder.IndexToSymbol(index)) - offset));
        coder.UpdateModel(index);
    }
    position = coder.InputPosition();
    return values;
}

TEST(ArithmeticCoder, DecodeSymbolAgreesWithTheSegmentDecoders)
{
    CArithmeticCoder coder;
    std::mt19937 random(7);
    // Alphabets on both sides of 16 symbols, where the byte decoders' first
    // candidates end, and beyond.
    for (int32_t symbols : {1, 2, 3, 14, 15, 16, 17, 18, 21, 40, 202, 257, 2001, 10002}) {
        for (bool skewed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << symbols << (skewed ? " skewed" : " uniform"));
            const std::vector<int16_t> words = RandomWords(symbols, 2500, random, skewed);
            const int32_t q = CArithmeticCoder::SignedOffset(symbols);
            std::vector<uint8_t> stream;
            ASSERT_TRUE(coder.EncodeWords(stream, words.data(), words.size(), symbols));
            std::vector<int16_t> decoded(words.size());
            size_t position = 0, count = 0;
            ASSERT_TRUE(coder.DecodeWords(stream.data(), stream.size(), position, decoded.data(),
                                          decoded.size(), count, symbols));
            size_t symbolPosition = 0;
            EXPECT_EQ(DecodeBySymbol<int16_t>(coder, stream, symbols, 17, q, symbolPosition), words);
            // Equal values do not show that both decoders consumed the same input. The position is
            // compared as well, since a caller continues from it with whatever follows the
            // segment.
            EXPECT_EQ(symbolPosition, position);
            if (symbols > 257)
                continue;
            // The 16-bit forms: signed values, and bytes without offset.
            const std::vector<int8_t> values(words.begin(), words.end());
            // The encoders append to the stream, so without clearing it the decoder, starting at
            // position 0, would read the previous segment again.
            stream.clear();
            ASSERT_TRUE(coder.EncodeValues(stream, values.data(), values.size(), symbols));
            std::vector<int8_t> decodedValues(values.size());
            position = 0;
            ASSERT_TRUE(coder.DecodeValues(stream.data(), stream.size(), position, decodedValues.data(),
                                           decodedValues.size(), count, symbols));
            EXPECT_EQ(DecodeBySymbol<int8_t>(coder, stream, symbols, 16, q, symbolPosition), decodedValues);
            EXPECT_EQ(symbolPosition, position);
            std::vector<uint8_t> bytes;
            // Adding the offset turns the signed words back into symbols from 0. With 257 symbols
            // the highest, 256, wraps to 0 as a byte; the comparisons below use the wrapped bytes.
            for (int16_t w : words)
                bytes.push_back(static_cast<uint8_t>(w + q));
            stream.clear();
            ASSERT_TRUE(coder.EncodeBytes(stream, bytes.data(), bytes.size(), symbols));
            std::vector<uint8_t> decodedBytes(bytes.size());
            position = 0;
            ASSERT_TRUE(coder.DecodeBytes(stream.data(), stream.size(), position, decodedBytes.data(),
                                          decodedBytes.size(), count, symbols));
            EXPECT_EQ(decodedBytes, bytes);
            EXPECT_EQ(DecodeBySymbol<uint8_t>(coder, stream, symbols, 16, 0, symbolPosition), decodedBytes);
            EXPECT_EQ(symbolPosition, position);
        }
    }
}

// Damaged segments take the decoder through symbol sequences and ranges no
// encoder would produce, and their input ends anywhere in the reader's
// eight-byte fills. The segment decoders must still read them exactly as
// DecodeSymbol does, bit by bit: the same values up to where a segment
// decoder stops, and where both reach the end symbol the same position.
TEST(ArithmeticCoder, DamagedSegmentsDecodeAsSymbolBySymbol)
{
    // The reference has a coder of its own, so that neither decoder can profit from model or input
    // state the other left behind.
    CArithmeticCoder coder, reference;
    std::mt19937 random(11);
    size_t ended = 0, cases = 0;
    for (int32_t symbols : {2, 15, 16, 17, 21, 40, 202, 257, 2001}) {
        for (int damage = 0; damage < 4; ++damage) {
            for (int trial = 0; trial < 12; ++trial) {
                SCOPED_TRACE(::testing::Message() << symbols << " damage " << damage << " trial " << trial);
                // Segments hold 300 to 999 words, and the capacity below is 3000, so a damaged
                // segment has room to decode to more values than were encoded.
                const std::vector<int16_t> words = RandomWords(symbols, 300 + random() % 700, random, true);
                std::vector<uint8_t> stream;
                ASSERT_TRUE(coder.EncodeWords(stream, words.data(), words.size(), symbols));
                // Flipped bytes, a cut, a noisy tail, or noise alone.
                if (damage == 0)
                    for (int k = 0; k < 3; ++k)
                        stream[random() % stream.size()] ^= static_cast<uint8_t>(1 + random() % 255);
                if (damage == 1)
                    stream.resize(random() % stream.size());
                if (damage == 2)
                    for (size_t at = random() % stream.size(); at < stream.size(); ++at)
                        stream[at] = static_cast<uint8_t>(random());
                if (damage == 3)
                    for (uint8_t &b : stream)
                        b = static_cast<uint8_t>(random());
                const size_t capacity = 3000;
                const bool bytes = symbols <= 257;
                const uint32_t codeBits = bytes ? 16 : 17;
                const int32_t q = CArithmeticCoder::SignedOffset(symbols);
                std::vector<int16_t> decoded(capacity);
                std::vector<int8_t> decodedValues(capacity);
                size_t position = 0, count = 0;
                const bool ok = bytes ? coder.DecodeValues(stream.data(), stream.size(), position,
                                                           decodedValues.data(), capacity, count, symbols)
                                      : coder.DecodeWords(stream.data(), stream.size(), position,
                                                          decoded.data(), capacity, count, symbols);
                if (bytes)
                    decoded.assign(decodedValues.begin(), decodedValues.end());
                ASSERT_LE(count, capacity);
                reference.SetAlphabet(symbols, codeBits);
                reference.ResetModel();
                reference.StartInput(stream.data(), stream.size(), 0);
                reference.StartDecoding();
                std::vector<int16_t> expected;
                uint32_t index = reference.DecodeSymbol();
                // The reference may collect up to 3001 values, one more than the segment decoder
                // has room for. This bounds the loop when damage hides the end symbol, and still
                // covers each value the segment decoder can return.
                for (; index != reference.EndIndex() && expected.size() <= capacity;
                     index = reference.DecodeSymbol()) {
                    int32_t value = static_cast<int32_t>(reference.IndexToSymbol(index)) - q;
                    // The byte decoder hands out signed bytes, so the reference value has to wrap
                    // the same way: symbol 256 of 257 is 128 and becomes -128.
                    if (bytes)
                        value = static_cast<int8_t>(value);
                    expected.push_back(static_cast<int16_t>(value));
                    reference.UpdateModel(index);
                }
                // This must stop the test, as the comparison below reads `count` elements of the
                // expected values and would run past them otherwise.
                ASSERT_GE(expected.size(), count);
                EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + count, expected.begin()));
                ++cases;
                // A segment decoder may give up earlier than the reference, and then only the
                // values up to that point are compared. Lengths and positions have to agree when
                // it reports success.
                if (ok) {
                    ++ended;
                    EXPECT_EQ(count, expected.size());
                    EXPECT_EQ(index, reference.EndIndex());
                    EXPECT_EQ(position, reference.InputPosition());
                }
            }
        }
    }
    // Many damaged segments still reach their end symbol.
    EXPECT_GT(ended, cases / 4);
}

namespace {

// The encoder taken bit by bit with the model's own steps: a symbol's range
// split by plain division, one renormalising step at a time, the waiting
// bits of straddling steps written one by one behind the next decided bit,
// the bits packed lowest first. `choose` gives each symbol (offset applied)
// from the coder's state, or -1 for the end of the segment.
template <typename Choose>
std::vector<uint8_t> ReferenceEncode(CArithmeticCoder &model, int32_t symbols, uint32_t codeBits,
                                     const std::vector<int32_t> *counted, Choose choose)
{
    std::vector<uint8_t> out;
    size_t bitCount = 0;
    // A new byte is opened at each multiple of eight bits, and bits fill it from the lowest
    // upwards: 1, 0, 0, 0, 1, 1, 0, 1 gives 0xB1, the order in which InputBit takes them.
    auto bit = [&](uint32_t b) {
        if (bitCount % 8 == 0)
            out.push_back(0);
        out.back() = static_cast<uint8_t>(out.back() | b << (bitCount % 8));
        ++bitCount;
    };
    model.SetAlphabet(symbols, codeBits);
    const uint32_t end = model.EndIndex();
    if (counted != nullptr) {
        // The offset is 0 because the counted values are already symbols. The table then follows
        // in index order with the low byte first, so a frequency of 300 is written as 0x2C, 0x01.
        model.CountModel(counted->data(), counted->size(), 0);
        for (uint32_t i = 1; i <= end; ++i) {
            out.push_back(static_cast<uint8_t>(model.Frequency(i) & 0xFF));
            out.push_back(static_cast<uint8_t>(model.Frequency(i) >> 8));
        }
        // The table was pushed as whole bytes past the bit counter. Without this the first code
        // bit would be combined with the table's last byte if the counter were not at a byte
        // boundary.
        bitCount = 8 * out.size();
    } else {
        model.ResetModel();
    }
    // For 16 code bits this gives a top of 65535, a quarter of 16384 and a half of 32768. The top
    // is inclusive, which is why one is added after the division.
    const uint32_t top = (1u << codeBits) - 1, quarter = top / 4 + 1, half = 2 * quarter;
    uint32_t low = 0, high = top, follow = 0;
    // Waiting bits are the opposite of the bit that settles them: with three waiting, a decided 0
    // is written as 0111 and a decided 1 as 1000.
    auto decided = [&](uint32_t b) {
        bit(b);
        for (; follow > 0; --follow)
            bit(1 - b);
    };
    for (;;) {
        const int32_t symbol = choose(model, low, high);
        const uint32_t index = symbol < 0 ? end : model.SymbolToIndex(static_cast<uint32_t>(symbol));
        // Higher indices lie lower in the range, with the end symbol at the bottom. With two equal
        // frequencies and the full 16-bit range, the end symbol gets 0..32767 and index 1 gets
        // 32768..65535.
        uint32_t above = 0;
        for (uint32_t k = index + 1; k <= end; ++k)
            above += model.Frequency(k);
        const uint64_t range = uint64_t(high) - low + 1, total = model.ModelTotal();
        // The upper bound is set first because both formulas need the old lower bound. The
        // products are 64 bits wide, as a 17-bit range times the total is taken before the
        // division.
        high = low + static_cast<uint32_t>(range * (above + model.Frequency(index)) / total) - 1;
        low = low + static_cast<uint32_t>(range * above / total);
        for (;;) {
            if (high < half) {
                decided(0);
            } else if (low >= half) {
                decided(1);
                low -= half;
                high -= half;
            } else if (low >= quarter && high < half + quarter) {
                ++follow;
                low -= quarter;
                high -= quarter;
            } else {
                break;
            }
            low = 2 * low;
            // The upper bound is inclusive, so a one is shifted in; a zero would lose the last
            // value of the doubled range.
            high = 2 * high + 1;
        }
        if (symbol < 0)
            break;
        // The update comes after the symbol is coded, because the decoder can update only once it
        // knows the symbol. A counted model stays as its table describes it.
        if (counted == nullptr)
            model.UpdateModel(index);
    }
    // One more waiting bit makes the ending at least two bits long. After the loop the range
    // contains the whole second quarter or the whole third, so 01 or 10 names a point inside it,
    // whatever bits are read behind it.
    ++follow;
    decided(low < quarter ? 0 : 1);
    return out;
}

// The symbol whose range holds the middle of the code space: coding it
// straddles the middle again and again, so that the waiting bits pile up.
int32_t MiddleSymbol(const CArithmeticCoder &model, uint32_t low, uint32_t high, int32_t symbols,
                     uint32_t codeBits)
{
    const uint32_t half = 1u << (codeBits - 1);
    const uint64_t range = uint64_t(high) - low + 1, total = model.ModelTotal();
    uint32_t above = total - model.Frequency(model.EndIndex());
    for (uint32_t index = 1; index < model.EndIndex(); ++index) {
        above -= model.Frequency(index);
        const uint64_t from = low + range * above / total;
        const uint64_t to = low + range * (above + model.Frequency(index)) / total;
        // Both comparisons are strict, so a range that merely touches the middle does not count:
        // coding it would decide a bit at once and not add to the waiting ones.
        if (from < half && to > half)
            return static_cast<int32_t>(model.IndexToSymbol(index));
    }
    // When no range spans the middle, the last symbol stands in. Any valid symbol would do, since
    // both encoders receive the same sequence.
    return symbols - 1;
}

} // namespace

// The segment encoders keep their model's sums in their own structures and
// write whole words of bits: their bytes are those of the plain encoder, for
// byte and word alphabets, small and large, adaptive and counted models, and
// for runs of hundreds of waiting bits that end both within a segment and at
// its end.
TEST(ArithmeticCoder, SegmentEncodersWriteTheBitByBitCode)
{
    CArithmeticCoder coder, model;
    std::mt19937 random(5);
    int longWaits = 0;
    for (int32_t symbols : {1, 2, 3, 17, 255, 257, 511, 512, 513, 2000, 16383}) {
        for (int form = 0; form < 4; ++form) {
            // 0 adaptive bytes, 1 adaptive words, 2 counted bytes, 3 straddling runs.
            const bool words = form == 1 || (form == 3 && symbols > 257);
            // Signed bytes cannot hold larger alphabets, so above 257 symbols the two pure byte
            // forms are left out, while the straddling form switches to words.
            if (!words && symbols > 257)
                continue;
            SCOPED_TRACE(::testing::Message() << symbols << " form " << form);
            const uint32_t codeBits = words ? 17 : 16;
            const int32_t q = CArithmeticCoder::SignedOffset(symbols);
            std::vector<int32_t> chosen;
            std::geometric_distribution<int32_t> small(0.2);
            // ReferenceEncode adds up frequencies over the model for each symbol, so its cost
            // grows with alphabet size times count; large alphabets get fewer symbols.
            const size_t count = symbols > 600 ? 1500 : 6000;
            size_t run = 0;
            bool middle = false;
            uint32_t waiting = 0;
            std::vector<int32_t> counted;
            // A counted model needs the whole sequence before the first symbol is coded, so this
            // form is drawn in advance, while the others can choose as they go.
            if (form == 2) {
                for (size_t i = 0; i < count; ++i)
                    counted.push_back(std::min(symbols - 1, small(random)));
            }
            // The choice is recorded as it is made, because the straddling form depends on the
            // reference's current range. The segment encoder can therefore run only after
            // ReferenceEncode has finished.
            auto choose = [&](CArithmeticCoder &m, uint32_t low, uint32_t high) -> int32_t {
                if (chosen.size() == count)
                    return -1;
                int32_t s;
                if (form == 2) {
                    s = counted[chosen.size()];
                } else if (form == 3) {
                    if (run == 0) {
                        middle = !middle;
                        // Stretches of 20 to 319 middle symbols alternate with 1 to 8 arbitrary
                        // ones, which let the waiting bits be settled inside the segment.
                        run = middle ? 20 + random() % 300 : 1 + random() % 8;
                    }
                    --run;
                    s = middle ? MiddleSymbol(m, low, high, symbols, codeBits)
                               : static_cast<int32_t>(random() % static_cast<uint32_t>(symbols));
                    waiting = middle ? waiting + 1 : 0;
                    // `waiting` counts middle symbols in a row, not bits. Comparing for equality
                    // counts a stretch once, when it reaches its fortieth symbol.
                    longWaits += waiting == 40;
                } else {
                    s = std::min(symbols - 1, small(random) * 2 + static_cast<int32_t>(random() % 2));
                }
                // A signed byte reaches 127 at most.
                if (!words)
                    s = std::min(s, q + 127);
                chosen.push_back(s);
                return s;
            };
            const std::vector<uint8_t> expected =
                ReferenceEncode(model, symbols, codeBits, form == 2 ? &counted : nullptr, choose);
            std::vector<uint8_t> stream = {0xAB}; // written behind what the output holds
            bool ok;
            if (words) {
                std::vector<int16_t> values;
                for (int32_t s : chosen)
                    values.push_back(static_cast<int16_t>(s - q));
                ok = coder.EncodeWords(stream, values.data(), values.size(), symbols);
            } else {
                std::vector<int8_t> values;
                for (int32_t s : chosen)
                    values.push_back(static_cast<int8_t>(s - q));
                ok = form == 2 ? coder.EncodeValuesStatic(stream, values.data(), values.size(), symbols)
                               : coder.EncodeValues(stream, values.data(), values.size(), symbols);
            }
            ASSERT_TRUE(ok);
            // The extra byte is the marker already in the stream. The sizes must match before the
            // contents are compared, or the comparison could read past the shorter stream.
            ASSERT_EQ(stream.size(), expected.size() + 1);
            EXPECT_EQ(stream[0], 0xAB);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stream.begin() + 1));
        }
    }
    // Without this the test could pass while its stretches had become too short to pile up waiting
    // bits, for instance after a change to the run lengths.
    EXPECT_GT(longWaits, 20) << "the straddling runs left long waits";
}
