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

} // namespace zo::editor::panel
