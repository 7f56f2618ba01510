#pragma once

// The editor's eighteen images, decoded from the PNG files built into the binary.
// Multi-frame images hold their frames stacked vertically, top first. An image
// that is missing or does not decode is replaced by a transparent one of its
// designed size (and logged), so that every view keeps its place.
//
// The images never change, so every editor of the process shares one decoded
// set: the first editor decodes it, the others take it, and it goes when the
// last editor holding it goes. The set drawn at twice the size, for scales
// above 1, is decoded the same way, but only when an editor first asks for it.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <memory>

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
    KitBackground,
    KitMute,
    KitSliderThumb,
    KitSliderTrack,
    PageTabKit,
    PageTabMain,
};

inline constexpr int kBitmapCount = 18;

struct BitmapInfo {
    const char* fileName;
    int width;
    int height;
    int frames;
};

// File name, designed size and frame count of each image.
const BitmapInfo& bitmapInfo(Bitmap bitmap);

// An image in design pixels, with its version at twice the size for drawing at scales above 1
// (the host's or the display's scale, as the graphics context gives it). The larger version is
// fetched at the first drawing that wants it; without one the image is drawn enlarged.
class ScaledImage {
public:
    ScaledImage() = default;
    ScaledImage(juce::Image image) : image(std::move(image)) {} // NOLINT: an image at 1x only
    ScaledImage(juce::Image image, std::function<juce::Image()> fetchDoubled)
        : image(std::move(image)), fetch(std::move(fetchDoubled)) {}

    const juce::Image& normal() const { return image; }
    bool isValid() const { return image.isValid(); }
    int getWidth() const { return image.getWidth(); }
    int getHeight() const { return image.getHeight(); }

    // Draws the part `source` of the image (design pixels) into `target` (design units).
    void draw(juce::Graphics& g, juce::Rectangle<int> target, juce::Rectangle<int> source) const;
    // Draws the whole image with its top left corner at (x, y).
    void drawAt(juce::Graphics& g, int x, int y) const;

private:
    // The version at twice the size when the context draws more than one pixel per unit.
    const juce::Image* doubledFor(juce::Graphics& g) const;

    juce::Image image;
    std::function<juce::Image()> fetch;
    mutable juce::Image doubled;
    mutable bool fetched = false;
};

// One decoded set of the eighteen images at one scale.
struct BitmapSet {
    std::array<juce::Image, kBitmapCount> images;
    std::array<bool, kBitmapCount> found{};
};

class EditorBitmaps {
public:
    // Takes the process's decoded set, decoding it when no editor holds one. Main thread.
    EditorBitmaps();

    const juce::Image& operator[](Bitmap bitmap) const {
        return set->images[static_cast<std::size_t>(bitmap)];
    }
    // True when the image came from its file, not from the stand-in.
    bool decoded(Bitmap bitmap) const { return set->found[static_cast<std::size_t>(bitmap)]; }

    // The image drawn at twice the size (twice the width and height of every frame), shared
    // like the set at 1x and decoded at the first call; an invalid image when it is not built
    // in or does not decode. Main thread.
    const juce::Image& doubleSize(Bitmap bitmap) const;

    // The image with its version at twice the size, fetched when first drawn at a scale above
    // 1. Valid while this object lives.
    ScaledImage picture(Bitmap bitmap) const;

    // How many sets this process has decoded so far, at 1x and at 2x.
    static int decodedSets(bool doubleSized);

private:
    std::shared_ptr<const BitmapSet> set;
    mutable std::shared_ptr<const BitmapSet> doubleSet;
};

} // namespace zo::editor
