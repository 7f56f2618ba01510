/*
 * Builds a preview of the main panel from the drawn artwork and checks where the captions sit.
 * drawPreview copies the background, paints each control image at its layout place and prints
 * sample list rows and values over them. It picks single frames out of film strips and stretches
 * the scroll button. Every image is looked up by file name, so a name absent from the artwork
 * throws. findLayoutClashes uses only layout and caption data: it compares each caption's ink
 * bounds with the panel, the controls, the title and the other captions, then checks the Kit page
 * the same way.
 */
#include "Preview.h"

#include "Layout.h"
#include "Painting.h"

#include <stdexcept>
#include <utility>

namespace zo::images {

namespace {

// A linear search. A missing name throws std::runtime_error instead of returning an empty image,
// and main catches it and reports it as a failure.
const Artwork& find(const std::vector<Artwork>& artwork, const juce::String& fileName) {
    for (const Artwork& item : artwork)
        if (item.fileName == fileName) return item;
    throw std::runtime_error("no image " + fileName.toStdString());
}

// Frames are stacked top to bottom at equal height, so one frame is the strip height divided by
// the frame count. For example, a strip 46 pixels high holding two frames gives 23-pixel frames,
// and frame 1 is clipped from y 23.
juce::Image frameOf(const Artwork& item, int frame) {
    const int height = item.image.getHeight() / item.frames;
    return item.image.getClippedImage({0, frame * height, item.image.getWidth(), height});
}

// Opacity is reset so that an earlier setting on the shared context cannot fade this image. The
// image is drawn unscaled at the place's top left, so the place's width and height are not used.
void drawAt(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> place) {
    g.setOpacity(1.0f);
    g.drawImageAt(image, place.getX(), place.getY());
}

// Draws an image stretched to area, its margins kept at their size, the rest stretched.
void drawNinePart(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, int left,
                  int top, int right, int bottom) {
    // Cut lines for a 3 x 3 grid. Corners keep their size, edge pieces stretch one way and the
    // centre stretches both ways. Take the 6 x 7 button with margins 2, 3, 2, 3 drawn into 6 x
    // 120: source rows are 0-3, 3-4 and 4-7, and destination rows are +0, +3, +117 and +120. The
    // single middle row therefore stretches to 114 pixels, while the columns 0, 2, 4, 6 map one to
    // one.
    const int xs[] = {0, left, image.getWidth() - right, image.getWidth()};
    const int ys[] = {0, top, image.getHeight() - bottom, image.getHeight()};
    const int dxs[] = {area.getX(), area.getX() + left, area.getRight() - right, area.getRight()};
    const int dys[] = {area.getY(), area.getY() + top, area.getBottom() - bottom, area.getBottom()};
    g.setOpacity(1.0f);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            g.drawImage(image, dxs[column], dys[row], dxs[column + 1] - dxs[column],
                        dys[row + 1] - dys[row], xs[column], ys[row], xs[column + 1] - xs[column],
                        ys[row + 1] - ys[row]);
}

} // namespace

juce::Image drawPreview(const std::vector<Artwork>& artwork) {
    // juce::Image copies share pixel data, so the background is copied. Without the copy, drawing
    // here would also change the background held in the artwork vector.
    juce::Image preview = find(artwork, "background.png").image.createCopy();
    juce::Graphics g(preview);
    // Only the nine-part scroll button is drawn scaled in this function, so this setting affects
    // that image alone.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    drawAt(g, find(artwork, "rhythms-background.png").image, layout::rhythmPanel);
    const char* rows[] = {"Maqsum",
                          "Baladi",
                          "Saidi",
                          "Malfuf",
                          "Ayoub",
                          "Chiftetelli",
                          "Karsilama",
                          "Maqsum - Basic",
                          "Maqsum - Ka",
                          "Maqsum - Tek-a-tek",
                          "Maqsum - Open and Closed"};
    g.setFont(sansFont(12.0f));
    g.setColour(juce::Colours::white);
    int y = layout::rhythmList.getY();
    for (const char* row : rows) {
        g.drawText(row, layout::rhythmList.getX() + 4, y, 200, layout::listRowHeight,
                   juce::Justification::centredLeft, false);
        y += layout::listRowHeight;
    }
    drawAt(g, find(artwork, "rhythms-scroll-background.png").image, layout::rhythmScrollBar);
    // The thumb sits 3 right of and 2 below the track's corner. It is 6 wide, like the button
    // image, so only its height stretches, to 120.
    drawNinePart(g, find(artwork, "rhythms-scroll-button.png").image,
                 {layout::rhythmScrollBar.getX() + 3, layout::rhythmScrollBar.getY() + 2, 6, 120},
                 2, 3, 2, 3);

    drawAt(g, find(artwork, "drag-n-drop.png").image, layout::dragSource);
    // The editor writes the selected pattern's name on the tile's blank line.
    g.setFont(sansFont(11.0f));
    g.setColour(juce::Colour(0xff3c2216));
    // The final true makes JUCE shorten a name too long for the 62-unit line with an ellipsis,
    // instead of letting it spill past the tile.
    g.drawText("Maqsum - Basic", layout::dragSource.getX() + 30, layout::dragSource.getY() + 21, 62,
               14, juce::Justification::centredLeft, true);

    const Artwork& plate = find(artwork, "info-group-item-back.png");
    const std::pair<juce::Rectangle<int>, const char*> fields[] = {
        {layout::tempoRangeField, "80 - 120"},
        {layout::sampleMemoryField, "0.0 MB"},
        {layout::tempoField, "120 BPM"},
        {layout::meterField, "4 / 4"}};
    // Each value field gets the same plate image, then its sample text is centred in the field's
    // rectangle in the value colour.
    for (const auto& [field, text] : fields) {
        drawAt(g, plate.image, field);
        g.setColour(colours::valueText);
        g.drawText(text, field, juce::Justification::centred, false);
    }

    // Frame 1 is the second frame of each switch strip. The knobs show frame knobFrames / 2,
    // rounded down by integer division.
    drawAt(g, frameOf(find(artwork, "start-stop.png"), 1), layout::startStop);
    drawAt(g, frameOf(find(artwork, "limiter-on-off.png"), 1), layout::limiterSwitch);
    const int middle = knobFrames / 2;
    drawAt(g, frameOf(find(artwork, "volume-knob-anim.png"), middle), layout::volumeKnob);
    drawAt(g, frameOf(find(artwork, "limiter-knob-anim.png"), middle), layout::limiterKnob);
    drawAt(g, frameOf(find(artwork, "limiter-make-up-knob-anim.png"), middle), layout::makeUpKnob);
    drawAt(g, frameOf(find(artwork, "reverb-knob-anim.png"), middle), layout::reverbKnob);
    return preview;
}

juce::StringArray findLayoutClashes() {
    juce::StringArray clashes;
    auto describe = [](juce::Rectangle<float> r) {
        return "(" + juce::String(r.getX(), 1) + ", " + juce::String(r.getY(), 1) + ") - (" +
               juce::String(r.getRight(), 1) + ", " + juce::String(r.getBottom(), 1) + ")";
    };
    const auto captions = panelCaptions();
    for (size_t i = 0; i < captions.size(); ++i) {
        const auto ink = captions[i].inkBounds();
        const auto where = "caption \"" + captions[i].text + "\" at " + describe(ink);
        // The ink must stay at least 4 units inside every edge of the panel; ink that starts 3
        // units from an edge counts as running off.
        if (!layout::panel.toFloat().reduced(4.0f).contains(ink))
            clashes.add(where + " runs off the panel");
        for (const auto& control : layout::controls)
            if (ink.intersects(control.toFloat()))
                clashes.add(where + " runs into the control at " + describe(control.toFloat()));
        if (ink.intersects(layout::title.toFloat())) clashes.add(where + " runs into the title");
        // Starting j after i checks each pair of captions once, so a clash between two captions is
        // reported once, under the earlier caption.
        for (size_t j = i + 1; j < captions.size(); ++j)
            if (ink.intersects(captions[j].inkBounds()))
                clashes.add(where + " runs into caption \"" + captions[j].text + "\"");
    }

    // The Kit page: its captions against its own controls, the tabs and each other.
    namespace kit = editor::panel::kit;
    // The Kit page is checked against the two tabs, the five cells in every row and every kit
    // knob. Its captions are not checked against the main page's controls or the panel's edge.
    std::vector<juce::Rectangle<float>> kitPlaces{layout::mainTab.toFloat(),
                                                  layout::kitTab.toFloat()};
    for (int row = 0; row < kit::kRows; ++row)
        for (const auto* cell : {&kit::kName, &kit::kLevel, &kit::kPan, &kit::kTune, &kit::kMute})
            kitPlaces.push_back(layout::rect(kit::rowCell(*cell, row)).toFloat());
    for (int i = 0; i < kit::kKnobCount; ++i)
        kitPlaces.push_back(layout::rect(kit::knob(i)).toFloat());
    const auto kitTexts = kitCaptions();
    for (size_t i = 0; i < kitTexts.size(); ++i) {
        const auto ink = kitTexts[i].inkBounds();
        const auto where = "Kit caption \"" + kitTexts[i].text + "\" at " + describe(ink);
        for (const auto& place : kitPlaces)
            if (ink.intersects(place))
                clashes.add(where + " runs into the control at " + describe(place));
        for (size_t j = i + 1; j < kitTexts.size(); ++j)
            if (ink.intersects(kitTexts[j].inkBounds()))
                clashes.add(where + " runs into caption \"" + kitTexts[j].text + "\"");
    }
    return clashes;
}

} // namespace zo::images
