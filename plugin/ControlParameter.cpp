/*
 * Presents one instrument control to JUCE, holding the normalized float beside the exact 32-bit
 * host value. Host changes arrive through setValue, editor changes through editHostValue, and
 * restored values through adoptHostValue. Only the first two pass a host value on to the
 * ControlSink. Texts, steps and discreteness come from textOf and valueOf when they are given,
 * else from a copy of the audio::AudioParam model, else from an On/Off switch.
 */
#include "plugin/ControlParameter.h"

#include "host/HostValue.h"

#include <algorithm>

namespace zo::plugin {

namespace {

float clampUnit(float x) {
    // NaN fails the test and becomes 0; values above 1 become 1.
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f; // NaN too
}

} // namespace

ControlParameter::ControlParameter(int controlIndex, const juce::String& id,
                                   const juce::String& name,
                                   std::unique_ptr<audio::AudioParam> model, float defaultValue,
                                   ControlSink& sink)
    : AudioProcessorParameterWithID(juce::ParameterID(id, 1), name), index(controlIndex),
      model(std::move(model)), defaultValue(defaultValue), sink(sink), value(defaultValue),
      host(host::toHostValue(defaultValue)) {}

ControlParameter::ControlParameter(int controlIndex, const juce::String& id,
                                   const juce::String& name, int steps,
                                   std::function<juce::String(float)> textOf,
                                   std::function<float(const juce::String&)> valueOf,
                                   float defaultValue, ControlSink& sink)
    : AudioProcessorParameterWithID(juce::ParameterID(id, 1), name), index(controlIndex),
      steps(steps), textOf(std::move(textOf)), valueOf(std::move(valueOf)),
      defaultValue(defaultValue), sink(sink), value(defaultValue),
      host(host::toHostValue(defaultValue)) {}

void ControlParameter::adoptHostValue(int32_t hostValue) {
    host.store(hostValue, std::memory_order_relaxed);
    const float normalized = host::fromHostValue(hostValue);
    // The instrument already holds this value, so the sink is not told; listeners hear only a
    // change of the float.
    if (normalized == getValue()) return;
    value.store(normalized, std::memory_order_relaxed);
    sendValueChangedMessageToListeners(normalized);
}

void ControlParameter::editHostValue(int32_t hostValue) {
    const float normalized = host::fromHostValue(hostValue);
    // Both values are stored before the sink and the listeners run, so the sink is told exactly
    // once, with the editor's exact host value.
    host.store(hostValue, std::memory_order_relaxed);
    value.store(normalized, std::memory_order_relaxed);
    sink.controlChanged(index, hostValue);
    // setValue, called back by the listeners' update, finds the value already held.
    sendValueChangedMessageToListeners(normalized);
}

void ControlParameter::setValue(float newValue) {
    // The float is stored even when the host value is kept, so getValue returns what the host last
    // set.
    value.store(newValue, std::memory_order_relaxed);
    // The value the control holds already reads as this one: leave its exact host value be.
    if (newValue == host::fromHostValue(hostValue())) return;
    const int32_t converted = host::toHostValue(newValue);
    host.store(converted, std::memory_order_relaxed);
    // Only a host value that really differs reaches the sink, converted once.
    sink.controlChanged(index, converted);
}

juce::String ControlParameter::getText(float normalized, int maximumLength) const {
    if (textOf) {
        const juce::String result = textOf(clampUnit(normalized));
        // A maximumLength of zero or less means no limit.
        return maximumLength > 0 ? result.substring(0, maximumLength) : result;
    }
    std::string text;
    if (model) {
        // A copy, so that asking for the text of some value never moves the real parameter.
        const auto probe = model->clone();
        // The probe only ever sees 0..1: a Limiter model (0..100) at 0.3 gives p of about 30.3 and
        // the text "30".
        probe->set(clampUnit(normalized));
        text = probe->getText();
    } else {
        // Without a model or textOf, 0.5 and above read as On.
        text = normalized >= 0.5f ? "On" : "Off";
    }
    const juce::String result(text);
    return maximumLength > 0 ? result.substring(0, maximumLength) : result;
}

float ControlParameter::getValueForText(const juce::String& text) const {
    const juce::String trimmed = text.trim();
    if (valueOf) return valueOf(trimmed);
    if (!model) return trimmed.equalsIgnoreCase("On") ? 1.0f : 0.0f;
    if (const auto* select = dynamic_cast<const audio::AudioParamSelect*>(model.get())) {
        const auto& options = select->getOptions();
        for (std::size_t i = 0; i < options.size(); ++i)
            if (trimmed.equalsIgnoreCase(juce::String(options[i].name)))
                return options.size() > 1 ? static_cast<float>(i) / (options.size() - 1) : 0.0f;
        // An unknown option name leaves the value where it is.
        return getValue();
    }
    if (const auto* number = dynamic_cast<const audio::AudioParamInt*>(model.get())) {
        const int span = number->getMax() - number->getMin();
        if (span <= 0) return 0.0f;
        // Each integer owns a band of equal width; (n - min) / span always falls inside n's.
        return clampUnit(static_cast<float>(trimmed.getIntValue() - number->getMin()) / span);
    }
    if (const auto* number = dynamic_cast<const audio::AudioParamFloat*>(model.get())) {
        const float span = number->getMax() - number->getMin();
        if (!(span > 0.0f)) return 0.0f;
        // Level (-60..6) with "-27" gives 33 / 66 = 0.5.
        return clampUnit((trimmed.getFloatValue() - number->getMin()) / span);
    }
    // A plain AudioParam model has no range to map text onto, so the value stays.
    return getValue();
}

int ControlParameter::getNumSteps() const {
    if (steps > 0) return steps;
    if (!model) return 2;
    if (const auto* select = dynamic_cast<const audio::AudioParamSelect*>(model.get()))
        return std::max(2, static_cast<int>(select->getOptions().size()));
    // The instrument's controls are linear over the whole host value range.
    return AudioProcessorParameter::getNumSteps();
}

bool ControlParameter::isDiscrete() const {
    return steps > 0 || !model ||
           dynamic_cast<const audio::AudioParamSelect*>(model.get()) != nullptr;
}

bool ControlParameter::isBoolean() const {
    // The On/Off switch and any select with one or two options report as boolean.
    return isDiscrete() && getNumSteps() == 2;
}

} // namespace zo::plugin
