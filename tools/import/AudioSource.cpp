/*
 * Opens a sample reference with libsndfile, checks its channel count, sample rate and frame range,
 * and reads that range as 24-bit integers, one vector per channel. probeSource and readSource
 * share open, so both reject the same files with the same messages. readSource then seeks to the
 * first frame and reads blocks of up to 8192 frames. Formats that fit exactly in 24 bits are read
 * as integers, others as normalised doubles, and the interleaved samples are spread into the
 * channel vectors.
 */
#include "tools/import/AudioSource.h"

#include "library/AudioStreamWav.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zo::import {

namespace {

// Bounds of a signed 24-bit sample, used to clip values converted from doubles.
constexpr int32_t kInt24Low = -8388608;
constexpr int32_t kInt24High = 8388607;
// Frames per read call. Each buffer holds kBlockFrames times the channel count interleaved
// samples.
constexpr int64_t kBlockFrames = 8192;

// The deleter runs sf_close on every way out, including an ImportError thrown after the file has
// opened.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// first is the first frame to play; frames counts from first through the last frame inclusive.
struct Opened {
    Sndfile file;
    SF_INFO info{};
    int64_t first = 0;
    int64_t frames = 0;
};

ImportError fileError(const SampleRef& ref, const std::string& what) {
    return ImportError("\"" + ref.path + "\": " + what);
}

Opened open(const SampleRef& ref) {
    Opened opened;
    opened.file.reset(sf_open(ref.path.c_str(), SFM_READ, &opened.info));
    // With no handle, sf_strerror(nullptr) reports why the last sf_open failed.
    if (!opened.file) throw fileError(ref, sf_strerror(nullptr));
    if (opened.info.channels != 1 && opened.info.channels != 2)
        throw fileError(ref, std::to_string(opened.info.channels) +
                                 " channels (only mono and stereo recordings are imported)");
    if (opened.info.samplerate < int(kLowestFileRate) ||
        opened.info.samplerate > int(kHighestFileRate))
        throw fileError(ref, "sample rate " + std::to_string(opened.info.samplerate) +
                                 " Hz is outside " + std::to_string(kLowestFileRate) + ".." +
                                 std::to_string(kHighestFileRate) + " Hz");
    const int64_t total = opened.info.frames;
    // A negative end means the file's last frame, and an end past the file is clamped to it.
    // Example: a 1000-frame file with offset 100 and end -1 gives last 999, first 100 and 900
    // frames. A negative offset counts as 0, and an offset at or past the end leaves no frames,
    // which throws.
    const int64_t last = ref.end < 0 ? total - 1 : std::min(ref.end, total - 1);
    opened.first = std::max<int64_t>(ref.offset, 0);
    opened.frames = last - opened.first + 1;
    if (opened.frames <= 0)
        throw fileError(ref, "no frame to play (the file has " + std::to_string(total) +
                                 " frames, the sample starts at " + std::to_string(ref.offset) +
                                 ")");
    return opened;
}

// Integer formats of at most 24 bits, which libsndfile hands over exactly, left-justified in 32.
bool exactAsInt(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_ULAW:
        return true;
    default:
        return false;
    }
}

} // namespace

SourceInfo probeSource(const SampleRef& ref) {
    const Opened opened = open(ref);
    return {uint32_t(opened.info.samplerate), opened.info.channels, opened.frames};
}

SourceAudio readSource(const SampleRef& ref) {
    Opened opened = open(ref);
    const int count = opened.info.channels;
    SourceAudio audio;
    audio.sampleRate = uint32_t(opened.info.samplerate);
    audio.channels.assign(std::size_t(count), std::vector<int32_t>(std::size_t(opened.frames)));
    if (opened.first > 0 && sf_seek(opened.file.get(), opened.first, SEEK_SET) < 0)
        throw fileError(ref, "cannot seek to frame " + std::to_string(opened.first));

    const bool exact = exactAsInt(opened.info.format);
    // Normalising makes full scale +/-1.0 for every non-integer format, so a single scaling to 24
    // bits below fits all of them.
    if (!exact) sf_command(opened.file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // Only the buffer for the chosen read path is allocated; the other stays empty.
    std::vector<int> ints(exact ? std::size_t(kBlockFrames * count) : 0);
    std::vector<double> doubles(exact ? 0 : std::size_t(kBlockFrames * count));
    for (int64_t done = 0; done < opened.frames;) {
        const int64_t want = std::min(kBlockFrames, opened.frames - done);
        const sf_count_t got = exact ? sf_readf_int(opened.file.get(), ints.data(), want)
                                     : sf_readf_double(opened.file.get(), doubles.data(), want);
        // A short read is accepted and the loop goes on from done + got. Zero or a negative count
        // throws, so a truncated file cannot make the loop spin.
        if (got <= 0)
            throw fileError(ref, "cannot read frame " + std::to_string(opened.first + done) + " (" +
                                     sf_strerror(opened.file.get()) + ")");
        for (int64_t i = 0; i < got; ++i)
            for (int c = 0; c < count; ++c) {
                const std::size_t at = std::size_t(i * count + c);
                int32_t value;
                if (exact) {
                    // sf_readf_int puts samples in the top of 32 bits. For example, a 16-bit
                    // 0x1234 arrives as 0x12340000 and becomes 0x123400, which is the value
                    // shifted up by 8 bits.
                    value = ints[at] / 256; // exact: the low byte is zero
                } else {
                    const double sample = std::isnan(doubles[at]) ? 0.0 : doubles[at];
                    // Examples: 0.5 becomes 4194304, 1.0 becomes 8388608 and is clipped to
                    // 8388607, and NaN has already become 0. Values beyond +/-1.0 are clipped the
                    // same way.
                    const double scaled = std::nearbyint(sample * 8388608.0);
                    value = int32_t(std::clamp(scaled, double(kInt24Low), double(kInt24High)));
                }
                // Sample c of interleaved frame i goes to channel c at frame done + i.
                audio.channels[std::size_t(c)][std::size_t(done + i)] = value;
            }
        done += got;
    }
    return audio;
}

} // namespace zo::import
