#include "editor/EditorViews.h"

#include <cmath>

namespace zo::editor {

namespace {

// The strips' sweep: 140 degrees either side of twelve o'clock, clockwise.
constexpr float kStartAngle = juce::degreesToRadians(360.0f - 140.0f);
constexpr float kEndAngle = juce::degreesToRadians(360.0f + 140.0f);

double clampUnit(double value) {
    return value > 0.0 ? std::min(value, 1.0) : 0.0; // NaN too
}

// Draws frame `index` of a strip of `frames` stacked frames at the view's origin.
void drawFrame(juce::Graphics& g, const juce::Image& strip, int frames, int index) {
    if (!strip.isValid() || frames <= 0) return;
    const int height = strip.getHeight() / frames;
    const int width = strip.getWidth();
    g.drawImage(strip, 0, 0, width, height, 0, index * height, width, height);
}

} // namespace

// --- AnimKnob

AnimKnob::AnimKnob(int tag, const juce::Image& strip, int frames, IControlListener& listener)
    : juce::Slider(juce::Slider::Rotary, juce::Slider::NoTextBox), controlTag(tag), strip(strip),
      frames(std::max(frames, 1)), listener(listener) {
    setRange(0.0, 1.0);
    setRotaryParameters(kStartAngle, kEndAngle, true);
    setScrollWheelEnabled(true);
    setOpaque(false);
    setPaintingIsUnclipped(false);
}

void AnimKnob::setValue(double value) {
    juce::Slider::setValue(clampUnit(value), juce::dontSendNotification);
    repaint();
}

int AnimKnob::frameIndex() const {
    return static_cast<int>(std::lround(clampUnit(getValue()) * (frames - 1)));
}

void AnimKnob::paint(juce::Graphics& g) {
    drawFrame(g, strip, frames, frameIndex());
}

// Only the user's changes arrive here: the program sets values without notification.
void AnimKnob::valueChanged() {
    listener.valueChanged(controlTag, getValue());
}

void AnimKnob::startedDragging() {
    listener.beginEdit(controlTag);
}

void AnimKnob::stoppedDragging() {
    listener.endEdit(controlTag);
}

// --- OnOffButton

OnOffButton::OnOffButton(int tag, const juce::Image& frames, IControlListener& listener)
    : controlTag(tag), frames(frames), listener(listener) {
    setOpaque(false);
}

void OnOffButton::setValue(double value) {
    current = clampUnit(value);
    repaint();
}

void OnOffButton::paint(juce::Graphics& g) {
    drawFrame(g, frames, 2, current >= 0.5 ? 1 : 0);
}

void OnOffButton::mouseDown(const juce::MouseEvent& event) {
    if (!event.mods.isLeftButtonDown()) return;
    listener.beginEdit(controlTag);
    current = current >= 1.0 ? 0.0 : 1.0;
    repaint();
    listener.valueChanged(controlTag, current);
    listener.endEdit(controlTag);
}

// --- TextLabel

TextLabel::TextLabel(const juce::Image& background, std::mutex* lock)
    : background(background), lock(lock) {
    setOpaque(false);
    text.reserve(32);
}

void TextLabel::setText(const std::string& newText) {
    text.assign(newText);
    dirty.store(true);
}

std::string TextLabel::getText() const {
    if (lock == nullptr) return text;
    std::lock_guard<std::mutex> guard(*lock);
    return text;
}

void TextLabel::repaintIfDirty() {
    if (dirty.exchange(false)) repaint();
}

void TextLabel::paint(juce::Graphics& g) {
    if (background.isValid()) g.drawImageAt(background, 0, 0);
    const std::string shown = getText();
    if (shown.empty()) return;
    g.setFont(textFont);
    g.setColour(fontColour);
    g.drawText(juce::String::fromUTF8(shown.c_str()), getLocalBounds(),
               juce::Justification::centred, false);
}

juce::Font editorFont() {
    static const juce::String family = [] {
        const juce::StringArray installed = juce::Font::findAllTypefaceNames();
        for (const char* name :
             {"Helvetica", "Nimbus Sans", "Nimbus Sans L", "Liberation Sans", "DejaVu Sans"})
            if (installed.contains(name, true)) return juce::String(name);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return juce::Font(family, 12.0f, juce::Font::plain).withPointHeight(12.0f);
}

} // namespace zo::editor
