#pragma once

// One host control of the instrument as a JUCE parameter.
//
// The host sees normalized 0..1 values; the instrument's controls hold 32-bit host values.
// Every value the host sets is converted once with toHostValue and handed on; the host value
// the control holds is kept beside the float, so that a value coming back from the host
// unchanged (an echo of our own notification, a restore) does not round the control's exact
// host value through single precision again.
//
// The texts come from a private copy of the instrument's own parameter (the same class, the same
// rules), so that "+0.750" or "Active" reads the same in every host and in the instrument.

#include "params/AudioParam.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zo::plugin {

// Receives the host's changes of one control, on whatever thread the host uses for them.
class ControlSink {
public:
    virtual ~ControlSink() = default;
    virtual void controlChanged(int controlIndex, int32_t hostValue) = 0;
};

class ControlParameter final : public juce::AudioProcessorParameterWithID {
public:
    // `model` supplies the text forms; without one the control is an on/off switch ("On",
    // "Off"), as the bypass is.
    ControlParameter(int controlIndex, const juce::String& id, const juce::String& name,
                     std::unique_ptr<audio::AudioParam> model, float defaultValue,
                     ControlSink& sink);

    // A control with `steps` steps whose texts come from `textOf` (the normalized value in, the
    // text out) and go back through `valueOf`; `textOf` may be called on any thread.
    ControlParameter(int controlIndex, const juce::String& id, const juce::String& name, int steps,
                     std::function<juce::String(float)> textOf,
                     std::function<float(const juce::String&)> valueOf, float defaultValue,
                     ControlSink& sink);

    int controlIndex() const { return index; }
    int32_t hostValue() const { return host.load(std::memory_order_relaxed); }
    // Takes a value the control already holds (after a restore) without sending it back, and
    // tells the host's listeners.
    void adoptHostValue(int32_t hostValue);
    // The editor's change: the control takes the exact host value, the instrument follows and
    // the host's listeners hear it, as from a change in the host's own controls.
    void editHostValue(int32_t hostValue);

    float getValue() const override { return value.load(std::memory_order_relaxed); }
    void setValue(float newValue) override;
    float getDefaultValue() const override { return defaultValue; }
    juce::String getText(float normalized, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;

private:
    const int index;
    const std::unique_ptr<audio::AudioParam> model;
    const int steps = 0;
    const std::function<juce::String(float)> textOf;
    const std::function<float(const juce::String&)> valueOf;
    const float defaultValue;
    ControlSink& sink;
    std::atomic<float> value;
    std::atomic<int32_t> host;
};

} // namespace zo::plugin
