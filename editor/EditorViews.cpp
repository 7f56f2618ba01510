/*
 * Implements the editor's JUCE views and their helpers. User input on a ValueSlider or OnOffButton
 * reaches IControlListener as beginEdit, valueChanged, endEdit, while setValue from the program
 * updates only the view, the bubble and the painting. One ValueBubble per panel is shared by its
 * controls: showFor records which control owns it, and hideFor from any other control does
 * nothing, so moving between controls never hides the wrong value. Images are drawn through
 * ScaledImage so a 2x version is used when the context draws more than one pixel per unit, and the
 * accessibility handlers route screen-reader actions into the same user paths.
 */
#include "editor/EditorViews.h"

#include <algorithm>
#include <cmath>

namespace zo::editor {

namespace {

// The strips' sweep: 140 degrees either side of twelve o'clock, clockwise.
constexpr float kStartAngle = juce::degreesToRadians(360.0f - 140.0f);
// Both angles are in radians: 220 degrees to 500 degrees, a 280-degree sweep passing twelve
// o'clock at 360, with the end past a full turn so that it stays greater than the start.
constexpr float kEndAngle = juce::degreesToRadians(360.0f + 140.0f);

double clampUnit(double value) {
    // Comparisons with NaN are false, so NaN falls to 0; 1.7 becomes 1 and -0.2 becomes 0.
    return value > 0.0 ? std::min(value, 1.0) : 0.0; // NaN too
}

// Draws frame `index` of a strip of `frames` stacked frames at the view's origin.
void drawFrame(juce::Graphics& g, const ScaledImage& strip, int frames, int index) {
    if (!strip.isValid() || frames <= 0) return;
    // Frame height is the integer share of the strip: 14848 over 128 frames gives 116, so frame 64
    // is read from y 7424. The index is not range-checked; callers keep it below frames.
    const int height = strip.getHeight() / frames;
    const int width = strip.getWidth();
    strip.draw(g, {0, 0, width, height}, {0, index * height, width, height});
}

} // namespace

// --- ValueBubble

ValueBubble::ValueBubble() : font(editorFont()) {
    // Taking no clicks lets the control under the bubble keep the mouse; the bubble stays hidden
    // until showFor.
    setInterceptsMouseClicks(false, false);
    setAlwaysOnTop(true);
    setVisible(false);
}

void ValueBubble::showFor(const juce::Component& control, const juce::String& shown) {
    // Recording the owner lets hideFor and the controls' setValue tell whether the bubble shows
    // their value.
    owner = &control;
    text = shown;
    juce::Component* parent = getParentComponent();
    // Mapped into the parent's coordinates, since the control may sit inside another child of the
    // parent.
    const juce::Rectangle<int> at = parent != nullptr
                                        ? parent->getLocalArea(&control, control.getLocalBounds())
                                        : control.getBounds();
    // Padding of 12 pixels in width and 6 in height around the text.
    const int width = juce::roundToInt(font.getStringWidthFloat(text)) + 12;
    const int height = juce::roundToInt(font.getHeight()) + 6;
    // Below the control, or above it where the panel ends.
    juce::Rectangle<int> bounds(at.getCentreX() - width / 2, at.getBottom() + 2, width, height);
    if (parent != nullptr) {
        const juce::Rectangle<int> area = parent->getLocalBounds();
        // Example: a control ending at y 440 on a 450-high panel would push the bubble past the
        // bottom, so it goes above the control; with no room above either, its bottom aligns with
        // the control's bottom, covering the control.
        if (bounds.getBottom() > area.getBottom())
            bounds.setY(at.getY() - height - 2 >= 0 ? at.getY() - height - 2
                                                    : at.getBottom() - height);
        // Moves the bubble back inside the panel where it still overhangs a side.
        bounds = bounds.constrainedWithin(area);
    }
    setBounds(bounds);
    setVisible(true);
    // Brought to the front without taking the keyboard focus from the control.
    toFront(false);
    repaint();
}

void ValueBubble::hideFor(const juce::Component& control) {
    // Another control's mouse exit or drag end leaves the bubble showing its current owner.
    if (owner != &control) return;
    owner = nullptr;
    setVisible(false);
}

void ValueBubble::paint(juce::Graphics& g) {
    // Inset by half a pixel so the 1-pixel outline lies inside the bounds rather than half
    // clipped.
    const juce::Rectangle<float> area = getLocalBounds().toFloat().reduced(0.5f);
    g.setColour(juce::Colour(0xf0f1e6cc));
    g.fillRoundedRectangle(area, 3.0f);
    g.setColour(juce::Colour(0xff8a6a30));
    g.drawRoundedRectangle(area, 3.0f, 1.0f);
    g.setFont(font);
    g.setColour(juce::Colour(148, 47, 51));
    g.drawText(text, getLocalBounds(), juce::Justification::centred, false);
}

// --- ValueSlider

ValueSlider::ValueSlider(juce::Slider::SliderStyle style, int tag, IControlListener& listener,
                         ControlText controlText, ValueBubble* bubble)
    : juce::Slider(style, juce::Slider::NoTextBox), controlTag(tag), listener(listener),
      text(std::move(controlText)), bubble(bubble) {
    // The view works only in 0..1; the displayed text comes from ControlText.
    setRange(0.0, 1.0);
    setScrollWheelEnabled(true);
    // The default is clamped like every other value put on the slider.
    setDoubleClickReturnValue(true, clampUnit(text.defaultValue));
    setWantsKeyboardFocus(true);
    setTitle(text.name);
    setOpaque(false);
    setPaintingIsUnclipped(false);
}

void ValueSlider::setValue(double value) {
    // No notification, so valueChanged and the listener are not called; the bubble is refreshed
    // only while it shows this slider.
    juce::Slider::setValue(clampUnit(value), juce::dontSendNotification);
    if (bubble != nullptr && bubble->shownFor() == this) showReadout();
    repaint();
}

void ValueSlider::showReadout() {
    if (bubble != nullptr) bubble->showFor(*this, valueText());
}

bool ValueSlider::keyPressed(const juce::KeyPress& key) {
    // The arrows step the value as one gesture each; other keys go to the panel.
    const int code = key.getKeyCode();
    // Keys with modifiers, or other than the arrows, go straight to juce::Slider with no gesture
    // around them.
    if (key.getModifiers().isAnyModifierKeyDown() ||
        (code != juce::KeyPress::upKey && code != juce::KeyPress::downKey &&
         code != juce::KeyPress::leftKey && code != juce::KeyPress::rightKey))
        return juce::Slider::keyPressed(key);
    // The step's valueChanged falls between beginEdit and endEdit, so the host records each key
    // press as its own gesture.
    listener.beginEdit(controlTag);
    const bool used = juce::Slider::keyPressed(key);
    listener.endEdit(controlTag);
    return used;
}

void ValueSlider::mouseEnter(const juce::MouseEvent& event) {
    juce::Slider::mouseEnter(event);
    hovered = true;
    // The value shows on hover alone, without a drag.
    showReadout();
}

void ValueSlider::mouseExit(const juce::MouseEvent& event) {
    juce::Slider::mouseExit(event);
    hovered = false;
    // While dragging the bubble stays; stoppedDragging hides it once the mouse has left.
    if (!dragging && bubble != nullptr) bubble->hideFor(*this);
}

// Only the user's changes arrive here: the program sets values without notification.
namespace {

// A knob or slider for screen readers: a slider over 0..1 in steps of a hundredth, read as its
// text.
class SliderAccessibility final : public juce::AccessibilityHandler {
public:
    // The handler owns the value interface; both keep references to the slider, which must outlive
    // them.
    explicit SliderAccessibility(ValueSlider& slider)
        : juce::AccessibilityHandler(
              slider, juce::AccessibilityRole::slider, {},
              juce::AccessibilityHandler::Interfaces(
                  std::unique_ptr<juce::AccessibilityValueInterface>(new Value(slider)))),
          slider(slider) {}

