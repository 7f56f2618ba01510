// The smaller pieces: the rhythm list's recess and scroll bar, the drag tile, the value plates,
// the start/stop button, the limiter lamp, the page tabs and the Kit page's sliders and mute keys.

#include "Artwork.h"
#include "Painting.h"

namespace zo::images {

namespace {

// An image's area in design units.
juce::Rectangle<float> boundsOf(const juce::Image& image) {
    // Divides the pixel bounds by the scale. At scale 2 a 522 x 610 pixel image gives back 261 x
    // 305.
    return image.getBounds().toFloat() / static_cast<float>(drawingScale());
}

// A film strip of frames of the given size, each painted by paint(g, frame) with its origin at
// the frame's top left.
template <typename Paint>
juce::Image drawStrip(int width, int height, int frames, Paint&& paint) {
    // Frame k fills rows k * height to (k + 1) * height in design units.
    juce::Image strip = makeImage(width, height * frames);
    juce::Graphics g(strip);
    useDesignUnits(g);
    for (int frame = 0; frame < frames; ++frame) {
        // Graphics::setOrigin moves relative to the current origin. Without this restore, frame 2
        // would start at 0 + h + 2h rather than 2h, and the clips would shrink to nothing.
        juce::Graphics::ScopedSaveState state(g);
        // Clipping keeps a frame's shadows and glow from bleeding into its neighbours.
        g.reduceClipRegion(0, frame * height, width, height);
        g.setOrigin(0, frame * height);
        paint(g, frame);
    }
    return strip;
}

} // namespace

juce::Image drawRhythmPanel() {
    juce::Image image = makeImage(261, 305);
    const auto area = boundsOf(image);
    const float corner = 6.0f;
    {
        juce::Graphics g(image);
        useDesignUnits(g);
        juce::Path shape;
        // Inset by one unit with a corner one unit smaller, so the fill's curve follows the rim
        // that drawRecessRim strokes along the outer edge.
        shape.addRoundedRectangle(area.reduced(1.0f), corner - 1.0f);
        // Darker at the top than at the bottom.
        g.setGradientFill(juce::ColourGradient(colours::recess.darker(0.25f), area.getTopLeft(),
                                               colours::recess, area.getBottomLeft(), false));
        g.fillPath(shape);
        // Grain goes on after the fill but before the shadow and rim, so those two stay smooth.
        // Transparent corners are left alone.
        addGrain(image, 0.05f, 11);
        // The shadow is offset down and to the right, as if lit from the top left.
        drawInnerShadow(g, shape, juce::Colour(0xd0000000), 9, {2, 3});
        drawRecessRim(g, area, corner);
    }
    return image;
}

juce::Image drawScrollTrack() {
    juce::Image image = makeImage(12, 279);
    juce::Graphics g(image);
    useDesignUnits(g);
    // The channel is 6 units wide, centred in the 12-unit image, from x = 3 to 9.
    const auto channel = juce::Rectangle<float>(3.0f, 0.0f, 6.0f, 279.0f);
    juce::Path shape;
    shape.addRoundedRectangle(channel.reduced(0.0f, 0.5f), 3.0f);
    g.setColour(juce::Colour(0xff0b0705));
    g.fillPath(shape);
    drawInnerShadow(g, shape, juce::Colour(0xff000000), 3, {1, 1});
    // The rim sits half a unit wider on each side, from 2.5 to 9.5.
    drawRecessRim(g, channel.reduced(-0.5f, 0.0f), 3.5f);
    g.setColour(brassTone(0.5f).withAlpha(0.35f));
    // The brass outline lies 1.5 units outside the channel, from 1.5 to 10.5, still within the 12
    // units.
    g.drawRoundedRectangle(channel.reduced(-1.5f, 0.5f), 4.0f, 0.8f);
    return image;
}

// Drawn pixel by pixel for the nine-part drawing: corners of 2 x 3, and the middle row and
// middle columns uniform, so that they stretch and tile without seams.
juce::Image drawScrollThumb() {
    // Rows run down (y) and columns across (x), matching the 6 x 7 image.
    static const float coverage[7][6] = {
        {0.0f, 0.35f, 0.9f, 0.9f, 0.35f, 0.0f}, {0.4f, 1.0f, 1.0f, 1.0f, 1.0f, 0.4f},
        {0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 0.9f},   {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
        {0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 0.9f},   {0.4f, 1.0f, 1.0f, 1.0f, 1.0f, 0.4f},
        {0.0f, 0.35f, 0.9f, 0.9f, 0.35f, 0.0f}};
    // Across the thumb: dark edge, lit left flank, polished middle, shaded right flank.
    static const float across[6] = {0.3f, 0.92f, 0.72f, 0.72f, 0.5f, 0.25f};
    // Down the ends: the top catches a little more light than the bottom.
    static const float down[7] = {0.08f, 0.06f, 0.02f, 0.0f, -0.04f, -0.08f, -0.12f};

    juce::Image image = makeImage(6, 7);
    // Write-only access is enough, because the loop sets every pixel.
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    // At a larger scale each design pixel is a square of pixels, so the margins stay uniform.
    const int scale = drawingScale();
    // At scale 2 the image is 12 x 14 pixels, and pixel column 5 reads design column 2. Top-left
    // corner: brightness across[0] + down[0] = 0.38 with coverage 0. brassTone clamps any sum
    // above 1.
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            data.setPixelColour(x, y,
                                brassTone(across[x / scale] + down[y / scale])
                                    .withAlpha(coverage[y / scale][x / scale]));
    return image;
}

juce::Image drawDragTile() {
    juce::Image image = makeImage(94, 39);
    const auto area = boundsOf(image);
    juce::Graphics g(image);
    useDesignUnits(g);

    // A skin card with a brass edge.
    juce::Path card;
    // Inset half a unit so the 1.2-unit brass stroke stays almost wholly inside the image.
    card.addRoundedRectangle(area.reduced(0.5f), 5.0f);
    g.setGradientFill(juce::ColourGradient(colours::skinLight, area.getTopLeft(), colours::skinDark,
                                           area.getBottomRight(), false));
    g.fillPath(card);
    g.setGradientFill(brassGradient(area));
    g.strokePath(card, juce::PathStrokeType(1.2f));
    g.setColour(juce::Colour(0x50ffffff));
    // A faint light line just inside the brass edge.
    g.drawRoundedRectangle(area.reduced(2.0f), 3.5f, 0.8f);

    // A small file: a page with a folded corner and a few notes on a piano roll.
    const auto page = juce::Rectangle<float>(7.0f, 6.5f, 19.0f, 26.0f);
    // The page spans x 7 to 26 and y 6.5 to 32.5. The top-right corner is cut 6 units each way for
    // the fold.
    const float fold = 6.0f;
    juce::Path sheet;
    sheet.startNewSubPath(page.getX(), page.getY());
    sheet.lineTo(page.getRight() - fold, page.getY());
    sheet.lineTo(page.getRight(), page.getY() + fold);
    sheet.lineTo(page.getRight(), page.getBottom());
    sheet.lineTo(page.getX(), page.getBottom());
    sheet.closeSubPath();
    // The shadow is drawn before the sheet, so the sheet covers it except for the fringe pushed
    // out by the offset.
    juce::DropShadow(juce::Colour(0x60301808), 2, {1, 1}).drawForPath(g, sheet);
    g.setColour(juce::Colour(0xfffffaf0));
    g.fillPath(sheet);
    juce::Path corner;
    // The fold flap is a right triangle filling the cut corner, stroked separately below.
    corner.startNewSubPath(page.getRight() - fold, page.getY());
    corner.lineTo(page.getRight() - fold, page.getY() + fold);
    corner.lineTo(page.getRight(), page.getY() + fold);
    corner.closeSubPath();
    g.setColour(juce::Colour(0xffd8c6a0));
    g.fillPath(corner);
    g.setColour(juce::Colour(0xff5a3a24));
    g.strokePath(sheet, juce::PathStrokeType(1.0f, juce::PathStrokeType::curved));
    g.strokePath(corner, juce::PathStrokeType(0.8f, juce::PathStrokeType::curved));
    struct Note {
        float x, y, length;
    };
    // Offsets are relative to the page's top left, and each note is 2 units tall.
    const Note notes[] = {{3.0f, 10.0f, 5.0f},
                          {9.0f, 13.0f, 3.0f},
                          {4.0f, 16.0f, 4.0f},
                          {10.0f, 19.0f, 5.0f},
                          {3.0f, 22.0f, 3.0f}};
    g.setColour(juce::Colour(0x30603818));
    // Ruled lines sit at rows 9.2, 12.2 up to 24.2, six in all. Each is 0.6 tall, so the line at
    // 9.2 ends at 9.8, just above the note at row 10.
    for (float row = 9.2f; row < 25.0f; row += 3.0f)
        g.fillRect(juce::Rectangle<float>(page.getX() + 2.0f, page.getY() + row,
                                          page.getWidth() - 4.0f, 0.6f));
    g.setColour(colours::valueText);
    for (const Note& note : notes)
        g.fillRoundedRectangle(page.getX() + note.x, page.getY() + note.y, note.length, 2.0f, 0.8f);

    // The word, and an arrow pointing out of the tile.
    g.setColour(juce::Colour(0xff3c2216));
    g.setFont(sansFont(14.0f, true));
    g.drawText("Drag", juce::Rectangle<float>(31.0f, 4.0f, 46.0f, 16.0f),
               juce::Justification::centredLeft, false);
    // The line below "Drag" stays blank: the editor writes the pattern's name there.
    juce::Path arrow;
    // A shaft of thickness 2.2 from x 72 to 88, with a head 8 wide and 6 long.
    arrow.addArrow({{72.0f, 12.0f}, {88.0f, 12.0f}}, 2.2f, 8.0f, 6.0f);
    g.setColour(colours::valueText);
    g.fillPath(arrow);
    return image;
}

juce::Image drawInfoPlate() {
    juce::Image image = makeImage(78, 34);
    const auto area = boundsOf(image);
    const float corner = 4.0f;
    juce::Path face;
    face.addRoundedRectangle(area.reduced(1.0f), corner - 1.0f);
    {
        juce::Graphics g(image);
        useDesignUnits(g);
        // A radial gradient, light at the centre and reaching skin at the corner.
        juce::ColourGradient fill(colours::skinLight, area.getCentre(), colours::skin,
                                  area.getTopLeft(), true);
        g.setGradientFill(fill);
        g.fillPath(face);
    }
    // A different seed from the rhythm panel's, so the two grains do not match.
    addGrain(image, 0.018f, 23);
    juce::Graphics g(image);
    useDesignUnits(g);
    drawInnerShadow(g, face, juce::Colour(0x90301808), 4, {1, 2});
    drawRecessRim(g, area, corner);
    return image;
}

juce::Image drawStartStop() {
    // Frame 0 is at rest and shows START; frame 1 is playing and shows STOP.
    return drawStrip(81, 41, 2, [](juce::Graphics& g, int frame) {
        const bool playing = frame == 1;
        // The area is one frame in design units, measured from the frame origin that drawStrip
        // sets.
        const auto area = juce::Rectangle<float>(81.0f, 41.0f);

        // Brass bezel.
        juce::Path bezel;
        // The dark bezel shows as a thin ring between the 0.5 and 1.2 insets, around the brass.
        bezel.addRoundedRectangle(area.reduced(0.5f), 8.0f);
        g.setColour(juce::Colour(0xff140a05));
        g.fillPath(bezel);
        juce::Path brass;
        brass.addRoundedRectangle(area.reduced(1.2f), 7.2f);
        g.setGradientFill(brassGradient(area));
        g.fillPath(brass);

        // The face: dark ebony at rest, a lamp lit behind the glass while playing.
        const auto faceArea = area.reduced(4.5f);
        juce::Path face;
        face.addRoundedRectangle(faceArea, 5.0f);
        if (playing) {
            // The outer colour is reached 6 units beyond the face's corner, so even the corners
            // keep some amber.
            juce::ColourGradient glow(colours::amberHot, faceArea.getCentre(), colours::amberDeep,
                                      faceArea.getTopLeft().translated(-6.0f, -6.0f), true);
            glow.addColour(0.45, colours::amber);
            g.setGradientFill(glow);
            g.fillPath(face);
            drawInnerShadow(g, face, juce::Colour(0xb0401000), 4, {1, 2});
        } else {
            g.setGradientFill(juce::ColourGradient(colours::ebonyLight.darker(0.2f),
                                                   faceArea.getTopLeft(), colours::ebonyDark,
                                                   faceArea.getBottomLeft(), false));
            g.fillPath(face);
            // Gloss on the upper half.
            const auto gloss = faceArea.reduced(1.5f).withHeight(faceArea.getHeight() * 0.45f);
            g.setGradientFill(juce::ColourGradient(juce::Colour(0x24ffffff), gloss.getTopLeft(),
                                                   juce::Colour(0x00ffffff), gloss.getBottomLeft(),
                                                   false));
            g.fillRoundedRectangle(gloss, 4.0f);
        }
        g.setColour(juce::Colour(0xa0140a05));
        g.strokePath(face, juce::PathStrokeType(1.0f));

        // Symbol and word, centred together.
        const juce::String word = playing ? "STOP" : "START";
        juce::Font font = sansFont(13.0f, true);
        font.setExtraKerningFactor(0.08f);
        const float symbolSize = 9.0f, gap = 6.0f;
        // The symbol, the gap and the word are measured together so the group can be centred as
        // one block.
        const float width = symbolSize + gap + font.getStringWidthFloat(word);
        // If the word measured 40 units, width would be 55 and left would be 40.5 - 27.5 = 13.
        const float left = faceArea.getCentreX() - width * 0.5f;
        const float middle = faceArea.getCentreY();
        juce::Path symbol;
        // A square when playing, a triangle when at rest. The triangle is 1.2 times taller than
        // wide so it looks balanced against the word.
        if (playing)
            symbol.addRectangle(left, middle - symbolSize * 0.5f, symbolSize, symbolSize);
        else
            symbol.addTriangle(left, middle - symbolSize * 0.6f, left, middle + symbolSize * 0.6f,
                               left + symbolSize, middle);
        const juce::Colour ink = playing ? juce::Colour(0xff5a1c12) : colours::caption;
        const juce::Colour shadow = playing ? juce::Colour(0x60fff0c0) : colours::captionShadow;
        const auto textArea = juce::Rectangle<float>(left + symbolSize + gap, faceArea.getY(),
                                                     width, faceArea.getHeight());
        g.setFont(font);
        // The shadow colour is drawn one unit lower first, then the ink on top, for the symbol and
        // the word alike.
        g.setColour(shadow);
        g.fillPath(symbol, juce::AffineTransform::translation(0.0f, 1.0f));
        g.drawText(word, textArea.translated(0.0f, 1.0f), juce::Justification::centredLeft, false);
        g.setColour(ink);
        g.fillPath(symbol);
        g.drawText(word, textArea, juce::Justification::centredLeft, false);
    });
}

juce::Image drawLimiterSwitch() {
    return drawStrip(23, 23, 2, [](juce::Graphics& g, int frame) {
        const bool on = frame == 1;
        // The centre of the 23-unit frame.
        const juce::Point<float> centre{11.5f, 11.5f};
        auto circle = [centre](float radius) {
            return juce::Rectangle<float>(radius * 2.0f, radius * 2.0f).withCentre(centre);
        };

        // Stacked discs with radii 11.3 (dark ring), 10.5 (brass), 7.8 (dark well) and 6.6 (lens),
        // leaving visible bands between them.
        g.setColour(juce::Colour(0xff140a05));
        g.fillEllipse(circle(11.3f));
        g.setGradientFill(brassGradient(circle(10.5f)));
        g.fillEllipse(circle(10.5f));
        g.setColour(juce::Colour(0xff120a06));
        g.fillEllipse(circle(7.8f));

        const auto lens = circle(6.6f);
        if (on) {
            juce::ColourGradient glow(juce::Colour(0xfffff6dc), centre.translated(-1.0f, -1.5f),
                                      colours::amberDeep, lens.getTopLeft(), true);
            glow.addColour(0.5, colours::amber);
            // When on, the well is tinted amber first, so a halo shows in the band between the
            // lens and the brass.
            g.setColour(colours::amber.withAlpha(0.45f));
            g.fillEllipse(circle(7.8f));
            g.setGradientFill(glow);
            g.fillEllipse(lens);
        } else {
            juce::ColourGradient glass(juce::Colour(0xff6a3a1c), centre.translated(-1.0f, -1.5f),
                                       juce::Colour(0xff24120a), lens.getTopLeft(), true);
            g.setGradientFill(glass);
            g.fillEllipse(lens);
        }
        // The glass's reflection of the light.
        g.setColour(juce::Colours::white.withAlpha(on ? 0.55f : 0.3f));
        g.fillEllipse(
            juce::Rectangle<float>(5.0f, 3.2f).withCentre(centre.translated(-2.0f, -3.2f)));
    });
}

namespace {

// A small key in a brass bezel: an ebony face, or lit amber behind the glass when `lit`, with
// `label` printed on it.
void drawKey(juce::Graphics& g, juce::Rectangle<float> area, bool lit, const juce::String& label,
             float textHeight) {
    // The same construction as the start/stop face, with smaller insets and radii for small keys.
    juce::Path bezel;
    bezel.addRoundedRectangle(area.reduced(0.5f), 5.0f);
    g.setColour(juce::Colour(0xff140a05));
    g.fillPath(bezel);
    juce::Path brass;
    brass.addRoundedRectangle(area.reduced(1.2f), 4.4f);
    g.setGradientFill(brassGradient(area));
    g.fillPath(brass);

    // A 3-unit inset: a 46 x 22 tab gets a 40 x 16 face.
    const auto faceArea = area.reduced(3.0f);
    juce::Path face;
    face.addRoundedRectangle(faceArea, 3.0f);
    if (lit) {
        juce::ColourGradient glow(colours::amberHot, faceArea.getCentre(), colours::amberDeep,
                                  faceArea.getTopLeft().translated(-4.0f, -4.0f), true);
        glow.addColour(0.45, colours::amber);
        g.setGradientFill(glow);
        g.fillPath(face);
        drawInnerShadow(g, face, juce::Colour(0xb0401000), 2, {1, 1});
    } else {
        g.setGradientFill(juce::ColourGradient(colours::ebonyLight.darker(0.2f),
                                               faceArea.getTopLeft(), colours::ebonyDark,
                                               faceArea.getBottomLeft(), false));
        g.fillPath(face);
        const auto gloss = faceArea.reduced(1.0f).withHeight(faceArea.getHeight() * 0.45f);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0x24ffffff), gloss.getTopLeft(),
                                               juce::Colour(0x00ffffff), gloss.getBottomLeft(),
                                               false));
        g.fillRoundedRectangle(gloss, 2.5f);
    }
    g.setColour(juce::Colour(0xa0140a05));
    g.strokePath(face, juce::PathStrokeType(0.8f));

