// The panel behind every control: dark walnut in a brass edge, screwed at the corners, with the
// name, a darker inlay behind the information column, a band of mother-of-pearl along the foot
// and the captions printed on it.

#include "Artwork.h"
#include "Layout.h"
#include "Painting.h"

#include <cmath>
#include <utility>

namespace zo::images {

namespace {

// Used for the cosine that makes the growth lines and for the quarter turn of the information
// inlay.
constexpr float pi = juce::MathConstants<float>::pi;

// Walnut with its grain running across the panel, computed pixel by pixel.
void paintWood(juce::Image& image, std::uint32_t seed, float darkness) {
    // Writes the pixels directly rather than through a Graphics transform. Positions are turned
    // into design units by dividing by drawingScale, so the grain has the same size at every
    // scale. At scale 2, pixel x = 3 lands at 3.5 / 2 - 0.5 = 1.25.
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    const int scale = drawingScale();
    const float s = static_cast<float>(scale);
    // The image's size in design units, used below to place each pixel relative to the whole board
    // for lighting.
    const float width = static_cast<float>(data.width) / s,
                height = static_cast<float>(data.height) / s;
    for (int y = 0; y < data.height; ++y) {
        for (int x = 0; x < data.width; ++x) {
            // Design units: the pixel's centre, less the half pixel of the design.
            const float fx = (static_cast<float>(x) + 0.5f) / s - 0.5f;
            const float fy = (static_cast<float>(y) + 0.5f) / s - 0.5f;
            // Growth lines: bent by slow waves, unevenly spaced, some darker than others.
            const float bend = 34.0f * fractalNoise(fx / 330.0f, fy / 120.0f, seed, 3) +
                               5.0f * fractalNoise(fx / 70.0f, fy / 22.0f, seed + 10, 2);
            // u is the vertical position moved by the slow waves, so lines of constant u are the
            // wavy grain lines running across the panel.
            const float u = fy + bend;
            // One growth line about every 7 units, with noise so the spacing is uneven. band
            // reaches 1 where line is a whole number.
            const float line = u / 7.0f + 2.2f * fractalNoise(u / 38.0f, fx / 500.0f, seed + 20, 2);
            const float band = 0.5f + 0.5f * std::cos(2.0f * pi * line);
            const float strength =
                0.25f + 0.9f * smoothNoise(std::floor(line) * 0.7f, fx / 160.0f, seed + 25);
            // The fourth power narrows each peak of band, so the dark part is a thin stripe within
            // each line.
            const float late = std::pow(band, 4.0f) * strength; // the dense part of each year
            // Long fibres and pores along the grain.
            const float fibre = smoothNoise(fx / 45.0f, u / 1.1f, seed + 30) - 0.5f;
            // Integer division makes the pores whole design-unit cells, so their size also stays
            // fixed across scales.
            const float pore = latticeNoise(x / scale, y / scale, seed + 40) - 0.5f;
            // Slow changes of tone across the board.
            const float tone = fractalNoise(fx / 200.0f, u / 50.0f, seed + 50, 3);

            // Tone moves the colour towards the light wood, and the dense late wood towards the
            // dark, capped at a full mix.
            juce::Colour c = colours::woodMid.interpolatedWith(colours::woodLight, tone * 0.7f);
            c = c.interpolatedWith(colours::woodDark, juce::jmin(1.0f, late * 0.7f));
            float shade = 1.0f + 0.2f * fibre + 0.07f * pore;
            // Light from the top left, and a soft fall-off towards the edges.
            shade *= 1.1f - 0.22f * (fx / width * 0.45f + fy / height * 0.55f);
            // Offsets from the centre run from -0.5 to 0.5. At a corner, ex² + ey² is 0.5, so that
            // corner is shaded by 0.825.
            const float ex = fx / width - 0.5f, ey = fy / height - 0.5f;
            shade *= 1.0f - 0.35f * (ex * ex + ey * ey);
            // The main panel passes 0 here and the information inlay passes 0.42, which darkens it
            // as a whole.
            shade *= 1.0f - darkness;
            // The wood is opaque: alpha is always 1.
            data.setPixelColour(x, y,
                                juce::Colour::fromFloatRGBA(c.getFloatRed() * shade,
                                                            c.getFloatGreen() * shade,
                                                            c.getFloatBlue() * shade, 1.0f));
        }
    }
}

// A goblet drum standing in the given box: skin head, bowl, waist and a flared foot.
void drawGobletDrum(juce::Graphics& g, juce::Rectangle<float> box) {
    const float w = box.getWidth(), h = box.getHeight();
    // Maps fractions of the box to points, so the whole drum scales with the box it is given.
    auto at = [&box, w, h](float u, float v) {
        return box.getTopLeft() + juce::Point<float>(u * w, v * h);
    };

    juce::Path body;
    // The outline runs down the left side to the foot at 0.98, across, and back up the right side,
    // as a mirror image about u = 0.5. Its top at 0.1 is later covered by the head.
    body.startNewSubPath(at(0.0f, 0.1f));
    body.cubicTo(at(0.0f, 0.42f), at(0.3f, 0.5f), at(0.35f, 0.64f));
    body.cubicTo(at(0.37f, 0.78f), at(0.2f, 0.88f), at(0.14f, 0.98f));
    body.lineTo(at(0.86f, 0.98f));
    body.cubicTo(at(0.8f, 0.88f), at(0.63f, 0.78f), at(0.65f, 0.64f));
    body.cubicTo(at(0.7f, 0.5f), at(1.0f, 0.42f), at(1.0f, 0.1f));
    body.closeSubPath();

    // The shadow is drawn before the fill so that it lies beneath the body.
    juce::DropShadow(juce::Colour(0xa0000000), 3, {1, 2}).drawForPath(g, body);
    g.setGradientFill(brassGradient(box));
    g.fillPath(body);
    {
        // Inlaid bands around the bowl and the foot.
        juce::Graphics::ScopedSaveState state(g);
        // Clipping to the body makes the bands and the zigzag stop at the outline instead of
        // spilling past the curved sides.
        g.reduceClipRegion(body);
        g.setColour(juce::Colour(0xc0301a0a));
        for (float v : {0.28f, 0.33f, 0.9f})
            g.fillRect(juce::Rectangle<float>(box.getX(), at(0.0f, v).y, w, 1.0f));
        juce::Path zigzag;
        zigzag.startNewSubPath(at(0.0f, 0.2f));
        // Eight segments that alternate between heights 0.26 and 0.2, giving four points downward
        // across the bowl.
        for (int i = 1; i <= 8; ++i)
            zigzag.lineTo(at(i / 8.0f, (i % 2) != 0 ? 0.26f : 0.2f));
        g.strokePath(zigzag, juce::PathStrokeType(0.9f));
    }
    g.setColour(juce::Colour(0xd0201006));
    // The outline is stroked after the bands so that it covers their clipped ends.
    g.strokePath(body, juce::PathStrokeType(0.9f));

    // The head: stretched skin on a brass hoop.
    const auto head = juce::Rectangle<float>(at(0.0f, 0.03f), at(1.0f, 0.17f));
    // A dark ellipse slightly larger than the head shows as a rim. Over it go the skin, inset a
    // little, and last the brass hoop, which covers the skin's edge.
    g.setColour(juce::Colour(0xff2a1a0c));
    g.fillEllipse(head.expanded(0.6f));
    g.setGradientFill(juce::ColourGradient(colours::skinLight, head.getTopLeft(), colours::skinDark,
                                           head.getBottomRight(), false));
    g.fillEllipse(head.reduced(1.4f, 1.0f));
    g.setGradientFill(brassGradient(head));
    g.drawEllipse(head.reduced(0.6f), 1.2f);
}

void drawTitle(juce::Graphics& g) {
    const auto area = layout::title.toFloat();
    // A drum 24 by 44 units sits near the title area's top-left, and the name starts 9 units to
    // its right.
    const auto drum = juce::Rectangle<float>(area.getX() + 2.0f, area.getY() + 4.0f, 24.0f, 44.0f);
    drawGobletDrum(g, drum);

    // The name in raised brass letters.
    const float left = drum.getRight() + 9.0f;
    juce::Font font = serifFont(44.0f, true, true);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, "tombelo", left, area.getY() + 38.0f);
    juce::Path letters;
    // Turning the text into a path lets it take a shadow, a gradient fill and an outline like any
    // other shape.
    glyphs.createPath(letters);
    const auto bounds = letters.getBounds();
    juce::DropShadow(juce::Colour(0xc0000000), 3, {1, 2}).drawForPath(g, letters);
    juce::ColourGradient metal(brassTone(0.97f), bounds.getTopLeft(), brassTone(0.42f),
                               bounds.getBottomLeft(), false);
    // The two close stops around the middle make a sharp step from light to darker brass, so the
    // letters look bevelled.
    metal.addColour(0.45, brassTone(0.8f));
    metal.addColour(0.55, brassTone(0.6f));
    g.setGradientFill(metal);
    g.fillPath(letters);
    g.setColour(juce::Colour(0x90301a08));
    g.strokePath(letters, juce::PathStrokeType(0.7f));

