#pragma once

// Converted samples kept on disk, so that a kit loaded again at a rate its files do not have
// skips the rate conversion.
//
// The kit loader reads every file it converts through loadThroughCache; the sample reader itself
// knows nothing of the cache. The loader finds the folder once, when it is created.
//
// One entry per sample file and engine rate, in the cache folder ($XDG_CACHE_HOME/tombelo, by
// default ~/.cache/tombelo). An entry holds the text of its key (the file's path, size and
// modification time, its rate, the engine's rate, the version of the conversion code and the
// converter's settings), the number of
// frames, a checksum and the packed 24-bit samples. An entry whose key differs (the file changed,
// or another converter made it) or that is damaged (short, long, wrong checksum) is ignored, and
// the conversion that follows writes it anew. Entries are written to a temporary file of a fresh
// name, created exclusively and private to the user, and renamed into place, so that loaders of
// several processes never see half an entry and nothing planted in the folder (a link, a pipe) is
// written through or waited on. The folder is private to the user (mode 0700; a looser mode of
// a folder of ours is tightened) and a folder owned by anyone else is not used. Any failure to
// read or write the cache only costs the conversion. Kit loader threads only, apart from the
// folder, the key's text and the entry's path, which any thread but the audio thread may ask for.

#include "library/AudioStreamWav.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zo {

// Any thread but the audio thread. The cache folder, or empty when neither XDG_CACHE_HOME
// (absolute) nor HOME is set.
std::string sampleCacheFolder();

// Loader threads. Loads the stream's file (AudioStreamWav::load). A file that must be converted is
// taken from its entry in the folder (none when empty) when one matches it, and otherwise converted
// and its entry written. Errors of the file propagate; those of the cache only cost the conversion.
void loadThroughCache(AudioStreamWav& stream, ScratchBuffer& scratch, const std::string& folder);

struct SampleCacheKey {
    std::string path;          // the sample file as the loader names it
    std::int64_t fileSize = 0; // bytes
    std::int64_t modifiedNs = 0;
    std::uint32_t fileRate = 0;
    float rate = 0.0f; // the engine's rate the samples were converted to

    // Any thread but the audio thread. Everything an entry must match, the converter's settings
    // included.
    std::string text() const;
};

// Any thread but the audio thread. The entry's file in the folder.
std::string sampleCacheEntryPath(const std::string& folder, const SampleCacheKey& key);

// Loader threads. Reads the entry's samples into the buffer that `allocate`(frames) returns; false,
// leaving frames alone, when there is no valid entry for the key. `allocate` may be called before
// the payload proves valid.
bool readCachedSamples(const std::string& folder, const SampleCacheKey& key, std::int32_t& frames,
                       const std::function<std::uint8_t*(std::int32_t)>& allocate);

// Loader threads. Writes (or replaces) the entry; failures are ignored.
void writeCachedSamples(const std::string& folder, const SampleCacheKey& key,
                        const std::uint8_t* samples, std::int32_t frames);

} // namespace zo
