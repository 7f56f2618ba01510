/*
 * Checks the chunk format: a writer that lays out tagged, keyed, big-endian entries after a
 * four-byte marker; a parser and a keyed reader that read them back; and a 56-byte header that
 * MakeChunk puts in front and ChunkDataOf checks and strips. The bytes from MixedEntries are also
 * the input for the parsing and fault tests.
 */
#include "host/ChunkData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace zo::host;

namespace {

// Keys of three, eleven and zero bytes and values of 4, 4, 2 and 8 bytes, so the entries need
// different amounts of padding before their values.
std::vector<uint8_t> MixedEntries() {
    CChunkWriter w;
    w.AddFloat("abc", 1.5f);
    w.AddLong("Instance ID", -2);
    w.AddShort("", 0x1234);
    w.AddDouble("k", 1.0);
    return w.Data();
}

} // namespace

TEST(ChunkData, EntriesArePaddedFromTheDataStartWithBigEndianValues) {
    // Each entry is a tag letter, an underscore, the key and a zero byte, then zeros up to a
    // multiple of 4 counted from the marker's first byte, then the value. For "abc" the zero byte
    // is at 9, bytes 10-11 pad, the value is at 12-15, and the next entry starts at 16. The
    // short's two bytes are followed by two zeros, so the double's entry starts at 44.
    const std::vector<uint8_t> expected = {
        1,   1,   1,   1,                                                 // marker
        'f', '_', 'a', 'b', 'c',  0,    0,    0,    0x3F, 0xC0, 0,   0,   // 16
        'l', '_', 'I', 'n', 's',  't',  'a',  'n',  'c',  'e',  ' ', 'I', //
        'D', 0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFE,                       // 36
        's', '_', 0,   0,   0x12, 0x34, 0,    0,                          // 44
        'd', '_', 'k', 0,   0x3F, 0xF0, 0,    0,    0,    0,    0,   0,   // 56
    };
    EXPECT_EQ(MixedEntries(), expected);
    EXPECT_EQ(CChunkWriter().Data(), (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(ChunkData, ParsingGivesTheEntriesBackInWrittenOrder) {
    const auto data = MixedEntries();
    const auto entries = ParseChunkEntries(data.data(), data.size());
    ASSERT_EQ(entries.size(), 4u);
    const struct {
        ChunkEntryType type;
        const char* key;
        double value;
    } expected[] = {
        {ChunkEntryType::kFloat, "abc", 1.5},
        {ChunkEntryType::kLong, "Instance ID", -2},
        {ChunkEntryType::kShort, "", 0x1234},
        {ChunkEntryType::kDouble, "k", 1.0},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].type, expected[i].type) << i;
        EXPECT_EQ(entries[i].key, expected[i].key) << i;
        EXPECT_EQ(entries[i].value, expected[i].value) << i;
    }
}

// Parsing stops at the first entry it cannot read and keeps the ones before it; a short or wrong
// marker yields none.
TEST(ChunkData, MalformedDataKeepsOnlyTheEntriesBeforeTheFault) {
    const auto whole = MixedEntries();
    auto unknownTag = whole;
    // Offset 16 is the second entry's tag, so only the first entry survives.
    unknownTag[16] = 'x'; // the "l_" entry
    auto noMarker = whole;
    noMarker[3] = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        std::size_t entries;
    } cases[] = {
        {"empty", {}, 0},
        {"shorter than the marker", {1, 1, 1}, 0},
        {"marker only", {1, 1, 1, 1}, 0},
        {"no marker", noMarker, 0},
        {"value cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 1), 3},
        {"key without its end", std::vector<uint8_t>(whole.begin(), whole.begin() + 47), 3},
        {"unknown tag", unknownTag, 1},
    };
    // Dropping the last byte loses only the double's value, and 47 bytes end right after "d_k"
    // before its zero byte, so both cases keep three entries.
    for (const auto& c : cases)
        EXPECT_EQ(ParseChunkEntries(c.data.data(), c.data.size()).size(), c.entries) << c.name;
}

// Repeated Find calls with the same key and kind return the matches in turn, and after the last
// match the next call starts again from the first. Entries of another key or kind in between are
// passed over.
TEST(ChunkData, SearchHandsOutRepeatedKeysInOrderAndWraps) {
    CChunkWriter w;
    w.AddDouble("", 1.0);
    w.AddLong("", 9);
    w.AddDouble("x", 3.0);
    w.AddDouble("", 2.0);
    CChunkReader reader(w.Data().data(), w.Data().size());
    double v = 0.0;
    const double expected[] = {1.0, 2.0, 1.0, 2.0};
    for (double e : expected) {
        ASSERT_TRUE(reader.Find("", ChunkEntryType::kDouble, &v));
        EXPECT_EQ(v, e);
    }
    // Kind counts: the only "l_" entry, whatever the position.
    ASSERT_TRUE(reader.Find("", ChunkEntryType::kLong, &v));
    EXPECT_EQ(v, 9.0);
    v = -1.0;
    EXPECT_FALSE(reader.Find("x", ChunkEntryType::kLong, &v));
    EXPECT_FALSE(reader.Find("missing", ChunkEntryType::kDouble, &v));
    // A failed Find leaves the output untouched.
    EXPECT_EQ(v, -1.0);
}

// The header holds the total size, big-endian, in its first four bytes, followed by 52 zeros; 56
// header bytes plus 4 data bytes gives 60.
TEST(ChunkData, HeaderCarriesTheTotalSizeAndKeysComeFromIdentifiers) {
    const std::vector<uint8_t> data = {1, 1, 1, 1};
    const auto chunk = MakeChunk(data);
    ASSERT_EQ(chunk.size(), 60u);
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin(), chunk.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 60}));
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 4, chunk.begin() + 56),
              std::vector<uint8_t>(52, 0));

    const uint8_t* d = nullptr;
    std::size_t n = 0;
    ASSERT_TRUE(ChunkDataOf(chunk.data(), chunk.size(), &d, &n));
    EXPECT_EQ(d, chunk.data() + 56);
    EXPECT_EQ(n, 4u);
    auto padded = chunk;
    padded.push_back(7); // beyond the size field: ignored
    ASSERT_TRUE(ChunkDataOf(padded.data(), padded.size(), &d, &n));
    EXPECT_EQ(n, 4u);
    EXPECT_FALSE(ChunkDataOf(chunk.data(), 59, &d, &n)) << "truncated";
    EXPECT_FALSE(ChunkDataOf(chunk.data(), 55, &d, &n)) << "shorter than the header";
    auto small = chunk;
    small[3] = 55;
    EXPECT_FALSE(ChunkDataOf(small.data(), small.size(), &d, &n)) << "size below the header";

    // ChunkKey reads the four bytes most significant first and stops at the first zero byte, so
    // 0x41004243 gives "A" and 0 gives an empty key.
    EXPECT_EQ(ChunkKey(0x62797061), "bypa");
    EXPECT_EQ(ChunkKey(0), "");
    EXPECT_EQ(ChunkKey(0x41004243), "A");
}