    juce::Font small = sansFont(11.0f);
    small.setExtraKerningFactor(0.14f);
    // The subtitle starts 3 units past the name's left edge and may run to the right end of the
    // title area.
    drawPrintedText(g, "goblet drum rhythms", small,
                    {left + 3.0f, area.getY() + 41.0f, area.getRight() - left, 14.0f},
                    juce::Justification::centredLeft);
}

// A thin brass rule, with a dark groove above it.
void drawRule(juce::Graphics& g, float x1, float x2, float y) {
    g.setColour(juce::Colour(0x90000000));
    // The groove is the dark row just above y; the brass row at y fades from lighter on the left
    // to darker on the right.
    g.fillRect(juce::Rectangle<float>(x1, y - 1.0f, x2 - x1, 1.0f));
    g.setGradientFill(
        juce::ColourGradient(brassTone(0.75f), x1, y, brassTone(0.45f), x2, y, false));
    g.fillRect(juce::Rectangle<float>(x1, y, x2 - x1, 1.0f));
}

// A band of mother-of-pearl diamonds between two brass lines, as inlaid on drum bodies.
void drawInlayBand(juce::Graphics& g, float x1, float x2, float y) {
    // Two rules 10.5 units apart hold diamonds 8.4 wide and 6.4 tall, centred on y.
    drawRule(g, x1, x2, y - 5.0f);
    drawRule(g, x1, x2, y + 5.5f);
    const float cell = 10.0f;
    // Only whole cells are drawn, and the remainder is split equally between the two ends. From 0
    // to 105 there are 10 cells, starting at 2.5.
    const int cells = static_cast<int>((x2 - x1) / cell);
    const float start = (x1 + x2 - static_cast<float>(cells) * cell) * 0.5f;
    for (int i = 0; i < cells; ++i) {
        const float cx = start + (static_cast<float>(i) + 0.5f) * cell;
        juce::Path diamond;
        diamond.addQuadrilateral(cx - 4.2f, y, cx, y - 3.2f, cx + 4.2f, y, cx, y + 3.2f);
        // Pearl shifts between pink, cream and green as the light catches each piece.
        const float hue = latticeNoise(i, 0, 91);
        const juce::Colour pearl = juce::Colour::fromHSV(0.08f + 0.5f * hue, 0.12f, 0.93f, 1.0f);
        g.setColour(juce::Colour(0x80000000));
        // A dark copy, offset down and to the right, is drawn first as the diamond's shadow.
        g.fillPath(diamond, juce::AffineTransform::translation(0.4f, 0.8f));
        g.setGradientFill(juce::ColourGradient(pearl.brighter(0.3f), cx - 2.0f, y - 2.0f,
                                               pearl.darker(0.25f), cx + 2.0f, y + 2.0f, false));
        g.fillPath(diamond);
    }
}

void drawFrame(juce::Graphics& g) {
    const auto area = layout::panel.toFloat();
    g.setColour(juce::Colour(0xff0e0805));
    // Three nested lines form the edge: a dark outline, a brass band 1.5 wide lit from the
    // top-left, and a thin dark line inside it.
    g.drawRect(area, 1.0f);
    juce::ColourGradient edge(brassTone(0.9f), area.getTopLeft(), brassTone(0.35f),
                              area.getBottomRight(), false);
    edge.addColour(0.5, brassTone(0.62f));
    g.setGradientFill(edge);
    g.drawRect(area.reduced(1.0f), 1.5f);
    g.setColour(juce::Colour(0xc0100804));
    g.drawRect(area.reduced(2.5f), 0.8f);

    const float inset = 11.0f;
    // Each screw sits 11 units in from its corner; the last argument differs for each of the four
    // screws.
    drawScrew(g, {inset, inset}, 4.5f, 0.6f);
    drawScrew(g, {area.getRight() - inset, inset}, 4.5f, 2.1f);
    drawScrew(g, {inset, area.getBottom() - inset}, 4.5f, 1.2f);
    drawScrew(g, {area.getRight() - inset, area.getBottom() - inset}, 4.5f, 2.7f);
}

void drawInfoColumn(juce::Graphics& g) {
    const auto area = layout::infoColumn.toFloat();
    const float corner = 7.0f;
    juce::Path inlay;
    inlay.addRoundedRectangle(area.reduced(1.0f), corner - 1.0f);
    {
        // Darker wood, its grain running the other way.
        juce::Image wood =
            makeImage(layout::infoColumn.getHeight(), layout::infoColumn.getWidth(), false);
        paintWood(wood, 77, 0.42f);
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(inlay);
        g.setOpacity(1.0f);
        g.drawImageTransformed(
            wood, juce::AffineTransform::scale(1.0f / static_cast<float>(drawingScale()))
                      .rotated(pi * 0.5f)
                      .translated(area.getRight(), area.getY()));
    }
    // The inner shadow comes after the wood so that it darkens the inlay's edges; the rim is drawn
    // last, on top.
    drawInnerShadow(g, inlay, juce::Colour(0xd0000000), 6, {2, 3});
    drawRecessRim(g, area, corner);

    // Each value plate sits in a shallow seat.
    for (const auto& field : {layout::tempoRangeField, layout::sampleMemoryField,
                              layout::tempoField, layout::meterField}) {
        // Each seat is 2 units larger than its field. A faint light line shifted half a unit down
        // gives it a lit lower lip.
        const auto seat = field.toFloat().expanded(2.0f);
        g.setColour(juce::Colour(0x50000000));
        g.fillRoundedRectangle(seat, 5.0f);
        g.setColour(juce::Colour(0x30f0d8a0));
        g.drawRoundedRectangle(seat.translated(0.0f, 0.5f).reduced(0.5f), 5.0f, 0.8f);
    }
}

} // namespace

