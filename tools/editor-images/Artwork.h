// The editor's eighteen images. Animations and buttons are film strips: their frames stacked
// top to bottom, first frame on top.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace zo::images {

inline constexpr int knobFrames = 128;

struct Artwork {
    juce::String fileName;
    juce::Image image;
    int frames;
};

// All eighteen, in file name order.
std::vector<Artwork> drawArtwork();

// A caption the background prints: its text, the box it is justified in, and its font.
struct Caption {
    juce::String text;
    juce::Rectangle<float> box;
    juce::Justification justification;
    juce::Font font;

    // Where the printed text actually lies, its shadow included.
    juce::Rectangle<float> inkBounds() const;
};

std::vector<Caption> panelCaptions();
// The Kit page's captions: its table's column heads and its knobs' names.
std::vector<Caption> kitCaptions();

juce::Image drawBackground();
juce::Image drawRhythmPanel();
juce::Image drawScrollTrack();
juce::Image drawScrollThumb();
juce::Image drawDragTile();
juce::Image drawInfoPlate();
juce::Image drawStartStop();
juce::Image drawLimiterSwitch();
// The Kit page: its background, a tab (off, then selected) and its small controls.
juce::Image drawKitBackground();
juce::Image drawPageTab(const juce::String& label);
juce::Image drawSliderTrack();
juce::Image drawSliderThumb();
juce::Image drawMuteButton();
// A knob's film strip: frame k shows the value k / (knobFrames - 1).
juce::Image drawKnobStrip(int size);

} // namespace zo::images
