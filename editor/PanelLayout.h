#pragma once

// Where every view sits on the editor's 600 x 450 panel, in panel pixels (left, top, right,
// bottom). The editor places its views from this table and the image tool leaves these places
// clear in the background it draws, so the two cannot drift apart. No dependencies: the tool
// includes it without the editor.

namespace zo::editor::panel {

struct Rect {
    int left, top, right, bottom;

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
};

inline constexpr Rect kPanel{0, 0, 600, 450};

inline constexpr Rect kDragSource{34, 41, 128, 80};
inline constexpr Rect kTempoRangeField{340, 133, 418, 167};
inline constexpr Rect kMemoryField{340, 209, 418, 243};
inline constexpr Rect kTempoField{340, 269, 418, 303};
inline constexpr Rect kMeterField{340, 346, 418, 380};
inline constexpr Rect kLimiterKnob{479, 209, 553, 283};
inline constexpr Rect kLimiterSwitch{537, 196, 560, 219};
inline constexpr Rect kMakeUpKnob{493, 302, 539, 348};
inline constexpr Rect kReverbKnob{478, 373, 554, 449};
inline constexpr Rect kRhythmPanel{34, 94, 295, 399};
// The backdrop inset by 10 pixels left and right and 13 top and bottom.
inline constexpr Rect kRhythmList{kRhythmPanel.left + 10, kRhythmPanel.top + 13,
                                  kRhythmPanel.right - 10, kRhythmPanel.bottom - 13};
inline constexpr Rect kStartStop{476, 10, 557, 51};
inline constexpr Rect kVolumeKnob{458, 68, 574, 184};

// The list's row height in pixels.
inline constexpr int kListRowHeight = 16;

// The page tabs, side by side right of the title, over both pages: "Main", then "Kit".
inline constexpr Rect kMainTab{336, 50, 382, 72};
inline constexpr Rect kKitTab{384, 50, 430, 72};

// The Kit page, which takes the panel's place below the title: a table of the strokes in a
// recess, one row each (name, level, pan, tune, mute), its column captions on the recess's top
// line; below it a row of five knobs for the whole drum and the groove, each under its caption.
namespace kit {

inline constexpr Rect kTable{24, 90, 576, 342};
inline constexpr int kHeaderTop = 94;
inline constexpr int kFirstRowTop = 114;
inline constexpr int kRowHeight = 22;
inline constexpr int kRows = 10;
// A row's cells, their tops and bottoms relative to the row's top.
inline constexpr Rect kName{36, 0, 118, kRowHeight};
inline constexpr Rect kLevel{124, 2, 244, 20};
inline constexpr Rect kPan{256, 2, 376, 20};
inline constexpr Rect kTune{388, 2, 508, 20};
inline constexpr Rect kMute{524, 2, 560, 20};

// A slider's thumb travels between this many pixels from either end of its cell (the thumb's
// half width as the slider's look gives it for an 18-pixel slider).
inline constexpr int kSliderTravelInset = 9;

// The cell `cell` of row `row` on the panel.
constexpr Rect rowCell(const Rect& cell, int row) {
    const int top = kFirstRowTop + row * kRowHeight;
    return {cell.left, top + cell.top, cell.right, top + cell.bottom};
}

// The knobs' row: Tune, Bend Range, Dynamics, Swing, Humanize, each kKnobSize square.
inline constexpr int kKnobSize = 46;
inline constexpr int kKnobTop = 372;
inline constexpr int kKnobCaptionTop = 354;
inline constexpr int kKnobCount = 5;
inline constexpr int kKnobLefts[kKnobCount] = {57, 167, 277, 387, 497};

constexpr Rect knob(int which) {
    return {kKnobLefts[which], kKnobTop, kKnobLefts[which] + kKnobSize, kKnobTop + kKnobSize};
}

} // namespace kit

} // namespace zo::editor::panel
