#pragma once

// Reading the library's sample files: mono 24-bit integer PCM RIFF/WAVE files whose first sixth
// of sample bytes is scrambled (see Scramble.h).
//
// AudioStreamWav::load, on the kit loader's threads, reads one file's sample bytes and descrambles
// them, straight into the stream's own buffer when the file has the engine's rate, or into the
// loader's scratch buffer, from which resampleChannels converts them into the stream's buffer.
// The scratch buffer is shared by every file one loader thread reads, so per file only the
// final buffer is allocated. Keeping converted samples across loads is the kit loader's business
// (see SampleCache.h and LoadWorkers.h), not the reader's.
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

// The read buffer of one loader thread for the files it converts, growing to the longest file.
// Loader threads only, one buffer per thread.
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // Its loader thread, like reserve.
    std::int64_t capacity() const { return frames; }
    // Its loader thread. A buffer of at least frameCount frames of 3 bytes; growing drops the
    // contents.
    std::uint8_t* reserve(std::int64_t frameCount);

private:
    std::unique_ptr<std::uint8_t[]> buffer;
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

// Any thread but the audio thread. Opens path for reading as raw bytes; throws when it cannot be
// opened or is not a regular file.
CFile openWavFile(const std::string& path);

// Any thread but the audio thread. Reads the RIFF/WAVE header of an open file and leaves the file
// at the first sample byte. Chunks before "data" are walked ("fmt " read, others skipped; no pad
// bytes after odd sizes). Accepts only integer PCM (format tag 1) of 24 bits at a rate from
// kLowestFileRate to kHighestFileRate with a positive block align, and a data chunk that the file
// holds in full (below 2 GiB). path is for messages.
WavHeader readWavHeader(std::FILE* file, const std::string& path);

// One sample file, open at its first sample byte, with its header and its length in frames
// (data size / block align).
struct WavSource {
    std::string path;
    CFile file;
    WavHeader header;
    std::int64_t frames = 0;
};

// Any thread but the audio thread. Opens the file and reads its header (openWavFile,
// readWavHeader).
WavSource openWavSource(const std::string& path);

class AudioStreamWav : public AudioStreamInt24 {
public:
    // Loader threads, or any thread outside the engine (the tools, the tests).
    AudioStreamWav(std::string fileName, float sampleRate);

    // Any thread. Whether samples of the file rate are converted for this stream: the integer parts
    // of the two rates differ.
    bool convertsFrom(std::uint32_t fileRate) const;

    // Loader threads, once: reads the source's samples at sampleRate(), converting them through
    // the scratch buffer when convertsFrom(its rate). A conversion that fails leaves the stream
    // empty (frame count 0) without raising an error.
    void load(WavSource source, ScratchBuffer& scratch);
    // Loader threads, once: the same for the stream's own file.
    void load(ScratchBuffer& scratch) { load(openWavSource(names[0]), scratch); }

    // Loader threads: takes samples read elsewhere (converted samples kept from an earlier load).
    void setSamples(std::unique_ptr<std::uint8_t[]> samples, std::int32_t frameCount);
};

} // namespace zo
