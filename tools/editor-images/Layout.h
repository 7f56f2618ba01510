// Where the editor places each control over the background, in background pixels: the editor's
// own table (editor/PanelLayout.h) as JUCE rectangles, and the few places only the artwork has.
// The background leaves the control places clear and prints the captions around them.
#pragma once

#include "editor/PanelLayout.h"

#include <juce_graphics/juce_graphics.h>

namespace zo::images::layout {

inline juce::Rectangle<int> rect(const editor::panel::Rect& r) {
    return juce::Rectangle<int>::leftTopRightBottom(r.left, r.top, r.right, r.bottom);
}

namespace panelTable = editor::panel;

inline const juce::Rectangle<int> panel = rect(panelTable::kPanel);

inline const juce::Rectangle<int> dragSource = rect(panelTable::kDragSource);
inline const juce::Rectangle<int> title = rect({150, 28, 320, 82});

inline const juce::Rectangle<int> rhythmPanel = rect(panelTable::kRhythmPanel);
// The list draws rows of listRowHeight pixels here, its scroll bar along the right edge.
inline const juce::Rectangle<int> rhythmList = rect(panelTable::kRhythmList);
inline const juce::Rectangle<int> rhythmScrollBar = rect({269, 107, 281, 386});
inline constexpr int listRowHeight = panelTable::kListRowHeight;

inline const juce::Rectangle<int> tempoRangeField = rect(panelTable::kTempoRangeField);
inline const juce::Rectangle<int> sampleMemoryField = rect(panelTable::kMemoryField);
inline const juce::Rectangle<int> tempoField = rect(panelTable::kTempoField);
inline const juce::Rectangle<int> meterField = rect(panelTable::kMeterField);
// The information column behind the four fields.
inline const juce::Rectangle<int> infoColumn = rect({328, 94, 430, 399});

inline const juce::Rectangle<int> startStop = rect(panelTable::kStartStop);
inline const juce::Rectangle<int> volumeKnob = rect(panelTable::kVolumeKnob);
inline const juce::Rectangle<int> limiterSwitch = rect(panelTable::kLimiterSwitch);
inline const juce::Rectangle<int> limiterKnob = rect(panelTable::kLimiterKnob);
inline const juce::Rectangle<int> makeUpKnob = rect(panelTable::kMakeUpKnob);
inline const juce::Rectangle<int> reverbKnob = rect(panelTable::kReverbKnob);

inline const juce::Rectangle<int> mainTab = rect(panelTable::kMainTab);
inline const juce::Rectangle<int> kitTab = rect(panelTable::kKitTab);

// Every place the editor draws over the background.
inline const juce::Rectangle<int> controls[] = {
    dragSource,  rhythmPanel, rhythmScrollBar, tempoRangeField, sampleMemoryField,
    tempoField,  meterField,  startStop,       volumeKnob,      limiterSwitch,
    limiterKnob, makeUpKnob,  reverbKnob,      mainTab,         kitTab};

} // namespace zo::images::layout
