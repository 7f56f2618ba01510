#pragma once

// The editor's views on JUCE: a film-strip knob, a horizontal slider, an on/off button, a page
// tab, a text label with a background image and a printed caption. Each carries a tag; a user
// change reaches the control listener, which sends it to the host. Setting a value from the program
// never calls the listener.

#include "editor/Controls.h"
#include "editor/EditorBitmaps.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace zo::editor {

// The value of the control under the mouse or being turned, in a small plate over the panel
// next to that control. One per panel; it never takes the mouse.
class ValueBubble final : public juce::Component {
public:
    ValueBubble();
    // Shows `text` by `control` (a sibling's child of the bubble's parent, or the bubble's
    // sibling), inside the parent.
    void showFor(const juce::Component& control, const juce::String& text);
    // Hides it when it shows `control`'s value.
    void hideFor(const juce::Component& control);
    const juce::Component* shownFor() const { return owner; }
    const juce::String& getText() const { return text; }

    void paint(juce::Graphics& g) override;

private:
    const juce::Component* owner = nullptr;
    juce::String text;
    juce::Font font;
};

// A control over a value 0..1 that the mouse drags: a knob or a slider. The wheel moves it too,
// a double-click returns it to its default, and with the keyboard focus the arrow keys step it by
// a hundredth. Its value shows in the bubble while it is hovered or moved, and in its tooltip.
// Screen readers hear a slider named by the control whose value is its text.
class ValueSlider : public juce::Slider, public ControlView {
public:
    int tag() const override { return controlTag; }
    double value() const override { return getValue(); }
    void setValue(double value) override;
    juce::String valueText() const override { return text.textOf(getValue()); }
    juce::String readout() const override { return text.name + " " + valueText(); }

    juce::String getTooltip() override { return readout(); }
    juce::String getTextFromValue(double value) override { return text.textOf(value); }
    bool keyPressed(const juce::KeyPress& key) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    // A value set by a screen reader goes to the host as one gesture.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    // A value set by the user at once (a screen reader): one gesture.
    void setValueAsUser(double value);

protected:
    ValueSlider(juce::Slider::SliderStyle style, int tag, IControlListener& listener,
                ControlText text, ValueBubble* bubble);

private:
    void valueChanged() override;
    void startedDragging() override;
    void stoppedDragging() override;
    void showReadout();

    const int controlTag;
    IControlListener& listener;
    const ControlText text;
    ValueBubble* const bubble;
    bool hovered = false;
    bool dragging = false;
};

// A knob drawn from a vertical strip of frames; value v shows frame round(v * (frames - 1)). The
// mouse turns it around its centre, through the strip's sweep (140 degrees either side of twelve
// o'clock).
class AnimKnob final : public ValueSlider {
public:
    AnimKnob(int tag, ScaledImage strip, int frames, IControlListener& listener,
             ControlText text = {}, ValueBubble* bubble = nullptr);

    int frameIndex() const;
    void paint(juce::Graphics& g) override;

private:
    const ScaledImage strip;
    const int frames;
};

// A horizontal slider: a track of two frames (the empty groove, and the groove lit), the lit
// one shown between the value `origin` (0 for a level, 0.5 for a pan) and the thumb, and the
// thumb over it, centred on the value's place. The mouse drags the thumb along the track.
class TrackSlider final : public ValueSlider {
public:
    TrackSlider(int tag, ScaledImage track, ScaledImage thumb, double origin,
                IControlListener& listener, ControlText text = {}, ValueBubble* bubble = nullptr);

    // The thumb's centre, in the slider's pixels.
    int thumbCentre() const;
    void paint(juce::Graphics& g) override;

private:
    const ScaledImage track;
    const ScaledImage thumb;
    const double origin;
};

// One of the tabs that choose the panel's page: two frames (off, then selected). A press of the
// left button, or the space or return key with the keyboard focus, chooses its page; a screen
// reader hears a radio button named by the page, checked while its page shows.
class PageTab final : public juce::Component, public juce::SettableTooltipClient {
public:
    PageTab(const juce::String& name, ScaledImage frames, std::function<void()> choose);

    bool isSelected() const { return selected; }
    void setSelected(bool shown);
    void choose();

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    const ScaledImage frames;
    const std::function<void()> onChoose;
    bool selected = false;
};

// A line of text printed on the panel (a light face over a dark shadow), which takes no mouse.
// A screen reader reads it as static text.
class PrintedLabel final : public juce::Component {
public:
    PrintedLabel(const juce::String& text, const juce::Font& font);
    const juce::String& getText() const { return text; }
    void paint(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    const juce::String text;
    const juce::Font font;
};

// Two frames stacked: off (value 0) on top, on (value 1) below; a value set from the program
// shows as 1 from 0.5 up, else 0. A press of the left button toggles it, and so do the space and
// return keys with the keyboard focus. Its value shows in the bubble while it is hovered, and in
// its tooltip.
class OnOffButton final : public juce::Component,
                          public juce::SettableTooltipClient,
                          public ControlView {
public:
    OnOffButton(int tag, ScaledImage frames, IControlListener& listener, ControlText text = {},
                ValueBubble* bubble = nullptr);

    int tag() const override { return controlTag; }
    double value() const override { return current; }
    void setValue(double value) override;
    juce::String valueText() const override { return text.textOf(current); }
    juce::String readout() const override { return text.name + " " + valueText(); }
    // The user's toggle: through the listener, as one gesture.
    void toggle();

    void paint(juce::Graphics& g) override;
    juce::String getTooltip() override { return readout(); }
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    // A toggle named by the control, whose value is its text.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    const int controlTag;
    const ScaledImage frames;
    IControlListener& listener;
    const ControlText text;
    ValueBubble* const bubble;
    bool hovered = false;
    double current = 0.0;
};

// A line of centred text over a background image. The text may be set from
// any thread under the lock the label was given (the field's lock); the label
// is then only marked dirty, and the user-interface thread repaints it at its
// next idle. Without a lock the label is the user-interface thread's alone.
class TextLabel : public juce::Component {
public:
    TextLabel(ScaledImage background, std::mutex* lock);

    void setFont(const juce::Font& font) { textFont = font; }
    void setFontColour(juce::Colour colour) { fontColour = colour; }
    // Caller holds the label's lock. Allocates nothing for short texts.
    void setText(const std::string& text);
    std::string getText() const;
    // Repaints when the text changed since the last call. User-interface thread.
    void repaintIfDirty();

    void paint(juce::Graphics& g) override;

private:
    const ScaledImage background;
    std::mutex* const lock;
    juce::Font textFont;
    juce::Colour fontColour = juce::Colours::black;
    std::string text;
    std::atomic<bool> dirty{false};
};

// `text` as it fits in `width` pixels of `font`: whole when it fits, otherwise cut after the
// last character that leaves room for "\u2026" (spaces before the cut dropped) and ended with it.
juce::String fittedText(const juce::String& text, const juce::Font& font, float width);

// The editor's font: "Helvetica" at 12 points, or the nearest installed match
// (Nimbus Sans, Liberation Sans, DejaVu Sans, then the default sans-serif).
juce::Font editorFont();

} // namespace zo::editor