    juce::String getHelp() const override { return slider.readout(); }

private:
    class Value final : public juce::AccessibilityValueInterface {
    public:
        explicit Value(ValueSlider& slider) : slider(slider) {}
        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return slider.getValue(); }
        // Goes through setValueAsUser, so the host gets a begin, the change and an end.
        void setValue(double value) override { slider.setValueAsUser(value); }
        juce::String getCurrentValueAsString() const override { return slider.valueText(); }
        // Text from a screen reader is ignored; only numeric values are taken.
        void setValueAsString(const juce::String&) override {}
        // Range 0..1 with step 0.01, the slider's own range.
        AccessibleValueRange getRange() const override { return {{0.0, 1.0}, 0.01}; }

    private:
        ValueSlider& slider;
    };

    ValueSlider& slider;
};

} // namespace

std::unique_ptr<juce::AccessibilityHandler> ValueSlider::createAccessibilityHandler() {
    return std::make_unique<SliderAccessibility>(*this);
}

void ValueSlider::setValueAsUser(double value) {
    listener.beginEdit(controlTag);
    // Synchronous notification makes valueChanged, and so the listener's valueChanged, run before
    // endEdit; an asynchronous one would arrive after the gesture closed.
    juce::Slider::setValue(clampUnit(value), juce::sendNotificationSync);
    listener.endEdit(controlTag);
}