juce::Rectangle<float> Caption::inkBounds() const {
    // Placement follows the justification flags. Where no horizontal or vertical flag is set, the
    // text keeps the box's left or top edge. For example, a right-justified caption 30 wide in a
    // box ending at 200 starts at 170.
    const float width = font.getStringWidthFloat(text);
    const float height = font.getHeight();
    float x = box.getX();
    if (justification.testFlags(juce::Justification::horizontallyCentred))
        x = box.getCentreX() - width * 0.5f;
    else if (justification.testFlags(juce::Justification::right))
        x = box.getRight() - width;
    float y = box.getY();
    if (justification.testFlags(juce::Justification::verticallyCentred))
        y = box.getCentreY() - height * 0.5f;
    else if (justification.testFlags(juce::Justification::bottom))
        y = box.getBottom() - height;
    // One extra unit of height takes in the shadow below the text.
    return {x, y, width, height + 1.0f};
}

std::vector<Caption> panelCaptions() {
    juce::Font font = sansFont(12.0f, true);
    font.setExtraKerningFactor(0.04f);
    juce::Font small = sansFont(10.5f);
    small.setExtraKerningFactor(0.06f);
    const auto centred = juce::Justification::centred;
    const auto right = juce::Justification::centredRight;
    const auto left = juce::Justification::centredLeft;

    // A caption centred above a value plate.
    auto above = [&](const char* text, juce::Rectangle<int> field) {
        // A box 14 tall whose top is 17 units above the field's top, so its bottom lies 3 units
        // above the field.
        return Caption{text, field.toFloat().withHeight(14.0f).translated(0.0f, -17.0f), centred,
                       font};
    };
    // A caption left of a knob, on the knob's middle line.
    auto leftOf = [&](const char* text, juce::Rectangle<int> knob) {
        // A box 80 wide centred 44 units left of the knob and justified right, so its text ends 4
        // units before the knob's left edge.
        const auto box = juce::Rectangle<float>(80.0f, 14.0f)
                             .withCentre({static_cast<float>(knob.getX()) - 44.0f,
                                          static_cast<float>(knob.getCentreY())});
        return Caption{text, box, right, font};
    };
    const auto& volume = layout::volumeKnob;
    const auto& lamp = layout::limiterSwitch;
    return {
        {"drag into a track",
         layout::dragSource.toFloat().withHeight(13.0f).translated(0.0f, -16.0f), centred, small},
        {"Rhythms", layout::rhythmPanel.toFloat().withY(402.0f).withHeight(15.0f), centred, font},
        above("Tempo Range", layout::tempoRangeField),
        above("Samples", layout::sampleMemoryField),
        above("Tempo", layout::tempoField),
        above("Meter", layout::meterField),
        // Above its knob: below it the caption would sit by the limiter's lamp and read as
        // "Volume On".
        {"Volume",
         volume.toFloat().withY(static_cast<float>(volume.getY()) - 16.0f).withHeight(14.0f),
         centred, font},
        {"On",
         juce::Rectangle<float>(static_cast<float>(lamp.getRight()) + 3.0f,
                                static_cast<float>(lamp.getY()), 24.0f,
                                static_cast<float>(lamp.getHeight())),
         left, small},
        leftOf("Limiter", layout::limiterKnob),
        leftOf("Make Up", layout::makeUpKnob),
        leftOf("Reverb", layout::reverbKnob),
    };
}

