#include "params/PluginAudioData.h"

namespace zo::audio {

PluginAudioData::PluginAudioData() : AudioData(kPluginPresetCount, kPluginSlotCount) {
    const std::vector<SelectOption> onOff{{"Passive", 0}, {"Active", 1}};

    setParam(kMasterVolume,
             std::make_shared<AudioParamFloat>("Master Volume", "dB", 0.0f, 1.0f, 0.75f, true));
    setParam(kReverb, std::make_shared<AudioParamFloat>("Reverb", "dB", 0.0f, 1.0f, 0.0f, true));
    setParam(kLimiter, std::make_shared<AudioParamInt>("Limiter", "Percent", 0, 100, 30, false));
    setParam(kLimiterOnOff, std::make_shared<AudioParamSelect>("Limiter On/Off", "", onOff, 1));
    setParam(kMakeUp, std::make_shared<AudioParamInt>("Make Up", "Percent", 0, 100, 15, false));
    setParam(kStartStop, std::make_shared<AudioParamSelect>("Start / Stop", "", onOff, 0));

    // The limiter starts switched on with its normalized value at the top.
    param(kLimiterOnOff)->set(1.0f);
}

} // namespace zo::audio
