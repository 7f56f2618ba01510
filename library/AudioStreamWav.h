#pragma once

// Reading the library's sample files: mono 24-bit integer PCM RIFF/WAVE files whose first sixth
// of sample bytes is scrambled (see Scramble.h).
//
// AudioStreamWav::load, on the kit loader's thread, reads each channel file's header, reads its
// sample bytes into the loader's scratch buffer for that channel, descrambles them, and then
// either copies them into the stream's own channel buffers or, when the file's rate differs from
// the engine's, converts them into those buffers with resampleChannels. The scratch set is
// shared by every file of one loader batch, so per file only the final buffers are allocated.
//
// Failures are std::runtime_error with the texts of the library's error convention; the file
// is closed on every path.

#include "library/AudioStream.h"
#include "library/CFile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zo {

// Read buffers for one loader batch, one per entry, each holding capacity() frames of 3 bytes.
// Loader thread only.
class ScratchBuffers {
public:
    explicit ScratchBuffers(std::size_t count) : buffers(count) {}
    ScratchBuffers(const ScratchBuffers&) = delete;
    ScratchBuffers& operator=(const ScratchBuffers&) = delete;

    std::size_t count() const { return buffers.size(); }
    std::int64_t capacity() const { return frames; }

    // Grows the capacity to at least frameCount; growing drops every buffer's contents.
    void reserve(std::int64_t frameCount);
    // Buffer index (below count()). Allocated on first use after a growth, so entries a batch
    // never touches cost no memory; contents are whatever its last user left.
    std::uint8_t* buffer(std::size_t index);

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
    std::int64_t frames = 0;
};

// The fields of a WAV file's header that the reader uses.
struct WavHeader {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::int16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t dataSize = 0; // bytes of the data chunk
};

// The sample rates a file may have. A file is converted to the engine's rate when it is loaded, so
// its rate bounds how much memory it can claim: at 3 Hz a file of a few hundred bytes would
// become megabytes of samples at 48000 Hz.
inline constexpr std::uint32_t kLowestFileRate = 8000;
inline constexpr std::uint32_t kHighestFileRate = 768000;

// Opens path for reading as raw bytes; throws when it cannot be opened or is not a regular file.
CFile openWavFile(const std::string& path);

// Reads the RIFF/WAVE header of an open file and leaves the file at the first sample byte.
// Chunks before "data" are walked ("fmt " read, others skipped; no pad bytes after odd sizes).
// Accepts only integer PCM (format tag 1) of 24 bits at a rate from kLowestFileRate to
// kHighestFileRate with a positive block align, and a data chunk that the file holds in full
// (below 2 GiB). path is for messages.
WavHeader readWavHeader(std::FILE* file, const std::string& path);

class AudioStreamWav : public AudioStreamInt24 {
public:
    // scratch is not owned; it must outlive load() and have at least channelCount entries.
    AudioStreamWav(std::vector<std::string> fileNames, float sampleRate, ScratchBuffers& scratch,
                   std::int32_t channelCount);

    // Loader thread, once: reads every channel file into memory at sampleRate(). The stream's
    // frame count is that of the last file; shorter channels are padded with silence. A rate
    // conversion that fails leaves the stream empty (frame count 0) without raising an error.
    void load() override;

private:
    ScratchBuffers& scratch;
};

} // namespace zo
