#include "library/AudioStreamWav.h"

#include "library/Int24.h"
#include "library/Resample.h"
#include "library/Scramble.h"
#include "support/RegularFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zo {

namespace {

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

[[noreturn]] void corrupt(const std::string& path) {
    throw std::runtime_error("File " + quoted(path) + " is corrupt or not a Wav file");
}

[[noreturn]] void unsupported(const std::string& path) {
    throw std::runtime_error("File " + quoted(path) + " uses unsupported encoding.");
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint16_t le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}

bool readExactly(std::FILE* file, std::uint8_t* to, std::size_t count) {
    return std::fread(to, 1, count, file) == count;
}

// A chunk id is text: every byte before the first zero lies between ' ' and 'z'.
bool validChunkId(const std::uint8_t* id) {
    for (int i = 0; i < 4 && id[i] != 0; ++i)
        if (id[i] < 32 || id[i] > 122) return false;
    return true;
}

std::int64_t fileSize(std::FILE* file) {
    struct stat st {};
    return fstat(fileno(file), &st) == 0 ? std::int64_t(st.st_size) : 0;
}

} // namespace

std::uint8_t* ScratchBuffer::reserve(std::int64_t frameCount) {
    if (frames < frameCount || !buffer) {
        frames = std::max(frames, frameCount);
        buffer.reset(); // the old one goes before the new one comes
        buffer.reset(new std::uint8_t[std::size_t(frames) * kInt24Bytes]);
    }
    return buffer.get();
}

CFile openWavFile(const std::string& path) {
    CFile file(openRegularFileForReading(path));
    if (!file)
        throw std::runtime_error("Error : Unable to open file " + quoted(path) + " for reading.");
    return file;
}

WavHeader readWavHeader(std::FILE* file, const std::string& path) {
    const std::int64_t size = fileSize(file);
    std::uint8_t riff[12];
    if (!readExactly(file, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        corrupt(path);

    // The format fields as stored. A short "fmt " chunk fills only their beginning; the rest
    // keeps what an earlier "fmt " chunk gave, or zero.
    std::uint8_t format[16] = {};
    bool formatSeen = false;
    std::uint32_t dataSize = 0;
    for (;;) {
        std::uint8_t chunk[8];
        if (!readExactly(file, chunk, 8) || !validChunkId(chunk)) corrupt(path);
        const std::uint32_t chunkSize = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            formatSeen = true;
            const std::uint32_t n = std::min<std::uint32_t>(chunkSize, 16);
            if (!readExactly(file, format, n)) corrupt(path);
            if (chunkSize > 16 && fseeko(file, off_t(chunkSize - 16), SEEK_CUR) != 0) corrupt(path);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!formatSeen) corrupt(path);
            dataSize = chunkSize;
            break;
        } else {
            const std::int64_t at = ftello(file);
            if (at < 0 || at + std::int64_t(chunkSize) > size ||
                fseeko(file, off_t(chunkSize), SEEK_CUR) != 0)
                corrupt(path);
        }
    }

    WavHeader h;
    h.formatTag = le16(format);
    h.channels = le16(format + 2);
    h.sampleRate = le32(format + 4);
    h.byteRate = le32(format + 8);
    h.blockAlign = std::int16_t(le16(format + 12));
    h.bitsPerSample = le16(format + 14);
    if (h.formatTag != 1 || h.bitsPerSample != 24 || h.sampleRate < kLowestFileRate ||
        h.sampleRate > kHighestFileRate)
        unsupported(path);
    if (h.blockAlign <= 0) corrupt(path);

    // The size is checked against what the file holds before anything is allocated for it.
    const std::int64_t at = ftello(file);
    if (at < 0 || std::int64_t(dataSize) > size - at ||
        dataSize > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
        corrupt(path);
    h.dataSize = dataSize;
    return h;
}

WavSource openWavSource(const std::string& path) {
    WavSource source;
    source.path = path;
    source.file = openWavFile(path);
    source.header = readWavHeader(source.file.get(), path);
    source.frames = source.header.dataSize / std::uint32_t(source.header.blockAlign);
    return source;
}

namespace {

// Reads the source's frames into `to` (room for at least that many frames) and descrambles them;
// closes the file.
void readSamples(WavSource& source, std::uint8_t* to) {
    const auto want =
        std::size_t(std::min<std::int64_t>(source.frames * 3, source.header.dataSize));
    const bool complete = std::fread(to, 1, want, source.file.get()) == want;
    source.file.reset();
    if (!complete) corrupt(source.path);
    std::fill(to + want, to + std::size_t(source.frames) * kInt24Bytes, std::uint8_t(0));
    scramble(to, scrambledByteCount(source.frames), source.path);
}

} // namespace

AudioStreamWav::AudioStreamWav(std::string fileName, float sampleRate)
    : AudioStreamInt24({std::move(fileName)}, sampleRate, 1) {}

bool AudioStreamWav::convertsFrom(std::uint32_t fileRate) const {
    return std::trunc(double(rate)) != std::trunc(double(float(fileRate)));
}

void AudioStreamWav::setSamples(std::unique_ptr<std::uint8_t[]> samples, std::int32_t frameCount) {
    buffers[0] = std::move(samples);
    frames = frameCount;
}

void AudioStreamWav::load(WavSource source, ScratchBuffer& scratch) {
    if (!convertsFrom(source.header.sampleRate)) {
        // At the engine's rate the file is read and descrambled straight into the stream's buffer.
        readSamples(source, allocate(0, std::size_t(source.frames)));
        frames = std::int32_t(source.frames);
        return;
    }
    std::uint8_t* input = scratch.reserve(source.frames);
    readSamples(source, input);

    // The output can hold the converted length plus one frame; computed in double so that it
    // stays exact for long files.
    const double fileRate = double(float(source.header.sampleRate));
    const double capacity = double(rate) / fileRate * double(source.frames) + 1.0;
    std::int32_t delivered = 0;
    if (std::isfinite(capacity) && capacity >= 1.0 &&
        capacity < double(std::numeric_limits<std::int32_t>::max())) {
        const auto cap = std::int32_t(capacity);
        std::uint8_t* output = allocate(0, std::size_t(cap));
        resampleChannels(&input, &output, std::int32_t(source.frames), cap, delivered, fileRate,
                         double(rate), 1, 4);
    } else {
        allocate(0, 0);
    }
    frames = delivered;
}

} // namespace zo
