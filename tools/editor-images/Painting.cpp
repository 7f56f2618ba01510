/*
 * Holds the shared drawing scale and the painting helpers that the artwork functions use.
 * ScopedDrawingScale sets a file-level scale. makeImage multiplies that scale into pixel sizes,
 * and useDesignUnits turns it back into a Graphics transform, so drawing code can keep working in
 * design units. Images must therefore be made and painted while the same scale is in force.
 * Alongside these sit font choice with fallbacks, value noise in three layers (lattice hash,
 * smoothed, fractal), a brass colour ramp and gradient, and finishing passes: grain, inner shadow,
 * recess rim, screw heads and printed captions.
 */
#include "Painting.h"

#include <cmath>

namespace zo::images {

namespace {

// Returns the first family in names that is installed, in list order, else fallback. The installed
// list is read once, on the first call, and kept.
juce::Font pickFont(std::initializer_list<const char*> names, const juce::String& fallback,
                    float height, int style) {
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    for (const char* name : names)
        if (installed.contains(name)) return juce::Font(name, height, style);
    return juce::Font(fallback, height, style);
}

// Scrambles the bits with alternating xor-shifts and multiplies, so that neighbouring inputs give
// unrelated outputs. Unsigned arithmetic wraps, so the overflow in the multiplies is defined.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so interpolated noise shows no
// creases along lattice lines.
float smoothStep(float t) {
    return t * t * (3.0f - 2.0f * t);
}

} // namespace

namespace {
// Scale 1 unless a ScopedDrawingScale is alive.
int currentScale = 1;
} // namespace

int drawingScale() {
    return currentScale;
}

// Keeps the scale it replaces so that nested scopes restore in reverse order.
ScopedDrawingScale::ScopedDrawingScale(int scale) : previous(currentScale) {
    currentScale = scale;
}

ScopedDrawingScale::~ScopedDrawingScale() {
    currentScale = previous;
}

// Sizes are given in design units. At scale 2, makeImage(261, 305) is 522 x 610 pixels, cleared to
// transparent.
juce::Image makeImage(int width, int height, bool withAlpha) {
    return juce::Image(withAlpha ? juce::Image::ARGB : juce::Image::RGB, width * currentScale,
                       height * currentScale, true, juce::SoftwareImageType());
}

// At scale 1 no transform is added, so design units are pixels.
void useDesignUnits(juce::Graphics& g) {
    if (currentScale != 1)
        g.addTransform(juce::AffineTransform::scale(static_cast<float>(currentScale)));
}

juce::Font sansFont(float height, bool bold) {
    return pickFont({"Liberation Sans", "DejaVu Sans"}, juce::Font::getDefaultSansSerifFontName(),
                    height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font serifFont(float height, bool bold, bool italic) {
    const int style = (bold ? juce::Font::bold : 0) | (italic ? juce::Font::italic : 0);
    return pickFont({"Liberation Serif", "DejaVu Serif"}, juce::Font::getDefaultSerifFontName(),
                    height, style);
}

// Hashes the cell and seed together, then keeps the top 24 bits of the hash and divides by 2^24,
// which gives a value in [0, 1). Negative cells wrap when cast and still hash.
float latticeNoise(int x, int y, std::uint32_t seed) {
    const std::uint32_t h = mix(static_cast<std::uint32_t>(x) * 0x9e3779b1U ^
                                mix(static_cast<std::uint32_t>(y) + seed * 0x85ebca6bU));
    return static_cast<float>(h >> 8) / 16777216.0f;
}

// Bilinear blend of the four surrounding lattice values with smoothStep weights. For x = 2.25 it
// uses cells 2 and 3 with tx = smoothStep(0.25) = 0.15625. std::floor makes x = -0.5 use cells -1
// and 0.
float smoothNoise(float x, float y, std::uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float tx = smoothStep(x - fx), ty = smoothStep(y - fy);
    const float top = juce::jmap(tx, latticeNoise(ix, iy, seed), latticeNoise(ix + 1, iy, seed));
    const float bottom =
        juce::jmap(tx, latticeNoise(ix, iy + 1, seed), latticeNoise(ix + 1, iy + 1, seed));
    return juce::jmap(ty, top, bottom);
}

// Each octave doubles the frequency, halves the amplitude and uses the next seed. Dividing by the
// summed amplitudes keeps the result in [0, 1). For three octaves the sum is 1 + 0.5 + 0.25 =
// 1.75.
float fractalNoise(float x, float y, std::uint32_t seed, int octaves) {
    float sum = 0.0f, weight = 0.0f, amplitude = 1.0f, scale = 1.0f;
    for (int octave = 0; octave < octaves; ++octave) {
        sum += amplitude *
               smoothNoise(x * scale, y * scale, seed + static_cast<std::uint32_t>(octave));
        weight += amplitude;
        amplitude *= 0.5f;
        scale *= 2.0f;
    }
    return sum / weight;
}

// The ramp is built on first use and reused. Brightness outside 0..1 is clamped to the ramp's
// ends.
juce::Colour brassTone(float brightness) {
    static const juce::ColourGradient ramp = [] {
        juce::ColourGradient r(juce::Colour(0xff2e1a08), 0.0f, 0.0f, juce::Colour(0xfffff6dc), 1.0f,
                               0.0f, false);
        r.addColour(0.25, juce::Colour(0xff6e4816));
        r.addColour(0.5, juce::Colour(0xffb8862e));
        r.addColour(0.72, juce::Colour(0xffe2b95c));
        r.addColour(0.88, juce::Colour(0xfff6df9c));
        return r;
    }();
    return ramp.getColourAtPosition(juce::jlimit(0.0, 1.0, static_cast<double>(brightness)));
}

// Bright at the top left, falling to dark at the bottom right, with two stops between.
juce::ColourGradient brassGradient(juce::Rectangle<float> area) {
    juce::ColourGradient gradient(brassTone(0.9f), area.getTopLeft(), brassTone(0.3f),
                                  area.getBottomRight(), false);
    gradient.addColour(0.35, brassTone(0.72f));
    gradient.addColour(0.6, brassTone(0.55f));
    return gradient;
}

// Multiplies each colour channel by a factor in 1 ± amount, with alpha kept. With amount 0.05 the
// factor runs from 0.95 to 1.05, and channels are clamped at 255. Fully transparent pixels are
// skipped so the area outside a shape stays clear.
void addGrain(juce::Image& image, float amount, std::uint32_t seed) {
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y) {
        for (int x = 0; x < data.width; ++x) {
            const juce::Colour c = data.getPixelColour(x, y);
            if (c.getAlpha() == 0) continue;
            // One grain per design pixel, at any scale.
            const float factor =
                1.0f +
                amount * (2.0f * latticeNoise(x / currentScale, y / currentScale, seed) - 1.0f);
            auto scaled = [factor](juce::uint8 v) {
                return static_cast<juce::uint8>(juce::jlimit(0.0f, 255.0f, v * factor + 0.5f));
            };
            data.setPixelColour(x, y,
                                juce::Colour(scaled(c.getRed()), scaled(c.getGreen()),
                                             scaled(c.getBlue()), c.getAlpha()));
        }
    }
}

void drawInnerShadow(juce::Graphics& g, const juce::Path& shape, juce::Colour colour, int radius,
                     juce::Point<int> offset) {
    // The clip to the shape lasts only for this call.
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(shape);
    juce::Path outside;
    // A large rectangle plus the shape, filled even-odd, makes a frame with a hole in the shape's
    // outline. Its drop shadow falls inward, and the clip keeps only that part. The margin of
    // radius * 2 + 8 (26 units for radius 9) keeps the rectangle's outer edge too far away to
    // shade the inside.
    outside.addRectangle(shape.getBounds().expanded(static_cast<float>(radius * 2 + 8)));
    outside.addPath(shape);
    outside.setUsingNonZeroWinding(false);
    juce::DropShadow(colour, radius, offset).drawForPath(g, outside);
}

// Dark at the top left, light at the bottom right, so the area reads as sunken. Reducing by half a
// unit keeps the one-unit stroke inside area.
void drawRecessRim(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize) {
    juce::ColourGradient rim(juce::Colour(0xe0100804), area.getTopLeft(), juce::Colour(0x80f0d8a0),
                             area.getBottomRight(), false);
    rim.addColour(0.55, juce::Colour(0x90100804));
    g.setGradientFill(rim);
    g.drawRoundedRectangle(area.reduced(0.5f), cornerSize, 1.0f);
}

// The screw head is drawn in three layers: an offset shadow, a brass disc and a dark outline. The
// slot goes on top.
void drawScrew(juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle) {
    const auto head = juce::Rectangle<float>(radius * 2.0f, radius * 2.0f).withCentre(centre);
    g.setColour(juce::Colour(0x70000000));
    g.fillEllipse(head.translated(0.6f, 1.0f).expanded(0.8f));
    g.setGradientFill(brassGradient(head));
    g.fillEllipse(head);
    g.setColour(juce::Colour(0xa0201006));
    g.drawEllipse(head.reduced(0.25f), 0.6f);

    // The slot's half length is 0.78 of the radius. A pale line offset down and to the right is
    // drawn first, then the dark slot over it, so the slot looks cut in.
    const juce::Point<float> along{std::cos(slotAngle) * radius * 0.78f,
                                   std::sin(slotAngle) * radius * 0.78f};
    g.setColour(juce::Colour(0x60fff0c0));
    g.drawLine({centre - along + juce::Point<float>(0.4f, 0.7f),
                centre + along + juce::Point<float>(0.4f, 0.7f)},
               1.0f);
    g.setColour(juce::Colour(0xe0241408));
    g.drawLine({centre - along, centre + along}, 1.3f);
}

// Draws a caption shadow one unit below the text, then the text itself in colour on top.
void drawPrintedText(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                     juce::Rectangle<float> area, juce::Justification justification,
                     juce::Colour colour) {
    g.setFont(font);
    g.setColour(colours::captionShadow);
    g.drawText(text, area.translated(0.0f, 1.0f), justification, false);
    g.setColour(colour);
    g.drawText(text, area, justification, false);
}

} // namespace zo::images
