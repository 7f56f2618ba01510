#pragma once

#include <cstdint>

namespace zo {

// A voice plays until it is released (by a repeated note, a choke, the end of the sustain or a
// steal); a released voice fades by its release step and is not released again. The release
// begins at the frame of the event that released it: until then the voice plays on as if
// unreleased (see Voice::releaseAt).
enum class VoiceState : int32_t { kReleased = 0, kPlaying = 1 };

// One sounding channel of one note; audio thread only, in the VoicePool. The
// audio behind `data` belongs to the kit loader; the loader replaces it only
// after the audio thread has removed the voices of its key.
struct Voice {
    int32_t note = 0;
    VoiceState state = VoiceState::kPlaying;
    int32_t keyDown = 1; // cleared when the key is released while sustain holds the voice
    int32_t gain = 0;    // velocity gain in units of 1/127
    int32_t delay = 0;   // frames to wait before the first rendered frame
    int32_t remaining = 0;
    int32_t position = 0;
    int32_t length = 0;
    float envelope = 1.0f;
    float pan = 0.5f; // 0 left, 0.5 centre, 1 right
    float releaseStep = 0.0f;
    // A release that has not begun yet: from `releaseAt` frames after the next rendered block's
    // start, the voice fades by `nextReleaseStep` (or by its release step, when larger). 0 when
    // no release waits.
    float nextReleaseStep = 0.0f;
    int32_t releaseAt = 0;
    const uint8_t* data = nullptr; // packed 24-bit samples, one channel
    int32_t reverbChannel = 0;     // follows the "Reverb" decay
    int32_t decayPhase = 0; // the engine's decay clock at the voice's first frame (VoiceRender.h)
    int32_t stolen = 0;     // given up to a new note: fades out, no longer counts in the pool
    // The stroke's level, a factor of the velocity gain: 1 plays the gain exactly as it is.
    float level = 1.0f;
    // Pitch. An untuned voice (ratio exactly 1, never tuned) plays frame `position` of its sample
    // at output frame `position`. A tuned one plays its sample through the Interpolator: output
    // frame i reads source position sourceOrigin + (i - sourceFrom) * ratio, and length,
    // remaining and position count output frames, so that the envelope, the releases and the
    // decay clock run as for any voice. `cents` is the tuning apart from Pitch Bend.
    double ratio = 1.0;
    double sourceOrigin = 0.0;
    int32_t sourceFrom = 0;
    int32_t sourceFrames = 0;
    int32_t tuned = 0;
    int32_t cents = 0;
};

// The sustain pedal: current and previous state.
class SustainLatch {
public:
    // Audio thread. Returns true on a falling edge (set to 0 while it was 1).
    bool set(uint8_t v) {
        previous = current;
        current = v;
        if (v == 0 && previous == 1) {
            previous = 0;
            return true;
        }
        return false;
    }
    // Audio thread.
    bool isOn() const { return current != 0; }

private:
    uint8_t current = 0;
    uint8_t previous = 0;
};

} // namespace zo