namespace {

// What both pages' backgrounds begin with: the wood, the frame and the title.
juce::Image panelBase() {
    // Seed 1 and no darkening. The Graphics context lives only inside the block below, so it is
    // gone before the image is returned.
    juce::Image image = makeImage(layout::panel.getWidth(), layout::panel.getHeight(), false);
    paintWood(image, 1, 0.0f);
    {
        juce::Graphics g(image);
        // After this call, the drawing below uses the layout's design coordinates, and the image's
        // pixel scale is taken care of.
        useDesignUnits(g);
        drawFrame(g);
        drawTitle(g);
    }
    return image;
}

} // namespace

juce::Image drawBackground() {
    juce::Image image = panelBase();
    juce::Graphics g(image);
    useDesignUnits(g);
    // The inlay band spans from the rhythm panel's left edge to the information column's right
    // edge, at the same height of 432 as on the Kit page.
    drawInlayBand(g, layout::rhythmPanel.toFloat().getX(), layout::infoColumn.toFloat().getRight(),
                  432.0f);
    drawInfoColumn(g);

    // The captions are drawn last so that they lie on top of everything else. They come from the
    // same panelCaptions list that is exported with its inkBounds.
    for (const Caption& caption : panelCaptions())
        drawPrintedText(g, caption.text, caption.font, caption.box, caption.justification);
    return image;
}