void ValueSlider::valueChanged() {
    // Reached only for notified changes, the user's, so every call reports to the listener.
    if (hovered || dragging) showReadout();
    listener.valueChanged(controlTag, getValue());
}

void ValueSlider::startedDragging() {
    dragging = true;
    showReadout();
    // Pairs with the endEdit in stoppedDragging, so a whole drag is one gesture.
    listener.beginEdit(controlTag);
}

void ValueSlider::stoppedDragging() {
    dragging = false;
    if (!hovered && bubble != nullptr) bubble->hideFor(*this);
    listener.endEdit(controlTag);
}

// --- AnimKnob

AnimKnob::AnimKnob(int tag, ScaledImage strip, int frames, IControlListener& listener,
                   ControlText controlText, ValueBubble* bubble)
    : ValueSlider(juce::Slider::Rotary, tag, listener, std::move(controlText), bubble),
      strip(std::move(strip)), frames(std::max(frames, 1)) {
    // stopAtEnd keeps a drag from wrapping from the end of the sweep to its start; the floor of
    // one frame in the initializer keeps frames - 1 from going negative in frameIndex.
    setRotaryParameters(kStartAngle, kEndAngle, true);
}

int AnimKnob::frameIndex() const {
    // Example: value 0.5 with 128 frames gives lround(63.5) = 64; value 1 gives 127, the last
    // frame.
    return static_cast<int>(std::lround(clampUnit(getValue()) * (frames - 1)));
}

void AnimKnob::paint(juce::Graphics& g) {
    drawFrame(g, strip, frames, frameIndex());
}

// --- TrackSlider

TrackSlider::TrackSlider(int tag, ScaledImage track, ScaledImage thumb, double origin,
                         IControlListener& listener, ControlText controlText, ValueBubble* bubble)
    : ValueSlider(juce::Slider::LinearHorizontal, tag, listener, std::move(controlText), bubble),
      track(std::move(track)), thumb(std::move(thumb)), origin(clampUnit(origin)) {}

int TrackSlider::thumbCentre() const {
    // The position is in the slider's own pixels, from juce::Slider's layout of its range.
    return juce::roundToInt(getPositionOfValue(clampUnit(getValue())));
}

void TrackSlider::paint(juce::Graphics& g) {
    if (track.isValid()) {
        // Both frames share one image, each half its height: a 36-pixel track gives two 18-pixel
        // rows, the lit one below.
        const int height = track.getHeight() / 2;
        const int width = track.getWidth();
        track.draw(g, {0, 0, width, height}, {0, 0, width, height});
        // The lit groove from the origin's place to the thumb's.
        const int from = juce::roundToInt(getPositionOfValue(origin));
        const int to = thumbCentre();
        // Both ends are clamped to the track's width, since slider positions may lie beyond the
        // track image.
        const int left = std::clamp(std::min(from, to), 0, width);
        const int right = std::clamp(std::max(from, to), 0, width);
        // The lit row is read from y = height and drawn over the top row at the same x, so only
        // the span between origin and thumb changes.
        if (right > left)
            track.draw(g, {left, 0, right - left, height}, {left, height, right - left, height});
    }
    // The thumb is centred horizontally on the value and vertically in the slider.
    if (thumb.isValid())
        thumb.drawAt(g, thumbCentre() - thumb.getWidth() / 2,
                     (getHeight() - thumb.getHeight()) / 2);
}

// --- PageTab

namespace {

// A tab for screen readers: a radio button named by its page, checked while the page shows.
class TabAccessibility final : public juce::AccessibilityHandler {
public:
    // The press action runs choose, the same path as a click or a key.
    explicit TabAccessibility(PageTab& tab)
        : juce::AccessibilityHandler(
              tab, juce::AccessibilityRole::radioButton,
              juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press,
                                                     [&tab] { tab.choose(); })),
          tab(tab) {}

    juce::AccessibleState getCurrentState() const override {
        // Always checkable and checked only while selected, so a reader reports the tab as a radio
        // button in its state.
        juce::AccessibleState state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return tab.isSelected() ? state.withChecked() : state;
    }

private:
    PageTab& tab;
};

} // namespace

