#pragma once

// Rendering of one voice into the stereo mix for one block: start delay, the "Reverb" decay,
// envelope and release, 24-bit decoding, gains and the sine pan law.
//
// The "Reverb" decay multiplies the envelope of an unreleased room voice by the block's factor
// at the voice's first frame and then at every multiple of kDecayPeriod frames of the engine's
// decay clock, wherever those fall in the host's blocks. The clock starts at the first frame of
// a voice that begins while no voice that began earlier sounds (after silence), and each voice
// keeps where it stood at its first frame (Voice::decayPhase): the room dies away at the same
// speed, on the same frames, whatever the block size. The engine sets the clock from the frames
// renderVoice reports each voice to take up.
//
// A release that waits (Voice::releaseAt) splits the voice's block there: the frames before it
// render exactly as those of an unreleased voice, the frames from it on as a released one.
//
// The arithmetic is fixed: the sample is scaled in 32-bit floats in the order
// x / 8388607 * gain * gainScale * volume * envelope, each pan factor is the 64-bit sine of the
// 32-bit angle, and each channel adds panFactor * s in 64 bits to the 32-bit mix. Every
// rounding step of that chain shows in the output, so the fast paths below reproduce it
// bit for bit; they only move work out of the frame loop:
//  - the pan factors are computed once per distinct pan value (PanLaw), not per voice or frame;
//  - x / 8388607 is the product x * (2^-23 + 2^-46): for every 24-bit x the two round to the
//    same float (checked over all 2^24 values by the tests);
//  - while the envelope holds (no release) it is a constant of the block;
//  - while a release stays inside one binade of the envelope, every step subtracts the same
//    exactly representable amount, so the envelope of frame i is envelope - (i + 1) * step';
//  - with the per-frame branches gone, a mix kernel for the machine's vector unit does the
//    frames; the plain kernel and the stepwise loop cover the rest.
//
// A tuned voice (Voice::tuned) first has the Interpolator write its stretch's frames at its
// pitch, packed as the kit's samples are; from there it renders by the same arithmetic. The
// stroke's level is one more factor of the gain, gain * level, rounded to a float: at level 1
// that product is the gain itself, so an untuned voice at unity level renders as it always has.

#include "engine/Interpolator.h"
#include "engine/MixKernels.h"
#include "engine/Voice.h"

#include <cstdint>

namespace zo {

// sin((1 - pan) * pi/2) and sin(pan * pi/2) in 64 bits from the 32-bit angles, remembered for
// the few pan values a kit uses.
class PanLaw {
public:
    struct Factors {
        double left;
        double right;
    };
    // Audio thread.
    Factors factors(float pan);

private:
    static constexpr int kSlots = 8;
    struct Slot {
        uint32_t key = 0;
        Factors value{0.0, 0.0};
    };
    Slot slots[kSlots];
    int used = 0;
    int next = 0; // the slot a new pan value replaces once all are used
};

// Frames between two steps of the "Reverb" decay.
constexpr int32_t kDecayPeriod = 512;

// What a block's rendering reads besides the voice itself; made on the audio thread, per block.
struct VoiceBlock {
    float* left = nullptr; // mix buffers at frame 0 of the block
    float* right = nullptr;
    int32_t frames = 0;
    float volume = 0.0f;          // "Master Volume"
    float decay = 1.0f;           // "Reverb" decay factor, applied once per decay step
    float gainScale = 0.0f;       // 1/127 as a float
    float noteReleaseStep = 0.0f; // a voice with a smaller release step is not released
    // Plays the tuned voices; without it they pass in silence.
    Interpolator* interpolator = nullptr;
};

// Audio thread: plays the voice at `ratio` (clamped to the Interpolator's range) from its next
// frame on, or from its first when it has not begun; its remaining frames become those whose
// source positions lie before the sample's end. A voice once tuned stays on the interpolated
// path, at ratio 1 too: its source position may lie between two frames.
void retuneVoice(Voice& voice, double ratio);

// Audio thread: the sample bytes a voice reads in its next block of `frames` frames (none when it
// does not sound in that block).
struct SampleSpan {
    const uint8_t* first = nullptr;
    int32_t bytes = 0;
};
SampleSpan upcomingSamples(const Voice& voice, int32_t frames);

// Audio thread: requests the span from memory at once, for the first voice of a block.
void prefetchSamples(const SampleSpan& span);

// Audio thread: renders the voice's part of one block and advances its state (delay, position,
// remaining, envelope, a waiting release); a voice whose remaining count is 0 afterwards has ended.
// Returns the last frame of the block the voice takes up, as the engine's decay clock counts
// it: its last rendered frame, or the frame at which it found its envelope at zero; the block's
// frame count when it goes on past the block, -1 when it takes up none. `upcoming` is fetched from
// memory meanwhile: the samples of a voice to be mixed soon. The voices' samples lie scattered
// over the whole kit, far more streams than the hardware prefetcher follows, and requesting a
// voice's span a line at a time while others are mixed hides the memory latency without
// flooding the memory system with requests at once.
int32_t renderVoice(Voice& voice, const VoiceBlock& block, PanLaw& panLaw, MixKernel kernel,
                    const SampleSpan& upcoming = {});

// Audio thread: multiplies the frames by a gain that moves in equal steps from `from` (before the
// first frame) to `to` (at the last frame).
void applyGainRamp(float* samples, int32_t frames, float from, float to);

} // namespace zo
