#pragma once

// The groove of the rhythm's own notes (the host's notes never pass here), from three controls
// the arrangement reads once per block:
//   - "Dynamics" scales the velocities of the rhythm's notes;
//   - "Swing" delays every second subdivision of the rhythm's grid. It warps tick positions
//     before they become sample positions (updateEventPositions), so the swung positions are as
//     sample-exact as the straight ones;
//   - "Humanize" moves every note of the rhythm by a pseudo-random amount in time and velocity,
//     drawn from a hash of the track, the note's index in its track and the pass of the loop, so
//     that a song renders the same way every time, whatever the block size, while successive
//     passes of the loop differ.
// At their defaults (100 %, 0 %, 0 %) every function here leaves its input exactly as it is.

#include "rhythms/MidiFileData.h"

#include <cstdint>

namespace zo {

namespace audio {
class PluginAudioData;
}

struct GrooveControls {
    int32_t dynamics = 100; // percent of the rhythm's velocities
    int32_t swing = 0;      // percent of a subdivision the off-beat subdivision is late
    int32_t humanize = 0;   // percent of the largest random move
};

// Audio thread: the controls as the parameters hold them now.
GrooveControls readGroove(const audio::PluginAudioData& data);

// A note-on velocity of 1 to 127 scaled by `dynamics` percent, rounded to the nearest integer
// (halves up) and kept within 1 to 127. Other values are left alone: 0 is a note-off, and above
// 127 the byte names no velocity.
uint8_t scaleVelocity(uint8_t velocity, int32_t dynamics);

// The swing's grid in ticks: the subdivision whose every second one is delayed. A sixteenth note
// in meters counted in halves or quarters (denominator 4 or less), an eighth note in meters
// counted in eighths or shorter notes (denominator 8 or more), whose beats are eighths already.
double swingSubdivision(const MidiFileData& rhythm);

// The tick `tick` swung by `swing` percent. Within each bar of the rhythm's meter (counted from
// tick 0, the bar line the loop starts on) the subdivisions are taken in pairs of length 2u; in
// each pair t (from the pair's start) becomes t * (1 + s) in the first subdivision and
// u * (1 + s) + (t - u) * (1 - s) in the second, s = swing / 100: a continuous, rising warp that
// delays a note on the off-beat by s * u and moves nothing out of its pair. A subdivision left
// over at the bar's end (the seventh eighth of 7/8) is not swung. At 0 % the tick itself.
double swungTick(uint32_t tick, const MidiFileData& rhythm, int32_t swing);

// splitmix64's output function: a well mixed 64-bit value of `x`.
uint64_t splitmix64(uint64_t x);

// Humanize's moves at one setting and rate.
class Humanizer {
public:
    Humanizer() = default;
    // `humanize` percent of the largest move (kHumanizeMaxMs, kHumanizeMaxVelocity) at `rate`.
    Humanizer(int32_t humanize, double rate);

    struct Move {
        int32_t frames = 0;
        int32_t velocity = 0;
    };
    // The move of event `index` of track `track` in pass `pass` of the loop: whole frames and
    // velocity steps, each uniform over -max..max.
    Move move(int32_t track, int32_t index, int64_t pass) const;

    // Whether notes move at all.
    bool active() const { return maxFrames > 0 || maxVelocity > 0; }
    // The largest move in frames, either way.
    int32_t getMaxFrames() const { return maxFrames; }
    // The largest velocity change, either way.
    int32_t getMaxVelocity() const { return maxVelocity; }

private:
    int32_t maxFrames = 0;
    int32_t maxVelocity = 0;
};

} // namespace zo
