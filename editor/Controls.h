#pragma once

// What the editor and its controls share: the listener a control reports the user's changes to,
// the texts a control shows about itself, and what every control of the panel is. The editor
// (CommonEditor) implements the listener and makes the controls (EditorViews.h); neither needs
// the other's header for this.

#include <juce_core/juce_core.h>

#include <functional>

namespace zo::editor {

class IControlListener {
public:
    // The user moved the control with `tag` to `value` (0..1).
    virtual void valueChanged(int tag, double value) = 0;
    // The user starts and stops changing it.
    virtual void beginEdit(int tag) = 0;
    virtual void endEdit(int tag) = 0;

protected:
    ~IControlListener() = default;
};

// What a control says about itself: its name ("Volume"), the text of a value 0..1 ("+0.750",
// "30", "Active") and the value a double-click returns a knob to.
struct ControlText {
    juce::String name;
    std::function<juce::String(double)> valueText;
    double defaultValue = 0.0;

    juce::String textOf(double value) const {
        return valueText ? valueText(value) : juce::String(value, 3);
    }
};

// Any control of the panel: a value 0..1 and a tag.
class ControlView {
public:
    virtual ~ControlView() = default;
    virtual int tag() const = 0;
    virtual double value() const = 0;
    // Shows the value; the listener hears nothing.
    virtual void setValue(double value) = 0;
    // The text of the value shown now ("+0.750"), and with the name ("Volume +0.750").
    virtual juce::String valueText() const = 0;
    virtual juce::String readout() const = 0;
};

} // namespace zo::editor
