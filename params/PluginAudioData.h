#pragma once

// The instrument's parameter set: 16 presets of 8 slots sharing six
// parameters in slots 2 to 7. The slot number is the parameter's index
// everywhere: the engine reads by it, and the host binding numbers its
// controls the same way (its control 1 is the host's own bypass).

#include "params/AudioData.h"

namespace zo::audio {

enum PluginParamIndex : int32_t {
    kMasterVolume = 2, // AudioParamFloat 0..1, linear voice gain
    kReverb = 3,       // AudioParamFloat 0..1, input of the reverb decay curve
    kLimiter = 4,      // AudioParamInt 0..100 "Percent", limiter threshold
    kLimiterOnOff = 5, // AudioParamSelect "Passive"/"Active"
    kMakeUp = 6,       // AudioParamInt 0..100 "Percent", make-up gain
    kStartStop = 7,    // AudioParamSelect "Passive"/"Active", internal play switch
};

inline constexpr int32_t kFirstPluginParam = kMasterVolume;
inline constexpr int32_t kLastPluginParam = kStartStop;
inline constexpr std::size_t kPluginPresetCount = 16;
inline constexpr std::size_t kPluginSlotCount = 8;

class PluginAudioData : public AudioData {
public:
    PluginAudioData();
    ~PluginAudioData() override = default;
};

} // namespace zo::audio