std::vector<Caption> kitCaptions() {
    namespace kit = editor::panel::kit;
    juce::Font head = sansFont(10.5f, true);
    head.setExtraKerningFactor(0.08f);
    juce::Font font = sansFont(12.0f, true);
    font.setExtraKerningFactor(0.04f);
    const float headTop = static_cast<float>(kit::kHeaderTop);
    auto column = [&](const char* text, const editor::panel::Rect& cell,
                      juce::Justification justification) {
        // Each column head spans its column's full width at kHeaderTop and is 14 units tall.
        return Caption{
            text,
            {static_cast<float>(cell.left), headTop, static_cast<float>(cell.width()), 14.0f},
            justification,
            head};
    };
    std::vector<Caption> captions{
        column("STROKE", kit::kName, juce::Justification::centredLeft),
        column("LEVEL", kit::kLevel, juce::Justification::centred),
        column("PAN", kit::kPan, juce::Justification::centred),
        column("TUNE", kit::kTune, juce::Justification::centred),
        column("MUTE", kit::kMute, juce::Justification::centred),
    };
    // Names in knob order; the array is sized by kKnobCount, so the loop and the names stay in
    // step.
    const char* knobs[kit::kKnobCount] = {"Tune", "Bend Range", "Dynamics", "Swing", "Humanize"};
    for (int i = 0; i < kit::kKnobCount; ++i) {
        const auto knob = layout::rect(kit::knob(i)).toFloat();
        // A box 100 wide centred over the knob. Its centre is 7 units below kKnobCaptionTop, so
        // its top lies at kKnobCaptionTop.
        captions.push_back(
            {knobs[i],
             juce::Rectangle<float>(100.0f, 14.0f)
                 .withCentre({knob.getCentreX(), static_cast<float>(kit::kKnobCaptionTop) + 7.0f}),
             juce::Justification::centred, font});
    }
    return captions;
}