    // The label is drawn twice, a shadow one unit lower and then the ink, with pale-on-amber or
    // caption colours chosen by lit.
    juce::Font font = sansFont(textHeight, true);
    font.setExtraKerningFactor(0.06f);
    g.setFont(font);
    g.setColour(lit ? juce::Colour(0x60fff0c0) : colours::captionShadow);
    g.drawText(label, faceArea.translated(0.0f, 1.0f), juce::Justification::centred, false);
    g.setColour(lit ? juce::Colour(0xff5a1c12) : colours::caption);
    g.drawText(label, faceArea, juce::Justification::centred, false);
}

// The slider's groove: 6 units high across the track, a little beyond the thumb's travel at
// either end.
const juce::Rectangle<float> sliderGroove{7.0f, 6.0f, 106.0f, 6.0f};

} // namespace

juce::Image drawPageTab(const juce::String& label) {
    // The label is captured by value, so the lambda does not depend on the caller's string.
    return drawStrip(46, 22, 2, [label](juce::Graphics& g, int frame) {
        // Frame 0 is the unlit key, frame 1 the lit one.
        drawKey(g, {46.0f, 22.0f}, frame == 1, label, 11.5f);
    });
}

juce::Image drawMuteButton() {
    return drawStrip(36, 18, 2, [](juce::Graphics& g, int frame) {
        // Same two frames as the tabs, with a fixed label.
        drawKey(g, {36.0f, 18.0f}, frame == 1, "M", 10.0f);
    });
}

