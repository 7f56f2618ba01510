#pragma once

// Reading a source recording (WAV, FLAC, Ogg Vorbis or anything else libsndfile reads) as 24-bit
// integer samples, channel by channel.

#include "tools/import/SourceKit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zo::import {

struct SourceAudio {
    uint32_t sampleRate = 0;
    // One vector per channel (1 or 2), each the frames [offset, end] of the reference, as 24-bit
    // values: integer sources of up to 24 bits exactly (shifted up from fewer bits), others
    // rounded to the nearest value and clipped to -8388608..8388607.
    std::vector<std::vector<int32_t>> channels;
};

// What a source file is, without its samples: throws ImportError naming the file when it cannot
// be read, has other than one or two channels, a rate the library cannot load, or no frame to
// play between the reference's offset and end.
struct SourceInfo {
    uint32_t sampleRate = 0;
    int channelCount = 0;
    int64_t frames = 0; // that play
};
SourceInfo probeSource(const SampleRef& ref);

SourceAudio readSource(const SampleRef& ref);

} // namespace zo::import
