#pragma once

// The editor's views on JUCE: a film-strip knob, an on/off button and a text
// label with a background image. Each carries a tag; a user change reaches the
// control listener, which sends it to the host. Setting a value from the
// program never calls the listener.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>
#include <string>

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

// Any control of the panel: a value 0..1 and a tag.
class ControlView {
public:
    virtual ~ControlView() = default;
    virtual int tag() const = 0;
    virtual double value() const = 0;
    // Shows the value; the listener hears nothing.
    virtual void setValue(double value) = 0;
};

// A knob drawn from a vertical strip of frames; value v shows frame
// round(v * (frames - 1)). The mouse turns it around its centre, through the
// strip's sweep (140 degrees either side of twelve o'clock); the wheel moves it too.
class AnimKnob final : public juce::Slider, public ControlView {
public:
    AnimKnob(int tag, const juce::Image& strip, int frames, IControlListener& listener);

    int tag() const override { return controlTag; }
    double value() const override { return getValue(); }
    void setValue(double value) override;
    int frameIndex() const;

    void paint(juce::Graphics& g) override;

private:
    void valueChanged() override;
    void startedDragging() override;
    void stoppedDragging() override;

    const int controlTag;
    const juce::Image strip;
    const int frames;
    IControlListener& listener;
};

// Two frames stacked: off (value 0) on top, on (value 1) below. A press of the
// left button toggles it.
class OnOffButton final : public juce::Component,
                          public juce::SettableTooltipClient,
                          public ControlView {
public:
    OnOffButton(int tag, const juce::Image& frames, IControlListener& listener);

    int tag() const override { return controlTag; }
    double value() const override { return current; }
    void setValue(double value) override;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

private:
    const int controlTag;
    const juce::Image frames;
    IControlListener& listener;
    double current = 0.0;
};

// A line of centred text over a background image. The text may be set from
// any thread under the lock the label was given (the field's lock); the label
// is then only marked dirty, and the user-interface thread repaints it at its
// next idle. Without a lock the label is the user-interface thread's alone.
class TextLabel : public juce::Component {
public:
    TextLabel(const juce::Image& background, std::mutex* lock);

    void setFont(const juce::Font& font) { textFont = font; }
    void setFontColour(juce::Colour colour) { fontColour = colour; }
    // Caller holds the label's lock. Allocates nothing for short texts.
    void setText(const std::string& text);
    std::string getText() const;
    // Repaints when the text changed since the last call. User-interface thread.
    void repaintIfDirty();

    void paint(juce::Graphics& g) override;

private:
    const juce::Image background;
    std::mutex* const lock;
    juce::Font textFont;
    juce::Colour fontColour = juce::Colours::black;
    std::string text;
    std::atomic<bool> dirty{false};
};

// The editor's font: "Helvetica" at 12 points, or the nearest installed match
// (Nimbus Sans, Liberation Sans, DejaVu Sans, then the default sans-serif).
juce::Font editorFont();

} // namespace zo::editor