juce::Image drawKitBackground() {
    namespace kit = editor::panel::kit;
    juce::Image image = panelBase();
    juce::Graphics g(image);
    useDesignUnits(g);

    // The strokes' table: a recess like the rhythm list's, a groove under its heads and a faint
    // line between rows.
    const auto table = layout::rect(kit::kTable).toFloat();
    const float corner = 6.0f;
    juce::Path shape;
    shape.addRoundedRectangle(table.reduced(1.0f), corner - 1.0f);
    // The table's recess is darker at the top and lighter at the bottom.
    g.setGradientFill(juce::ColourGradient(colours::recess.darker(0.25f), table.getTopLeft(),
                                           colours::recess, table.getBottomLeft(), false));
    g.fillPath(shape);
    drawInnerShadow(g, shape, juce::Colour(0xd0000000), 9, {2, 3});
    drawRecessRim(g, table, corner);
    const float left = table.getX() + 8.0f, right = table.getRight() - 8.0f;
    // A rule 2 units above the first row separates the table's heads from its rows.
    drawRule(g, left, right, static_cast<float>(kit::kFirstRowTop) - 2.0f);
    // Starting at row 1 puts lines only between rows, with none above the first row or below the
    // last.
    for (int row = 1; row < kit::kRows; ++row) {
        const float y = static_cast<float>(kit::kFirstRowTop + row * kit::kRowHeight);
        g.setColour(juce::Colour(0x18f0d8a0));
        g.fillRect(juce::Rectangle<float>(left, y, right - left, 1.0f));
    }
    // A tick above and below each slider at its default: 0 dB on the level, the middle on pan
    // and tune.
    const float levelDefault = 60.0f / 66.0f;
    const std::pair<const editor::panel::Rect*, float> ticks[] = {
        {&kit::kLevel, levelDefault}, {&kit::kPan, 0.5f}, {&kit::kTune, 0.5f}};
    g.setColour(colours::caption.withAlpha(0.45f));
    for (int row = 0; row < kit::kRows; ++row)
        for (const auto& [cell, value] : ticks) {
            const auto at = layout::rect(kit::rowCell(*cell, row)).toFloat();
            const float inset = static_cast<float>(kit::kSliderTravelInset);
            // The value is mapped onto the slider's travel between the two insets. For a cell at x
            // 100, 100 wide with an inset of 8, the value 0.5 gives 149.5: a one-unit tick centred
            // on 150.
            const float x = at.getX() + inset + (at.getWidth() - 2.0f * inset) * value - 0.5f;
            // Two ticks 3.5 tall, one at the cell's top and one at its bottom, so they do not
            // cross the thumb's path.
            g.fillRect(juce::Rectangle<float>(x, at.getY() + 1.0f, 1.0f, 3.5f));
            g.fillRect(juce::Rectangle<float>(x, at.getBottom() - 4.5f, 1.0f, 3.5f));
        }

    // The same pearl band as on the main page, spanning the table less 10 units at each end.
    drawInlayBand(g, table.getX() + 10.0f, table.getRight() - 10.0f, 432.0f);
    for (const Caption& caption : kitCaptions())
        drawPrintedText(g, caption.text, caption.font, caption.box, caption.justification);
    return image;
}

} // namespace zo::images
