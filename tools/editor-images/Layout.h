// Where the editor places each control over the background, in background pixels. The
// background leaves these places clear and prints the captions around them.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zo::images::layout {

inline juce::Rectangle<int> ltrb(int left, int top, int right, int bottom) {
    return juce::Rectangle<int>::leftTopRightBottom(left, top, right, bottom);
}

inline const juce::Rectangle<int> panel = ltrb(0, 0, 600, 450);

inline const juce::Rectangle<int> dragSource = ltrb(34, 41, 128, 80);
inline const juce::Rectangle<int> title = ltrb(150, 28, 320, 82);

inline const juce::Rectangle<int> rhythmPanel = ltrb(34, 94, 295, 399);
// The list draws rows of listRowHeight pixels here, its scroll bar along the right edge.
inline const juce::Rectangle<int> rhythmList = ltrb(44, 107, 285, 386);
inline const juce::Rectangle<int> rhythmScrollBar = ltrb(269, 107, 281, 386);
inline constexpr int listRowHeight = 16;

inline const juce::Rectangle<int> tempoRangeField = ltrb(340, 133, 418, 167);
inline const juce::Rectangle<int> sampleMemoryField = ltrb(340, 209, 418, 243);
inline const juce::Rectangle<int> tempoField = ltrb(340, 269, 418, 303);
inline const juce::Rectangle<int> meterField = ltrb(340, 346, 418, 380);
// The information column behind the four fields.
inline const juce::Rectangle<int> infoColumn = ltrb(328, 94, 430, 399);

inline const juce::Rectangle<int> startStop = ltrb(476, 10, 557, 51);
inline const juce::Rectangle<int> volumeKnob = ltrb(458, 68, 574, 184);
inline const juce::Rectangle<int> limiterSwitch = ltrb(537, 196, 560, 219);
inline const juce::Rectangle<int> limiterKnob = ltrb(479, 209, 553, 283);
inline const juce::Rectangle<int> makeUpKnob = ltrb(493, 302, 539, 348);
inline const juce::Rectangle<int> reverbKnob = ltrb(478, 373, 554, 449);

// Every place the editor draws over the background.
inline const juce::Rectangle<int> controls[] = {
    dragSource,  rhythmPanel, rhythmScrollBar, tempoRangeField, sampleMemoryField,
    tempoField,  meterField,  startStop,       volumeKnob,      limiterSwitch,
    limiterKnob, makeUpKnob,  reverbKnob};

} // namespace zo::images::layout
