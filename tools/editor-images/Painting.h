// Drawing helpers shared by every image: the palette, fonts, deterministic noise and the few
// recurring shapes (brass, recesses, screws). Light always falls from the top left.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace zo::images {

namespace colours {
// Wood of the panel.
inline const juce::Colour woodDark{0xff26140b};
inline const juce::Colour woodMid{0xff4e2c19};
inline const juce::Colour woodLight{0xff6e4326};
// Dark ebony of knob caps and button faces.
inline const juce::Colour ebonyDark{0xff170d08};
inline const juce::Colour ebonyLight{0xff6a4430};
// Drum skin: the plates that show values, the drag tile.
inline const juce::Colour skinLight{0xfff1e6cc};
inline const juce::Colour skin{0xffe6d5b0};
inline const juce::Colour skinDark{0xffc9b283};
// Printing on the panel.
inline const juce::Colour caption{0xffecdcb4};
inline const juce::Colour captionShadow{0xc0140a05};
inline const juce::Colour valueText{0xff942f33};
// Lamps: the value arcs, the lit button and the limiter lamp.
inline const juce::Colour amber{0xffffb040};
inline const juce::Colour amberHot{0xffffe2a0};
inline const juce::Colour amberDeep{0xffc86418};
// Deep recess of the rhythm list.
inline const juce::Colour recess{0xff1c120d};
} // namespace colours

// The scale the images are drawn at: 1, or 2 for the set of twice the size. Every drawing works
// in design units (the pixels at 1); images have design size times the scale in pixels.
int drawingScale();

// Draws at `scale` while it exists.
class ScopedDrawingScale {
public:
    explicit ScopedDrawingScale(int scale);
    ~ScopedDrawingScale();
    ScopedDrawingScale(const ScopedDrawingScale&) = delete;
    ScopedDrawingScale& operator=(const ScopedDrawingScale&) = delete;

private:
    int previous;
};

// An image of the given design size (its pixels: times the drawing scale), transparent, in
// memory, the same on every machine.
juce::Image makeImage(int width, int height, bool withAlpha = true);

// Makes a graphics context on an image from makeImage draw in design units.
void useDesignUnits(juce::Graphics& g);

// The panel's fonts: picked by name, falling back to JUCE's defaults when a font is missing.
juce::Font sansFont(float height, bool bold = false);
juce::Font serifFont(float height, bool bold = false, bool italic = false);

// Deterministic noise in [0, 1): one value per lattice point, and smooth noise between them.
float latticeNoise(int x, int y, std::uint32_t seed);
float smoothNoise(float x, float y, std::uint32_t seed);
float fractalNoise(float x, float y, std::uint32_t seed, int octaves);

// Brass from shadow (0) through polished metal to a highlight (1).
juce::Colour brassTone(float brightness);
// A brass fill for an area, lit from its top left corner.
juce::ColourGradient brassGradient(juce::Rectangle<float> area);

// Multiplies the colour of every pixel by 1 +/- amount at random; transparency is kept.
void addGrain(juce::Image& image, float amount, std::uint32_t seed);

// A shadow inside a shape, cast by its upper left edge.
void drawInnerShadow(juce::Graphics& g, const juce::Path& shape, juce::Colour colour, int radius,
                     juce::Point<int> offset);
// The rim of a recess cut into the panel: dark where the light cannot reach, light below.
void drawRecessRim(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize);
// A slotted brass screw head.
void drawScrew(juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle);
// Text printed on the panel: a light face over a soft dark shadow one pixel down.
void drawPrintedText(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                     juce::Rectangle<float> area, juce::Justification justification,
                     juce::Colour colour = colours::caption);

} // namespace zo::images
