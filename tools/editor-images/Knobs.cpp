// The knobs: a brass knob with a knurled rim, a spun brass face and an ebony cap carrying an
// ivory pointer, over a scale groove that fills with lamp light as the value rises. All four
// knobs are the same drawing at different sizes; only the knob turns from frame to frame, the
// light stays where it is.

#include "Artwork.h"
#include "Painting.h"

#include <cmath>

namespace zo::images {

namespace {

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Angles run clockwise from twelve o'clock: the pointer sweeps 280 degrees, from a little past
// seven o'clock at the lowest value to a little before five at the highest.
constexpr float minAngle = -140.0f * pi / 180.0f;
constexpr float maxAngle = 140.0f * pi / 180.0f;

float clamp01(float v) {
    return juce::jlimit(0.0f, 1.0f, v);
}

struct Direction {
    Direction(float x, float y, float z) {
        const float length = std::sqrt(x * x + y * y + z * z);
        this->x = x / length;
        this->y = y / length;
        this->z = z / length;
    }
    float dot(const Direction& other) const { return x * other.x + y * other.y + z * other.z; }
    float x, y, z;
};

// How much of a pixel at radius r lies beyond the edge at radius edge.
float beyond(float r, float edge) {
    return clamp01(r - edge + 0.5f);
}

struct KnobGeometry {
    explicit KnobGeometry(int size)
        : size(static_cast<float>(size)), centre(this->size * 0.5f),
          scaleRadius(this->size * 0.44f), scaleWidth(juce::jmax(2.0f, this->size * 0.045f)),
          rim(this->size * 0.36f), face(rim * 0.83f), cap(rim * 0.55f), knurls(size >= 90   ? 44
                                                                               : size >= 60 ? 32
                                                                                            : 24) {}

