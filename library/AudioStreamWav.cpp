#include "library/AudioStreamWav.h"

#include "library/Int24.h"
#include "library/Resample.h"
#include "library/SampleCache.h"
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

void ScratchBuffers::reserve(std::int64_t frameCount) {
    if (frames >= frameCount) return;
    frames = frameCount;
    for (auto& b : buffers)
        b.reset();
}

std::uint8_t* ScratchBuffers::buffer(std::size_t index) {
    auto& b = buffers.at(index);
    if (!b) b.reset(new std::uint8_t[std::size_t(frames) * kInt24Bytes]);
    return b.get();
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

AudioStreamWav::AudioStreamWav(std::vector<std::string> fileNames, float sampleRate,
                               ScratchBuffers& scratch, std::int32_t channelCount)
    : AudioStreamInt24(std::move(fileNames), sampleRate, channelCount), scratch(scratch) {}

void AudioStreamWav::load() {
    if (channels == 0) return;
    if (scratch.count() < std::size_t(channels))
        throw std::runtime_error(
            "AudioStreamWav::zo::AudioStreamWav::load : The scratch set has fewer buffers than "
            "the stream has channels : " +
            std::to_string(channels));

    // All headers first, so the scratch set grows once, before any channel is read into it.
    struct Source {
        CFile file;
        WavHeader header;
        std::int64_t frames;
    };
    std::vector<Source> sources;
    std::int64_t longest = 0;
    for (const auto& name : names) {
        CFile file = openWavFile(name);
        const WavHeader header = readWavHeader(file.get(), name);
        const std::int64_t n = header.dataSize / std::uint32_t(header.blockAlign);
        longest = std::max(longest, n);
        sources.push_back({std::move(file), header, n});
    }
    // The stream's length and rate are the last file's.
    const std::int64_t frameCount = sources.back().frames;
    const float fileRate = float(sources.back().header.sampleRate);
    const bool convert = std::trunc(double(rate)) != std::trunc(double(fileRate));

    // A converted one-file stream may be in the cache from an earlier load at this rate.
    std::string cacheFolder;
    SampleCacheKey key;
    struct stat st {};
    if (convert && sources.size() == 1 && fstat(fileno(sources[0].file.get()), &st) == 0) {
        cacheFolder = sampleCacheFolder();
        key.path = names[0];
        key.fileSize = std::int64_t(st.st_size);
        key.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        key.fileRate = sources[0].header.sampleRate;
        key.rate = rate;
        std::int32_t cached = 0;
        if (readCachedSamples(cacheFolder, key, cached,
                              [this](std::int32_t n) { return allocate(0, std::size_t(n)); })) {
            frames = cached;
            return;
        }
    }
    // A one-file stream at the engine's rate is read and descrambled straight into its own
    // buffer; the scratch set and a copy are only needed when channels are combined or converted.
    if (!convert && sources.size() == 1) {
        auto& s = sources[0];
        std::uint8_t* buf = allocate(0, std::size_t(frameCount));
        const auto want = std::size_t(std::min<std::int64_t>(s.frames * 3, s.header.dataSize));
        const bool complete = std::fread(buf, 1, want, s.file.get()) == want;
        s.file.reset();
        if (!complete) corrupt(names[0]);
        std::fill(buf + want, buf + std::size_t(frameCount) * kInt24Bytes, std::uint8_t(0));
        scramble(buf, scrambledByteCount(s.frames), names[0]);
        frames = std::int32_t(frameCount);
        return;
    }
    scratch.reserve(longest);

    std::vector<const std::uint8_t*> inputs(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto& s = sources[i];
        std::uint8_t* buf = scratch.buffer(i);
        const auto want = std::size_t(std::min<std::int64_t>(s.frames * 3, s.header.dataSize));
        const bool complete = std::fread(buf, 1, want, s.file.get()) == want;
        s.file.reset();
        if (!complete) corrupt(names[i]);
        const auto needed = std::size_t(std::max(s.frames, frameCount)) * kInt24Bytes;
        std::fill(buf + want, buf + needed, std::uint8_t(0));
        scramble(buf, scrambledByteCount(s.frames), names[i]);
        inputs[i] = buf;
    }

    if (!convert) {
        for (std::size_t i = 0; i < sources.size(); ++i)
            std::memcpy(allocate(i, std::size_t(frameCount)), inputs[i],
                        std::size_t(frameCount) * kInt24Bytes);
        frames = std::int32_t(frameCount);
        return;
    }

    // The output can hold the converted length plus one frame; computed in double so that it
    // stays exact for long files.
    const double capacity = double(rate) / double(fileRate) * double(frameCount) + 1.0;
    std::int32_t delivered = 0;
    if (std::isfinite(capacity) && capacity >= 1.0 &&
        capacity < double(std::numeric_limits<std::int32_t>::max())) {
        const auto cap = std::int32_t(capacity);
        std::vector<std::uint8_t*> outputs(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i)
            outputs[i] = allocate(i, std::size_t(cap));
        resampleChannels(inputs.data(), outputs.data(), std::int32_t(frameCount), cap, delivered,
                         double(fileRate), double(rate), channels, 4);
    } else {
        for (std::size_t i = 0; i < sources.size(); ++i)
            allocate(i, 0);
    }
    frames = delivered;
    if (!cacheFolder.empty()) writeCachedSamples(cacheFolder, key, buffer(0), delivered);
}

} // namespace zo
