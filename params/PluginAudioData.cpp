#include "params/PluginAudioData.h"

namespace zo::audio {

namespace {

// A four-character identifier, first character in the most significant byte.
int32_t fourChars(const char (&c)[5]) {
    return static_cast<int32_t>((uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
                                (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3])));
}

// A stroke control's identifier: its letter and the stroke's key in three digits ("l036").
int32_t strokeId(char letter, int32_t key) {
    const char c[5] = {letter, char('0' + key / 100), char('0' + key / 10 % 10),
                       char('0' + key % 10), 0};
    return fourChars(c);
}

} // namespace

PluginAudioData::PluginAudioData() : AudioData(kPluginPresetCount, kPluginSlotCount) {
    const std::vector<SelectOption> onOff{{"Passive", 0}, {"Active", 1}};

    setParam(kMasterVolume,
             std::make_shared<AudioParamFloat>("Master Volume", "dB", 0.0f, 1.0f, 0.75f, true));
    setParam(kReverb, std::make_shared<AudioParamFloat>("Reverb", "dB", 0.0f, 1.0f, 0.0f, true));
    setParam(kLimiter, std::make_shared<AudioParamInt>("Limiter", "Percent", 0, 100, 30, false));
    setParam(kLimiterOnOff, std::make_shared<AudioParamSelect>("Limiter On/Off", "", onOff, 1));
    setParam(kMakeUp, std::make_shared<AudioParamInt>("Make Up", "Percent", 0, 100, 15, false));
    setParam(kStartStop, std::make_shared<AudioParamSelect>("Start / Stop", "", onOff, 0));

    setParam(kTune, std::make_shared<AudioParamInt>("Tune", "cents", -1200, 1200, 0, true));
    setParam(kBendRange, std::make_shared<AudioParamInt>("Bend Range", "st", 0, 12, 2, false));
    setParam(kDynamics, std::make_shared<AudioParamInt>("Dynamics", "%", 50, 150, 100, false));
    setParam(kSwing, std::make_shared<AudioParamInt>("Swing", "%", 0, 75, 0, false));
    setParam(kHumanize, std::make_shared<AudioParamInt>("Humanize", "%", 0, 100, 0, false));
    const std::vector<SelectOption> offOn{{"Off", 0}, {"On", 1}};
    for (std::size_t s = 0; s < kStrokes.size(); ++s) {
        const std::string name = kStrokes[s].name;
        setParam(
            static_cast<std::size_t>(strokeParam(s, kStrokeLevel)),
            std::make_shared<AudioParamFloat>(name + " Level", "dB", -60.0f, 6.0f, 0.0f, true));
        setParam(static_cast<std::size_t>(strokeParam(s, kStrokePan)),
                 std::make_shared<AudioParamInt>(name + " Pan", "", -100, 100, 0, true));
        setParam(static_cast<std::size_t>(strokeParam(s, kStrokeTune)),
                 std::make_shared<AudioParamInt>(name + " Tune", "cents", -1200, 1200, 0, true));
        setParam(static_cast<std::size_t>(strokeParam(s, kStrokeMute)),
                 std::make_shared<AudioParamSelect>(name + " Mute", "", offOn, 0));
    }

    // The identifiers the state saves these controls under: none of them is empty, so a state saved
    // before they existed finds none of them and leaves them at their defaults.
    param(kTune)->setId(fourChars("tune"));
    param(kBendRange)->setId(fourChars("bend"));
    param(kDynamics)->setId(fourChars("dyna"));
    param(kSwing)->setId(fourChars("swng"));
    param(kHumanize)->setId(fourChars("humz"));
    for (std::size_t s = 0; s < kStrokes.size(); ++s) {
        const int32_t key = kStrokes[s].key;
        param(static_cast<std::size_t>(strokeParam(s, kStrokeLevel)))->setId(strokeId('l', key));
        param(static_cast<std::size_t>(strokeParam(s, kStrokePan)))->setId(strokeId('p', key));
        param(static_cast<std::size_t>(strokeParam(s, kStrokeTune)))->setId(strokeId('t', key));
        param(static_cast<std::size_t>(strokeParam(s, kStrokeMute)))->setId(strokeId('m', key));
    }

    // The limiter starts switched on with its normalized value at the top.
    param(kLimiterOnOff)->set(1.0f);
}

} // namespace zo::audio
