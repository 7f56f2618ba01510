/*
 * Builds each preset's empty slots and fills one slot index across all presets at once. Lookups go
 * through the current preset and give null rather than throwing when current or i is out of range.
 */
#include "params/AudioData.h"

#include <stdexcept>

namespace zo::audio {

AudioData::AudioData(std::size_t presetCount, std::size_t slotCount) {
    presets.reserve(presetCount);
    for (std::size_t i = 0; i < presetCount; ++i)
        presets.push_back(std::make_shared<AudioPreset>("Preset " + std::to_string(i), slotCount));
}

void AudioData::setParam(std::size_t i, std::shared_ptr<AudioParam> parameter) {
    // Every preset is checked before any is changed, so a throw leaves all presets as they were.
    for (const auto& preset : presets) {
        if (i >= preset->params.size())
            throw std::out_of_range("AudioData::setParam: no parameter slot " + std::to_string(i));
    }
    for (const auto& preset : presets)
        preset->params[i] = parameter;
}

AudioParam* AudioData::param(std::size_t i) const {
    // A negative current or one past the last preset yields null, as an empty slot does.
    if (current < 0 || static_cast<std::size_t>(current) >= presets.size()) return nullptr;
    const auto& slots = presets[static_cast<std::size_t>(current)]->params;
    return i < slots.size() ? slots[i].get() : nullptr;
}

std::shared_ptr<AudioParam> AudioData::sharedParam(std::size_t i) const {
    if (current < 0 || static_cast<std::size_t>(current) >= presets.size()) return nullptr;
    const auto& slots = presets[static_cast<std::size_t>(current)]->params;
    return i < slots.size() ? slots[i] : nullptr;
}

} // namespace zo::audio
