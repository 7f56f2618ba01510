/*
 * Turns a pattern's raw track-name bytes into UTF-8 text for the rhythm list and draws each row
 * with its selection fill or playing-row outline. A selection goes to the active row, then the
 * selection callback, then the listener as tempo-range and meter events. The scrollbar look paints
 * the track image at the bar's corner and the thumb through drawNinePart, which tiles the thumb
 * image's edges and centre between its fixed corners.
 */
#include "editor/CustomDataBrowser.h"

#include "editor/EditorViews.h"
#include "engine/Sequence.h"

namespace zo::editor {

namespace {

// True when `bytes` is well-formed UTF-8: shortest forms only, no surrogates, nothing past
// U+10FFFF.
bool isUtf8(const std::string& bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = at + bytes.size();
    while (at < end) {
        const unsigned char lead = *at++;
        if (lead < 0x80) continue;
        int more = 0;
        // The range the first continuation byte must fall into.
        unsigned char low = 0x80, high = 0xBF;
        // Leads 0xC0 and 0xC1 can only start overlong two-byte forms, so they fall to the else
        // with stray continuation bytes and 0xF5 and up; for example "é" as C3 A9 passes with more
        // = 1 and A9 inside 0x80..0xBF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;  // no overlong forms
            if (lead == 0xED) high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;  // no overlong forms
            if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the string fails.
        if (end - at < more) return false;
        // Only the first continuation byte has the narrowed range; the rest need only the 10xxxxxx
        // pattern.
        if (*at < low || *at > high) return false;
        for (int i = 1; i < more; ++i)
            if ((at[i] & 0xC0) != 0x80) return false;
        at += more;
    }
    return true;
}

} // namespace

// The whole name is judged at once: one bad byte makes every byte at or above 0x80 be re-encoded,
// including those of sequences that were valid.
std::string trackNameText(const std::string& bytes) {
    if (isUtf8(bytes)) return bytes;
    std::string text;
    // Each input byte becomes at most two output bytes.
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Latin-1 byte 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// --- CustomDataBrowser

CustomDataBrowser::CustomDataBrowser(const juce::Font& font, const RhythmList& rhythms,
                                     IRowActive& activeRow, IEventListener& listener)
    : font(font), rhythms(rhythms), rows(zo::rowCount(rhythms)), activeRow(activeRow),
      listener(listener) {
    // One tempo-range text per rhythm index 0 to 6; selectionChanged sends an empty text for any
    // later index.
    for (std::size_t i = 0; i < 7; ++i)
        tempoRanges.push_back(tempoRangeText(i));
}

std::string CustomDataBrowser::cellText(int32_t row) const {
    int32_t rhythm = 0, track = 0;
    // A row that maps to no rhythm, or a track without a name entry, shows nothing.
    if (!rowToRhythmTrack(rhythms, row, rhythm, track)) return {};
    const MidiFileData& data = rhythms[static_cast<std::size_t>(rhythm)];
    if (static_cast<std::size_t>(track) >= data.trackNames.size()) return {};
    return trackNameText(data.trackNames[static_cast<std::size_t>(track)]);
}

juce::String CustomDataBrowser::shownText(int32_t row, int width) const {
    return fittedText(juce::String::fromUTF8(cellText(row).c_str()), font,
                      static_cast<float>(width));
}

bool CustomDataBrowser::setPlayingRow(int32_t row) {
    // Returns false for the same row so the caller can skip a repaint.
    if (row == playingRow) return false;
    playingRow = row;
    return true;
}

void CustomDataBrowser::selectionChanged(int32_t row) {
    // The active row and the callback get every row; the tempo range and meter go only for a row
    // that maps to a rhythm.
    activeRow.select(row);
    if (onSelection) onSelection(row);
    int32_t rhythm = 0, track = 0;
    if (!rowToRhythmTrack(rhythms, row, rhythm, track)) return;
    const auto index = static_cast<std::size_t>(rhythm);
    // Rhythms past the table have no tempo range of their own.
    listener.onText(kTempoRangeEvent, index < tempoRanges.size() ? tempoRanges[index] : "");
    listener.onText(kMeterEvent, meterText(rhythms[index]));
}

void CustomDataBrowser::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                         bool selected) {
    if (selected) g.fillAll(juce::Colour(100, 100, 100));
    // The pattern still playing until the selected one starts at the next bar line.
    if (!selected && row == playingRow) {
        g.setColour(juce::Colour(100, 100, 100));
        g.drawRect(0, 0, width, height, 1);
    }
    const juce::String text = shownText(row, width);
    if (text.isEmpty()) return;
    g.setFont(font);
    g.setColour(juce::Colours::white);
    g.drawText(text, 0, 0, width, height, juce::Justification::centredLeft, false);
}

void CustomDataBrowser::selectedRowsChanged(int lastRowSelected) {
    // The list reports -1 when nothing is selected; that is ignored.
    if (lastRowSelected >= 0) selectionChanged(lastRowSelected);
}

// --- RhythmsScrollbarDrawer

RhythmsScrollbarDrawer::RhythmsScrollbarDrawer(ScaledImage track, ScaledImage thumb)
    : track(std::move(track)), thumb(std::move(thumb)) {}

void RhythmsScrollbarDrawer::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y,
                                           int width, int height, bool vertical, int thumbStart,
                                           int thumbSize, bool, bool) {
    drawBackground(g, {x, y, width, height});
    // The track image is always drawn; the thumb only on a vertical bar with a thumb.
    if (!vertical || thumbSize <= 0) return;
    drawScroller(g, {x, y + thumbStart, width, thumbSize});
}