// Frame 0 the empty groove, frame 1 the groove full of lamp light: the editor draws the first and
// the part of the second between the slider's origin and its thumb.
juce::Image drawSliderTrack() {
    // Both frames draw the identical groove, so they line up when the editor lays part of frame 1
    // over frame 0.
    return drawStrip(120, 18, 2, [](juce::Graphics& g, int frame) {
        juce::Path shape;
        // The groove runs from x 7 to 113 and y 6 to 12 of the 120 x 18 frame.
        shape.addRoundedRectangle(sliderGroove, 3.0f);
        g.setColour(juce::Colour(0xff0b0705));
        g.fillPath(shape);
        drawInnerShadow(g, shape, juce::Colour(0xff000000), 3, {1, 1});
        drawRecessRim(g, sliderGroove.expanded(0.5f), 3.5f);
        // A thin brass edge, so that the groove shows on the dark table.
        g.setColour(brassTone(0.55f).withAlpha(0.45f));
        g.drawRoundedRectangle(sliderGroove.expanded(1.5f), 4.5f, 0.8f);
        // Frame 0 ends here with the empty groove.
        if (frame == 0) return;
        // The lit band spans y 7 to 11. The amber core spans 8 to 10, and the hot line is 0.8
        // tall, centred at 9.
        const auto lit = sliderGroove.reduced(0.0f, 1.0f);
        g.setColour(colours::amberDeep.withAlpha(0.9f));
        g.fillRoundedRectangle(lit, 2.0f);
        g.setColour(colours::amber);
        g.fillRect(lit.reduced(0.0f, 1.0f));
        g.setColour(colours::amberHot.withAlpha(0.8f));
        g.fillRect(lit.withSizeKeepingCentre(lit.getWidth(), 0.8f));
    });
}