PageTab::PageTab(const juce::String& name, ScaledImage frames, std::function<void()> choose)
    : frames(std::move(frames)), onChoose(std::move(choose)) {
    setWantsKeyboardFocus(true);
    setTitle(name);
    setTooltip(name + " page");
    setOpaque(false);
}

void PageTab::setSelected(bool shown) {
    // An unchanged state neither repaints nor announces.
    if (selected == shown) return;
    selected = shown;
    repaint();
    // The valueChanged event makes a screen reader read the checked state again.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
}

void PageTab::choose() {
    if (onChoose) onChoose();
}

void PageTab::paint(juce::Graphics& g) {
    // Frame 0 is off, frame 1 selected.
    drawFrame(g, frames, 2, selected ? 1 : 0);
}

void PageTab::mouseDown(const juce::MouseEvent& event) {
    // Only the left button chooses; other buttons do nothing.
    if (event.mods.isLeftButtonDown()) choose();
}

bool PageTab::keyPressed(const juce::KeyPress& key) {
    // Returning false for other keys lets them reach the parent.
    if (key.getModifiers().isAnyModifierKeyDown() ||
        (key.getKeyCode() != juce::KeyPress::spaceKey &&
         key.getKeyCode() != juce::KeyPress::returnKey))
        return false;
    choose();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> PageTab::createAccessibilityHandler() {
    return std::make_unique<TabAccessibility>(*this);
}

// --- PrintedLabel

PrintedLabel::PrintedLabel(const juce::String& shown, const juce::Font& labelFont)
    : text(shown), font(labelFont) {
    setInterceptsMouseClicks(false, false);
    setTitle(text);
    setOpaque(false);
}

std::unique_ptr<juce::AccessibilityHandler> PrintedLabel::createAccessibilityHandler() {
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

void PrintedLabel::paint(juce::Graphics& g) {
    g.setFont(font);
    const juce::Rectangle<int> area = getLocalBounds();
    g.setColour(juce::Colour(0xc0140a05));
    // The shadow goes first, one pixel lower, so the light face is painted over it; both are cut
    // with an ellipsis when too long.
    g.drawText(text, area.translated(0, 1), juce::Justification::centredLeft, true);
    g.setColour(juce::Colour(0xffecdcb4));
    g.drawText(text, area, juce::Justification::centredLeft, true);
}

// --- OnOffButton

namespace {

// A switch for screen readers: a toggle whose value is its text ("Active", "Passive").
class OnOffAccessibility final : public juce::AccessibilityHandler {
public:
    // Press and toggle both call toggle, so either reaches the host as one gesture.
    explicit OnOffAccessibility(OnOffButton& button)
        : juce::AccessibilityHandler(
              button, juce::AccessibilityRole::toggleButton,
              juce::AccessibilityActions()
                  .addAction(juce::AccessibilityActionType::press, [&button] { button.toggle(); })
                  .addAction(juce::AccessibilityActionType::toggle, [&button] { button.toggle(); }),
              juce::AccessibilityHandler::Interfaces(
                  std::unique_ptr<juce::AccessibilityValueInterface>(new Value(button)))),
          button(button) {}

    juce::AccessibleState getCurrentState() const override {
        juce::AccessibleState state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        // Checked from 0.5 up, the threshold setValue and paint use.
        return button.value() >= 0.5 ? state.withChecked() : state;
    }
    juce::String getHelp() const override { return button.readout(); }

private:
    class Value final : public juce::AccessibilityTextValueInterface {
    public:
        explicit Value(OnOffButton& button) : button(button) {}
        // The value is read-only text; changes come only through the actions.
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return button.valueText(); }
        void setValueAsString(const juce::String&) override {}

    private:
        OnOffButton& button;
    };

    OnOffButton& button;
};

} // namespace

OnOffButton::OnOffButton(int tag, ScaledImage frames, IControlListener& listener,
                         ControlText controlText, ValueBubble* bubble)
    : controlTag(tag), frames(std::move(frames)), listener(listener), text(std::move(controlText)),
      bubble(bubble) {
    setWantsKeyboardFocus(true);
    setTitle(text.name);
    setOpaque(false);
}

// Example: 0.7 shows as 1, and 0.49 and NaN as 0, so current is only ever 0 or 1.
void OnOffButton::setValue(double value) {
    // A switch is off or on: a value in between shows (and toggles) as the side it is on.
    current = clampUnit(value) >= 0.5 ? 1.0 : 0.0;
    // No listener call: the program's values never go back to the host.
    if (bubble != nullptr && bubble->shownFor() == this) bubble->showFor(*this, valueText());
    repaint();
}

void OnOffButton::paint(juce::Graphics& g) {
    drawFrame(g, frames, 2, current >= 0.5 ? 1 : 0);
}

void OnOffButton::toggle() {
    listener.beginEdit(controlTag);
    // Since current is only 0 or 1, this flips it.
    current = current >= 1.0 ? 0.0 : 1.0;
    // The bubble is refreshed only while hovered; the button has no drag.
    if (hovered && bubble != nullptr) bubble->showFor(*this, valueText());
    repaint();
    // The new value falls between beginEdit and endEdit, so a toggle is one gesture.
    listener.valueChanged(controlTag, current);
    listener.endEdit(controlTag);
}

void OnOffButton::mouseDown(const juce::MouseEvent& event) {
    if (event.mods.isLeftButtonDown()) toggle();
}

void OnOffButton::mouseEnter(const juce::MouseEvent&) {
    hovered = true;
    // Entering always shows the value; leaving hides it only if this button still owns the bubble.
    if (bubble != nullptr) bubble->showFor(*this, valueText());
}

void OnOffButton::mouseExit(const juce::MouseEvent&) {
    hovered = false;
    if (bubble != nullptr) bubble->hideFor(*this);
}

bool OnOffButton::keyPressed(const juce::KeyPress& key) {
    if (key.getModifiers().isAnyModifierKeyDown() ||
        (key.getKeyCode() != juce::KeyPress::spaceKey &&
         key.getKeyCode() != juce::KeyPress::returnKey))
        return false;
    toggle();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> OnOffButton::createAccessibilityHandler() {
    return std::make_unique<OnOffAccessibility>(*this);
}

// --- TextLabel

TextLabel::TextLabel(ScaledImage background, std::mutex* lock)
    : background(std::move(background)), lock(lock) {
    setOpaque(false);
    // Capacity of at least 32 lets setText assign texts that fit into the existing buffer, on
    // whatever thread holds the lock.
    text.reserve(32);
}

void TextLabel::setText(const std::string& newText) {
    text.assign(newText);
    // Set after the text, so the repaint it causes reads the new text.
    dirty.store(true);
}

std::string TextLabel::getText() const {
    // Without a lock the label is the user-interface thread's and the text is copied directly.
    if (lock == nullptr) return text;
    std::lock_guard<std::mutex> guard(*lock);
    // A copy is returned so painting uses it after the lock is released.
    return text;
}

void TextLabel::repaintIfDirty() {
    // exchange clears the flag as it reads it, so a setText after this point sets it again and the
    // next call repaints once more.
    if (dirty.exchange(false)) repaint();
}

void TextLabel::paint(juce::Graphics& g) {
    background.drawAt(g, 0, 0);
    const std::string shown = getText();
    // Empty text draws only the background.
    if (shown.empty()) return;
    g.setFont(textFont);
    g.setColour(fontColour);
    g.drawText(juce::String::fromUTF8(shown.c_str()), getLocalBounds(),
               juce::Justification::centred, false);
}

juce::String fittedText(const juce::String& text, const juce::Font& font, float width) {
    // Text that fits is returned unchanged, with no ellipsis.
    if (font.getStringWidthFloat(text) <= width) return text;
    const juce::String ellipsis = juce::String::charToString(0x2026);
    // The longest start of the text that fits with the ellipsis: widths grow with length.
    int low = 0, high = text.length();
    while (low < high) {
        // Upper midpoint: with low 4 and high 5 it tests 5, so low = mid always moves and the loop
        // ends.
        const int mid = (low + high + 1) / 2;
        if (font.getStringWidthFloat(text.substring(0, mid).trimEnd() + ellipsis) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    // If even the ellipsis alone is too wide, low stays 0 and only the ellipsis is returned, wider
    // than width.
    return text.substring(0, low).trimEnd() + ellipsis;
}

juce::Font editorFont() {
    // The family is chosen once, on the first call; later calls reuse it.
    static const juce::String family = [] {
        const juce::StringArray installed = juce::Font::findAllTypefaceNames();
        // Names are checked in this order, ignoring case; the first installed one wins.
        for (const char* name :
             {"Helvetica", "Nimbus Sans", "Nimbus Sans L", "Liberation Sans", "DejaVu Sans"})
            if (installed.contains(name, true)) return juce::String(name);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    // withPointHeight sets the size in points, replacing the height given to the constructor.
    return juce::Font(family, 12.0f, juce::Font::plain).withPointHeight(12.0f);
}

} // namespace zo::editor
