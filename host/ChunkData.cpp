/*
 * Writes and reads a chunk of tagged entries: a four-byte marker, then per entry a two-byte tag, a
 * zero-ended key padded with zeros to a multiple of 4 counted from the chunk data start, and a
 * big-endian value. CChunkWriter appends entries; ParseChunkEntries reads them back and stops at
 * the first unknown tag or cut-off entry. CChunkReader looks entries up by key and type. MakeChunk
 * and ChunkDataOf put the data behind a header, and take it back out, whose first four bytes give
 * the total size.
 */
#include "host/ChunkData.h"

#include <algorithm>
#include <cstring>

namespace zo::host {

namespace {

// Without this prefix a parse yields no entries, and an existing buffer given to the writer is
// discarded.
constexpr uint8_t kMarker[4] = {1, 1, 1, 1};

// Most significant byte first; e.g. bytes 01 02 give 258.
uint64_t ReadBigEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// A short also takes a 4-byte slot: AddShort pads its two value bytes with two zeros.
int ValueSize(ChunkEntryType type) {
    return type == ChunkEntryType::kDouble ? 8 : 4;
}

// Needs two readable bytes at tag; the caller checks this.
bool TypeOfTag(const uint8_t* tag, ChunkEntryType* type) {
    if (tag[1] != '_') return false;
    switch (tag[0]) {
    case 'f':
        *type = ChunkEntryType::kFloat;
        return true;
    case 'l':
        *type = ChunkEntryType::kLong;
        return true;
    case 'd':
        *type = ChunkEntryType::kDouble;
        return true;
    case 's':
        *type = ChunkEntryType::kShort;
        return true;
    default:
        return false;
    }
}

// Float and double reinterpret the bits; long and short are sign-extended, e.g. short bytes FF FE
// give -2.
double DecodeValue(ChunkEntryType type, const uint8_t* p) {
    switch (type) {
    case ChunkEntryType::kFloat: {
        const auto bits = static_cast<uint32_t>(ReadBigEndian(p, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case ChunkEntryType::kLong:
        return static_cast<int32_t>(ReadBigEndian(p, 4));
    case ChunkEntryType::kDouble: {
        const uint64_t bits = ReadBigEndian(p, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case ChunkEntryType::kShort:
        return static_cast<int16_t>(ReadBigEndian(p, 2));
    }
    return 0.0;
}

} // namespace

CChunkWriter::CChunkWriter() : data(std::begin(kMarker), std::end(kMarker)) {}

CChunkWriter::CChunkWriter(std::vector<uint8_t> existing) : data(std::move(existing)) {
    // Every entry ends on a multiple of 4, so new entries align as if written in one go.
    if (data.size() < 4 || std::memcmp(data.data(), kMarker, 4) != 0 || data.size() % 4 != 0)
        data.assign(std::begin(kMarker), std::end(kMarker));
}

// The key stops at its own first zero byte, because the reader takes the key only up to there.
// Since data starts with the 4-byte marker, padding by data.size() matches the reader's offsets:
// e.g. 4 + 2 + 11 key bytes + 1 zero = 18, padded to 20.
void CChunkWriter::AddKey(const char* tag, const std::string& key) {
    data.push_back(static_cast<uint8_t>(tag[0]));
    data.push_back(static_cast<uint8_t>(tag[1]));
    for (char c : key) {
        if (c == '\0') break;
        data.push_back(static_cast<uint8_t>(c));
    }
    data.push_back(0);
    while (data.size() % 4 != 0)
        data.push_back(0);
}

void CChunkWriter::AddBigEndian(uint64_t bits, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void CChunkWriter::AddFloat(const std::string& key, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    AddKey("f_", key);
    AddBigEndian(bits, 4);
}

void CChunkWriter::AddLong(const std::string& key, int32_t value) {
    AddKey("l_", key);
    AddBigEndian(static_cast<uint32_t>(value), 4);
}

void CChunkWriter::AddDouble(const std::string& key, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    AddKey("d_", key);
    AddBigEndian(bits, 8);
}

// The padding keeps the slot at 4 bytes, so the next tag stays aligned.
void CChunkWriter::AddShort(const std::string& key, int16_t value) {
    AddKey("s_", key);
    AddBigEndian(static_cast<uint16_t>(value), 2);
    AddBigEndian(0, 2);
}

std::vector<CChunkEntry> ParseChunkEntries(const uint8_t* data, std::size_t size) {
    std::vector<CChunkEntry> entries;
    if (data == nullptr || size < 4 || std::memcmp(data, kMarker, 4) != 0) return entries;
    std::size_t pos = 4;
    // pos never passes size, because each step ends at valueAt + valueSize, which the check below
    // keeps within size.
    while (size - pos >= 2) {
        CChunkEntry entry;
        if (!TypeOfTag(data + pos, &entry.type)) break;
        std::size_t end = pos + 2;
        while (end < size && data[end] != 0)
            ++end;
        if (end == size) break; // key without its zero byte
        entry.key.assign(reinterpret_cast<const char*>(data + pos + 2), end - (pos + 2));
        // The first multiple of 4 after the key's zero byte; e.g. a zero at 17 or 19 gives 20, and
        // a zero at 20 gives 24.
        const std::size_t valueAt = (end + 1 + 3) / 4 * 4;
        const auto valueSize = static_cast<std::size_t>(ValueSize(entry.type));
        // valueAt is checked first, so size - valueAt cannot wrap.
        if (valueAt > size || size - valueAt < valueSize) break;
        entry.value = DecodeValue(entry.type, data + valueAt);
        entries.push_back(std::move(entry));
        pos = valueAt + valueSize;
    }
    return entries;
}

CChunkReader::CChunkReader(const uint8_t* data, std::size_t size)
    : parsed(ParseChunkEntries(data, size)), entries(&parsed) {}

// Borrows the list, which must outlive the reader.
CChunkReader::CChunkReader(const std::vector<CChunkEntry>& entries) : entries(&entries) {}

// The search starts after the last hit and wraps round, so repeated lookups of one key return its
// entries in order and then start again. For example, three matches over six lookups give 1, 2, 3,
// 1, 2, 3. A miss leaves next unchanged, and an empty list returns false.
bool CChunkReader::Find(const std::string& key, ChunkEntryType type, double* value) {
    const std::size_t n = entries->size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = (next + i) % n;
        const CChunkEntry& e = (*entries)[at];
        if (e.type == type && e.key == key) {
            *value = e.value;
            next = at + 1;
            return true;
        }
    }
    return false;
}

// Characters are taken from the most significant byte down; the first zero byte ends the key.
std::string ChunkKey(uint32_t identifier) {
    std::string key;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((identifier >> shift) & 0xFF);
        if (c == '\0') break;
        key.push_back(c);
    }
    return key;
}

std::vector<uint8_t> MakeChunk(const std::vector<uint8_t>& data) {
    // The header bytes past the size field stay zero.
    std::vector<uint8_t> chunk(kChunkHeaderSize + data.size(), 0);
    const auto total = static_cast<uint32_t>(chunk.size());
    for (int i = 0; i < 4; ++i)
        chunk[static_cast<std::size_t>(i)] = static_cast<uint8_t>(total >> (24 - 8 * i));
    std::copy(data.begin(), data.end(), chunk.begin() + kChunkHeaderSize);
    return chunk;
}

bool ChunkDataOf(const uint8_t* chunk, std::size_t size, const uint8_t** data,
                 std::size_t* dataSize) {
    if (chunk == nullptr || size < kChunkHeaderSize) return false;
    const auto total = static_cast<std::size_t>(ReadBigEndian(chunk, 4));
    // A total below the header size is refused; bytes past total are ignored. On false, neither
    // output is written.
    if (total < kChunkHeaderSize || total > size) return false;
    *data = chunk + kChunkHeaderSize;
    *dataSize = total - kChunkHeaderSize;
    return true;
}

} // namespace zo::host
