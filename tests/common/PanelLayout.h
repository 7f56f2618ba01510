#pragma once

// Where the editor's thirteen views must sit on its 600 x 450 panel (left, top,
// right, bottom), in the order they are stacked, bottom first. Written down
// here once for every test that looks at the panel, never taken from the
// editor's own code.

namespace zo::test {

struct PanelView {
    const char* id;
    int left, top, right, bottom;
};

inline constexpr PanelView kPanelViews[] = {
    {"drag", 34, 41, 128, 80},
    {"tempo-range", 340, 133, 418, 167},
    {"memory", 340, 209, 418, 243},
    {"tempo", 340, 269, 418, 303},
    {"meter", 340, 346, 418, 380},
    {"limiter", 479, 209, 553, 283},
    {"limiter-on-off", 537, 196, 560, 219},
    {"make-up", 493, 302, 539, 348},
    {"reverb", 478, 373, 554, 449},
    {"rhythms-background", 34, 94, 295, 399},
    {"rhythms", 44, 107, 285, 386},
    {"start-stop", 476, 10, 557, 51},
    {"volume", 458, 68, 574, 184},
};

// The volume knob's centre on the panel.
inline constexpr int kVolumeCentreX = 458 + 58, kVolumeCentreY = 68 + 58;

} // namespace zo::test