    float size, centre;
    float scaleRadius, scaleWidth; // the scale groove around the knob
    float rim, face, cap;          // outer radius of the knurled rim, the face and the cap
    int knurls;
};

// The knob itself, pixel by pixel, turned to angle.
juce::Image paintKnobBody(const KnobGeometry& k, float angle) {
    const int size = static_cast<int>(k.size);
    juce::Image body = makeImage(size, size);
    juce::Image::BitmapData data(body, juce::Image::BitmapData::writeOnly);
    const float scale = static_cast<float>(drawingScale());

    // Light from the top left and a little in front.
    const Direction light(-0.55f, -0.65f, 0.9f);

    for (int y = 0; y < data.height; ++y) {
        for (int x = 0; x < data.width; ++x) {
            const float dx = (static_cast<float>(x) + 0.5f) / scale - k.centre;
            const float dy = (static_cast<float>(y) + 0.5f) / scale - k.centre;
            const float r = std::hypot(dx, dy);
            const float alpha = 1.0f - beyond(r, k.rim);
            if (alpha <= 0.0f) continue;
            const float theta = std::atan2(dx, -dy);
            // 1 where a surface facing outwards at theta looks towards the light.
            const float facing = std::cos(theta + pi * 0.25f);

            // Knurled rim: the ridges turn with the knob, fading where they get too fine.
            const float period = twoPi * r / static_cast<float>(k.knurls);
            const float phase = (theta - angle) * static_cast<float>(k.knurls) / twoPi;
            const float ridge = std::cos(twoPi * phase) * clamp01((period - 1.5f) / 2.5f);
            float rimLevel = 0.52f + 0.26f * facing + 0.14f * ridge;
            // Rounded outer edge: darker as it falls away.
            rimLevel -= 0.25f * clamp01((r - (k.rim - 1.5f)) / 1.5f);
            const juce::Colour rimColour = brassTone(rimLevel);

            // Spun face: the turning marks catch the light in two opposite sectors.
            const float spun = 0.08f * (smoothNoise(r * 1.7f, 0.0f, 7) - 0.5f);
            const float faceLevel =
                0.68f + 0.2f * std::cos(2.0f * (theta + pi * 0.25f)) + 0.08f * facing + spun;
            juce::Colour faceColour = brassTone(faceLevel);
            // A dark line where the face meets the rim, a bright one on its lower right.
            const float step = 1.0f - clamp01(std::abs(r - k.face) - 0.3f);
            faceColour = faceColour.interpolatedWith(
                facing > 0.0f ? juce::Colour(0xff2a1a0a) : brassTone(0.95f), step * 0.7f);

            // Ebony cap: a low dome with a soft highlight.
            const float rr = juce::jmin(1.0f, r / k.cap);
            const Direction normal(dx / k.cap * 0.7f, dy / k.cap * 0.7f,
                                   std::sqrt(juce::jmax(0.05f, 1.0f - rr * rr * 0.49f)));
            const float diffuse = juce::jmax(0.0f, normal.dot(light));
            const float specular = std::pow(diffuse, 28.0f);
            juce::Colour capColour =
                colours::ebonyDark.interpolatedWith(colours::ebonyLight, diffuse * diffuse * 0.8f)
                    .interpolatedWith(juce::Colour(0xfffff0d8), specular * 0.55f);
            // The cap's edge sits a little proud of the face and shades it.
            capColour = capColour.interpolatedWith(juce::Colour(0xff0c0604),
                                                   clamp01((r - (k.cap - 1.2f)) / 1.2f) * 0.6f);

            juce::Colour colour = capColour.interpolatedWith(faceColour, beyond(r, k.cap));
            colour = colour.interpolatedWith(rimColour, beyond(r, k.face));
            data.setPixelColour(x, y, colour.withMultipliedAlpha(alpha));
        }
    }
    return body;
}

void paintKnob(juce::Graphics& g, const KnobGeometry& k, float value) {
    const float angle = juce::jmap(value, minAngle, maxAngle);
    const float c = k.centre;

    // Scale groove, with the lit part glowing in it.
    juce::Path groove;
    groove.addCentredArc(c, c, k.scaleRadius, k.scaleRadius, 0.0f, minAngle, maxAngle, true);
    const juce::PathStrokeType grooveStroke(k.scaleWidth, juce::PathStrokeType::curved,
                                            juce::PathStrokeType::rounded);
    g.setColour(juce::Colour(0x40f0d8a0));
    g.strokePath(groove, grooveStroke, juce::AffineTransform::translation(0.0f, 0.8f));
    g.setColour(juce::Colour(0xf0120a06));
    g.strokePath(groove, grooveStroke);

    if (value > 0.0f) {
        juce::Path lit;
        lit.addCentredArc(c, c, k.scaleRadius, k.scaleRadius, 0.0f, minAngle, angle, true);
        g.setColour(colours::amberDeep.withAlpha(0.9f));
        g.strokePath(lit, juce::PathStrokeType(k.scaleWidth * 0.72f, juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
        g.setColour(colours::amber);
        g.strokePath(lit, juce::PathStrokeType(k.scaleWidth * 0.42f, juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
        g.setColour(colours::amberHot.withAlpha(0.8f));
        g.strokePath(lit, juce::PathStrokeType(k.scaleWidth * 0.16f, juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
    }

    // The knob's shadow on the panel, down and to the right.
    juce::Path outline;
    outline.addEllipse(c - k.rim, c - k.rim, k.rim * 2.0f, k.rim * 2.0f);
    juce::DropShadow(juce::Colour(0x90000000), juce::roundToInt(k.size * 0.06f),
                     {juce::roundToInt(k.size * 0.02f), juce::roundToInt(k.size * 0.035f)})
        .drawForPath(g, outline);
    g.setColour(juce::Colour(0x60000000));
    g.drawEllipse(c - k.rim - 0.3f, c - k.rim - 0.3f, k.rim * 2.0f + 0.6f, k.rim * 2.0f + 0.6f,
                  1.0f);

    g.setOpacity(1.0f); // images are drawn with the opacity of the current colour
    const juce::Image body = paintKnobBody(k, angle);
    if (drawingScale() == 1)
        g.drawImageAt(body, 0, 0);
    else
        g.drawImageTransformed(
            body, juce::AffineTransform::scale(1.0f / static_cast<float>(drawingScale())));

    // Ivory pointer inlaid from the middle of the cap out across the face.
    const juce::Point<float> direction{std::sin(angle), -std::cos(angle)};
    const juce::Line<float> pointer{
        {c + direction.x * k.cap * 0.22f, c + direction.y * k.cap * 0.22f},
        {c + direction.x * (k.face - 1.0f), c + direction.y * (k.face - 1.0f)}};
    const float width = juce::jmax(1.7f, k.size * 0.034f);
    juce::Path line;
    line.addLineSegment(pointer, 0.0f);
    g.setColour(juce::Colour(0xb0100804));
    g.strokePath(line, juce::PathStrokeType(width + 1.6f, juce::PathStrokeType::mitered,
                                            juce::PathStrokeType::rounded));
    g.setColour(juce::Colour(0xfff6ecd6));
    g.strokePath(line, juce::PathStrokeType(width, juce::PathStrokeType::mitered,
                                            juce::PathStrokeType::rounded));
}

} // namespace

juce::Image drawKnobStrip(int size) {
    const KnobGeometry geometry(size);
    juce::Image strip = makeImage(size, size * knobFrames);
    juce::Graphics g(strip);
    useDesignUnits(g);
    for (int frame = 0; frame < knobFrames; ++frame) {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(0, frame * size, size, size);
        g.setOrigin(0, frame * size);
        paintKnob(g, geometry, static_cast<float>(frame) / static_cast<float>(knobFrames - 1));
    }
    return strip;
}

} // namespace zo::images
