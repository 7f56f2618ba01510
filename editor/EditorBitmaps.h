#pragma once

// The editor's twelve images, decoded once from the PNG files built into the
// binary. Multi-frame images hold their frames stacked vertically, top first.
// An image that is missing or does not decode is replaced by a transparent one
// of its designed size (and logged once), so that every view keeps its place.

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace zo::editor {

enum class Bitmap {
    Background,
    DragAndDrop,
    InfoGroupItemBack,
    LimiterKnobAnim,
    LimiterOnOff,
    LimiterMakeUpKnobAnim,
    ReverbKnobAnim,
    RhythmsBackground,
    RhythmsScrollBackground,
    RhythmsScrollButton,
    StartStop,
    VolumeKnobAnim,
};

inline constexpr int kBitmapCount = 12;

struct BitmapInfo {
    const char* fileName;
    int width;
    int height;
    int frames;
};

// File name, designed size and frame count of each image.
const BitmapInfo& bitmapInfo(Bitmap bitmap);

class EditorBitmaps {
public:
    // Decodes all twelve. Main thread.
    EditorBitmaps();

    const juce::Image& operator[](Bitmap bitmap) const {
        return images[static_cast<std::size_t>(bitmap)];
    }
    // True when the image came from its file, not from the stand-in.
    bool decoded(Bitmap bitmap) const { return found[static_cast<std::size_t>(bitmap)]; }

private:
    std::array<juce::Image, kBitmapCount> images;
    std::array<bool, kBitmapCount> found{};
};

} // namespace zo::editor
