#pragma once

// The mix kernels: the inner loop of the voice rendering, which adds one voice's frames with a
// fixed envelope slope into the stereo mix. mixPlain is the reference, written frame by frame
// as the output is defined; it is the fallback on machines without a vector unit the engine
// knows, and the form every other kernel is held to bit for bit. The vector kernels change the
// order in which frames are done, never the arithmetic of a frame.
//
// Any thread, like every function here. The kernels and the frame helpers neither wait nor
// allocate, so the audio thread mixes with them; availableMixKernels builds its list at its first
// call, which the engine's construction makes (bestMixKernel).

#include "library/Int24.h"

#include <cstdint>
#include <vector>

namespace zo {

// The frames of one voice in one block, with everything that is fixed over them. The envelope
// of frame i is envelope - (i + 1) * decrement, exactly (decrement 0 while the envelope holds).
struct VoiceFrames {
    const uint8_t* samples = nullptr; // packed 24-bit samples, at the first frame to play
    float* left = nullptr;            // mix buffers, at the first frame to write
    float* right = nullptr;
    int32_t count = 0;
    float gain = 0.0f;
    float gainScale = 0.0f;
    float volume = 0.0f;
    float envelope = 0.0f;
    float decrement = 0.0f;
    double panLeft = 0.0;
    double panRight = 0.0;
    // Sample bytes of another voice, requested from memory a cache line at a time while these
    // frames are mixed (nothing when null).
    const uint8_t* prefetch = nullptr;
    int32_t prefetchBytes = 0;
};

using MixKernel = void (*)(const VoiceFrames& frames);

struct MixKernelInfo {
    const char* name;
    MixKernel kernel;
};

// The kernels this machine can run, plainest first (mixPlain); the last is the one the engine
// uses.
const std::vector<MixKernelInfo>& availableMixKernels();
MixKernel bestMixKernel();

// The reference kernel, one frame at a time.
void mixPlain(const VoiceFrames& frames);

// x times the rounded reciprocal gives exactly x / 8388607 for every 24-bit x (the tests check
// all of them), and a multiplication costs a fraction of a division.
constexpr float kSampleScale = 1.0f / 8388607.0f; // = 2^-23 + 2^-46 exactly

// One frame's scaled sample: x / 8388607 * gain * gainScale * volume * envelope in 32-bit
// floats, each product rounded in that order.
inline float sampleValue(const uint8_t* p, const VoiceFrames& v, float envelope) {
    const auto x = static_cast<float>(readInt24(p));
    return x * kSampleScale * v.gain * v.gainScale * v.volume * envelope;
}

// The mix adds in 64 bits and keeps 32: l = float(double(l) + panLeft * double(s)).
inline void addPanned(const VoiceFrames& v, int32_t i, float s) {
    v.left[i] += v.panLeft * s;
    v.right[i] += v.panRight * s;
}

} // namespace zo