// A brass slide with an ivory line across it, standing a little proud of the panel.
juce::Image drawSliderThumb() {
    juce::Image image = makeImage(12, 18);
    const auto area = boundsOf(image);
    juce::Graphics g(image);
    useDesignUnits(g);
    // The body spans x 1.5 to 10.5 and y 1 to 16.5. The extra half unit trimmed at the bottom
    // leaves room for the shadow's downward offset.
    const auto body = area.reduced(1.5f, 1.0f).withTrimmedBottom(0.5f);
    juce::Path shape;
    shape.addRoundedRectangle(body, 2.5f);
    juce::DropShadow(juce::Colour(0x90000000), 2, {1, 1}).drawForPath(g, shape);
    g.setColour(juce::Colour(0xff140a05));
    // A dark edge 0.6 units beyond the brass, outlining the slide.
    g.fillRoundedRectangle(body.expanded(0.6f), 3.0f);
    g.setGradientFill(brassGradient(body));
    g.fillPath(shape);
    g.setColour(juce::Colour(0x50ffffff));
    g.drawRoundedRectangle(body.reduced(1.0f), 1.8f, 0.6f);
    const float middle = body.getCentreX();
    g.setColour(juce::Colour(0xb0100804));
    // A dark slot 2.8 wide, 2.5 units in from each end. The ivory line on top is 1.4 wide and 3
    // units in, leaving a 0.7 dark border at the sides and 0.5 at the ends.
    g.fillRect(
        juce::Rectangle<float>(middle - 1.4f, body.getY() + 2.5f, 2.8f, body.getHeight() - 5.0f));
    g.setColour(juce::Colour(0xfff6ecd6));
    g.fillRect(
        juce::Rectangle<float>(middle - 0.7f, body.getY() + 3.0f, 1.4f, body.getHeight() - 6.0f));
    return image;
}

} // namespace zo::images