void RhythmsScrollbarDrawer::drawBackground(juce::Graphics& g, juce::Rectangle<int> bar) const {
    track.drawAt(g, bar.getX(), bar.getY());
}

void RhythmsScrollbarDrawer::drawScroller(juce::Graphics& g, juce::Rectangle<int> scroller) const {
    // The thumb takes the track image's width less 2 pixels per side, so it stays inside the track
    // whatever the bar's width; with a scroller at y 50, 40 high, and a 16-pixel track, the area
    // is 12 wide from y 47, 46 high.
    const int trackWidth = track.isValid() ? track.getWidth() : scroller.getWidth();
    const juce::Rectangle<int> area(scroller.getX() + 2, scroller.getY() - 3,
                                    std::max(trackWidth - 4, 0), scroller.getHeight() + 6);
    drawNinePart(g, thumb, area, 2, 3, 2, 3);
}

void drawNinePart(juce::Graphics& g, const ScaledImage& image, juce::Rectangle<int> area, int left,
                  int top, int right, int bottom) {
    if (!image.isValid() || area.isEmpty()) return;
    const int w = image.getWidth(), h = image.getHeight();
    const int midW = w - left - right, midH = h - top - bottom;
    // An image no larger than its fixed margins has no part to repeat, and nothing is drawn.
    if (midW <= 0 || midH <= 0) return;
    // Source and target columns and rows: fixed, repeated, fixed.
    const int srcX[3] = {0, left, w - right}, srcW[3] = {left, midW, right};
    const int srcY[3] = {0, top, h - bottom}, srcH[3] = {top, midH, bottom};
    const int dstX[3] = {area.getX(), area.getX() + left, area.getRight() - right};
    // In an area narrower or shorter than the margins the middle size is zero or negative, and the
    // loop below skips that part.
    const int dstW[3] = {left, area.getWidth() - left - right, right};
    const int dstY[3] = {area.getY(), area.getY() + top, area.getBottom() - bottom};
    const int dstH[3] = {top, area.getHeight() - top - bottom, bottom};
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(area);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            if (dstW[col] <= 0 || dstH[row] <= 0) continue;
            juce::Graphics::ScopedSaveState part(g);
            // Each part is clipped to its own cell so the last repeat is cut short: a 12-pixel
            // middle filled from a 5-pixel source draws at 0, 5 and 10, the last showing 2 pixels.
            g.reduceClipRegion(dstX[col], dstY[row], dstW[col], dstH[row]);
            for (int y = dstY[row]; y < dstY[row] + dstH[row]; y += srcH[row])
                for (int x = dstX[col]; x < dstX[col] + dstW[col]; x += srcW[col])
                    image.draw(g, {x, y, srcW[col], srcH[row]},
                               {srcX[col], srcY[row], srcW[col], srcH[row]});
        }
    }
}

} // namespace zo::editor
