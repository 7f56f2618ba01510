#pragma once

// The instrument's parameter set: 16 presets sharing their parameters. Slots 2 to 7 hold the six
// first parameters; the slot number is the parameter's index everywhere: the engine reads by it,
// and the host binding numbers those controls the same way (its control 1 is the host's own
// bypass, its control 8 "Pattern"). From slot 8 on come the drum's shape and the groove: the
// whole drum's tuning, the pitch-bend range, the three groove controls, then four controls for
// each stroke of kStrokes. The host binding adds their controls after "Pattern", in slot order.
// Every one of them defaults to the sound the instrument made before it had them.

#include "params/AudioData.h"

#include <array>

namespace zo::audio {

enum PluginParamIndex : int32_t {
    kMasterVolume = 2, // AudioParamFloat 0..1, linear voice gain
    kReverb = 3,       // AudioParamFloat 0..1, input of the reverb decay curve
    kLimiter = 4,      // AudioParamInt 0..100 "Percent", limiter threshold
    kLimiterOnOff = 5, // AudioParamSelect "Passive"/"Active"
    kMakeUp = 6,       // AudioParamInt 0..100 "Percent", make-up gain
    kStartStop = 7,    // AudioParamSelect "Passive"/"Active", internal play switch
    kTune = 8,         // AudioParamInt -1200..1200 "cents", the whole drum
    kBendRange = 9,    // AudioParamInt 0..12 "st", how far Pitch Bend bends the Dum strokes
    kDynamics = 10,    // AudioParamInt 50..150 "%", scales the rhythm's velocities
    kSwing = 11,       // AudioParamInt 0..75 "%", delay of every second subdivision
    kHumanize = 12,    // AudioParamInt 0..100 "%", random moves of the rhythm's notes
    kFirstStrokeParam = 13,
};

inline constexpr int32_t kFirstPluginParam = kMasterVolume;
inline constexpr int32_t kLastPluginParam = kStartStop;
inline constexpr int32_t kFirstShapeParam = kTune;

// A stroke's own controls, in this order from the stroke's first slot.
enum StrokeParam : int32_t {
    kStrokeLevel = 0, // AudioParamFloat -60..+6 "dB"
    kStrokePan = 1,   // AudioParamInt -100 (left)..+100 (right), 0 centre
    kStrokeTune = 2,  // AudioParamInt -1200..1200 "cents", added to the drum's tuning
    kStrokeMute = 3,  // AudioParamSelect "Off"/"On"
};
inline constexpr int32_t kStrokeParamCount = 4;

// The strokes that have controls of their own, by MIDI key, in key order: the keys of the
// built-in kit. `id` names the stroke in host parameter identifiers.
struct StrokeSlot {
    int32_t key;
    const char* name;
    const char* id;
};
inline constexpr std::array<StrokeSlot, 10> kStrokes{{{36, "Dum", "dum"},
                                                      {37, "Slap", "slap"},
                                                      {38, "Tek", "tek"},
                                                      {39, "Snap", "snap"},
                                                      {40, "Ka", "ka"},
                                                      {41, "Muted Dum", "muted_dum"},
                                                      {42, "Closed Tek", "closed_tek"},
                                                      {43, "Roll", "roll"},
                                                      {44, "Closed Ka", "closed_ka"},
                                                      {46, "Open Tek", "open_tek"}}};

// The slot of stroke `stroke`'s control `which`.
constexpr int32_t strokeParam(std::size_t stroke, StrokeParam which) {
    return kFirstStrokeParam + static_cast<int32_t>(stroke) * kStrokeParamCount + which;
}
// The index in kStrokes of the stroke on `key`, or -1.
constexpr int32_t strokeOfKey(int32_t key) {
    for (std::size_t i = 0; i < kStrokes.size(); ++i)
        if (kStrokes[i].key == key) return static_cast<int32_t>(i);
    return -1;
}
// Whether Pitch Bend bends the key: the Dum strokes, whose skin a player presses.
constexpr bool bendsWithPitchBend(int32_t key) {
    return key == 36 || key == 41;
}

inline constexpr int32_t kLastShapeParam = strokeParam(kStrokes.size() - 1, kStrokeMute);
inline constexpr std::size_t kPluginPresetCount = 16;
inline constexpr std::size_t kPluginSlotCount = static_cast<std::size_t>(kLastShapeParam) + 1;

// Level values this close to 0 dB play at exactly unity gain: a level that went through a host's
// control value still leaves the voice's arithmetic as it is without the control.
inline constexpr float kUnityLevelTolerance = 0.005f;
// How far "Humanize" at 100 % moves a rhythm note: milliseconds either way, velocity either way.
inline constexpr float kHumanizeMaxMs = 20.0f;
inline constexpr int32_t kHumanizeMaxVelocity = 20;

class PluginAudioData : public AudioData {
public:
    PluginAudioData();
    ~PluginAudioData() override = default;
};

} // namespace zo::audio
