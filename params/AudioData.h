#pragma once

// Presets and parameter sets. A set holds a list of presets, each a list of
// parameter slots; parameter i of a set is slot i of its current preset.
// Presets share their parameter objects, so a change made through any preset
// is seen through all of them.

#include "params/AudioParam.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo::audio {

class AudioPreset {
public:
    AudioPreset(std::string name, std::size_t slotCount)
        : name(std::move(name)), params(slotCount) {}
    virtual ~AudioPreset() = default;

    std::string name;
    // Empty slots hold no parameter.
    std::vector<std::shared_ptr<AudioParam>> params;
};

class AudioData {
public:
    // Creates presets "Preset 0" .. "Preset <presetCount - 1>" with slotCount empty slots each.
    AudioData(std::size_t presetCount, std::size_t slotCount);
    virtual ~AudioData() = default;
    AudioData(const AudioData&) = delete;
    AudioData& operator=(const AudioData&) = delete;

    // Puts the parameter into slot i of every preset. Throws std::out_of_range
    // for a slot the presets do not have.
    void setParam(std::size_t i, std::shared_ptr<AudioParam> parameter);

    // Parameter i of the current preset, or null for an empty or missing
    // slot. Cheap enough for the audio thread: no reference count is touched.
    AudioParam* param(std::size_t i) const;
    // The same parameter as a shared reference, for holders that keep it.
    std::shared_ptr<AudioParam> sharedParam(std::size_t i) const;

    std::vector<std::shared_ptr<AudioPreset>> presets;
    int32_t current = 0;
};

} // namespace zo::audio
