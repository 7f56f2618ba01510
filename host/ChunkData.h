#pragma once

// The byte format of the state chunks the library hands to the host.
//
// A chunk is a 56-byte header followed by its data. The header's first 32-bit
// field is the chunk's total size (header plus data), stored most significant
// byte first like every value inside the data; the other 52 header bytes are
// zero. The data is the marker 01 01 01 01 and then a list of typed entries:
//
//     type tag ("f_", "l_", "d_", "s_"), key characters, one zero byte,
//     zero bytes up to the next multiple of 4 counted from the data start,
//     the value, most significant byte first
//
// "f_" holds a 32-bit float, "l_" a 32-bit signed integer, "d_" a 64-bit
// float, "s_" a 16-bit integer followed by two zero bytes. Entries are found
// again by key and kind in the order they were written, so that several
// entries with the same key (or with empty keys) restore by position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zo::host {

inline constexpr std::size_t kChunkHeaderSize = 56;

// The largest chunk a restore reads, header included. The state the instrument saves is a few
// hundred bytes, and under 9 kB with the longest pattern names it keeps (PatternState.h); a larger
// chunk is damaged, and reading it would only keep the host waiting.
inline constexpr std::size_t kMaxChunkSize = 64 * 1024;

enum class ChunkEntryType : uint8_t { kFloat, kLong, kDouble, kShort };

struct CChunkEntry {
    ChunkEntryType type = ChunkEntryType::kLong;
    std::string key;
    // Every kind is exactly representable as a double.
    double value = 0.0;
};

// Builds the data part of a chunk, marker first.
class CChunkWriter {
public:
    CChunkWriter();
    // Goes on after the entries of existing chunk data; data without the marker is replaced by
    // an empty list.
    explicit CChunkWriter(std::vector<uint8_t> existing);

    // Keys end at their first zero character, as they do when read back.
    void AddFloat(const std::string& key, float value);
    void AddLong(const std::string& key, int32_t value);
    void AddDouble(const std::string& key, double value);
    void AddShort(const std::string& key, int16_t value);

    const std::vector<uint8_t>& Data() const { return data; }

private:
    void AddKey(const char* tag, const std::string& key);
    void AddBigEndian(uint64_t bits, int bytes);

    std::vector<uint8_t> data;
};

// The entries of chunk data, in written order. Data shorter than 4 bytes or
// without the marker holds none. Reading stops at the first entry that is cut
// short or has an unknown tag; the entries before it are kept.
std::vector<CChunkEntry> ParseChunkEntries(const uint8_t* data, std::size_t size);

// Looks entries up the way a restore walks the controls: each search starts
// at the entry after the one found last and goes once round the whole list,
// so repeated keys are handed out in written order and the search wraps to
// the front when the list runs out.
class CChunkReader {
public:
    CChunkReader(const uint8_t* data, std::size_t size);
    // Over entries parsed before, so that one parse serves every reader of a chunk.
    // The entries must outlive the reader.
    explicit CChunkReader(const std::vector<CChunkEntry>& entries);
    CChunkReader(const CChunkReader&) = delete;
    CChunkReader& operator=(const CChunkReader&) = delete;

    bool Find(const std::string& key, ChunkEntryType type, double* value);
    std::size_t EntryCount() const { return entries->size(); }

private:
    // Points at the reader's own entries or at the caller's.
    std::vector<CChunkEntry> parsed;
    const std::vector<CChunkEntry>* entries;
    std::size_t next = 0;
};

// A four-character identifier as a chunk key: most significant byte first,
// ending at the first zero byte (identifier 0 gives the empty key).
std::string ChunkKey(uint32_t identifier);

// Header plus data.
std::vector<uint8_t> MakeChunk(const std::vector<uint8_t>& data);

// The data part of a whole chunk. False when the chunk is shorter than its
// header or its size field is smaller than the header or larger than the
// bytes given; bytes beyond the size field are ignored. It does not look at
// kMaxChunkSize: restores refuse larger chunks before they get here.
bool ChunkDataOf(const uint8_t* chunk, std::size_t size, const uint8_t** data,
                 std::size_t* dataSize);

} // namespace zo::host
