#pragma once

// The rhythm list: one row per pattern of the rhythm library, each row the
// pattern's track name. CustomDataBrowser is the list's model (rows, cell
// drawing, selection); selecting a row makes it the engine's active row and
// tells the editor the selected rhythm's tempo range and meter.
// RhythmsScrollbarDrawer draws the list's scrollbar from the two scrollbar
// images.
//
// Everything here runs on the user-interface thread.

#include "editor/EditorBitmaps.h"
#include "rhythms/RhythmLibrary.h"
#include "support/EventListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zo {
class IRowActive;
}

namespace zo::editor {

// A track name as the list shows it, in UTF-8: a name that is well-formed UTF-8 stays as it is;
// any other name is read as Latin-1, one byte per character.
std::string trackNameText(const std::string& bytes);

class CustomDataBrowser final : public juce::ListBoxModel {
public:
    static constexpr int kRowHeight = 16; // the normal 12-point font plus 4

    // The references belong to the engine and the editor, which outlive the browser.
    CustomDataBrowser(const juce::Font& font, const RhythmList& rhythms, IRowActive& activeRow,
                      IEventListener& listener);

    int32_t rowCount() const { return rows; }
    // The track name a row shows (UTF-8, see trackNameText); empty for a row outside the library.
    std::string cellText(int32_t row) const;
    // What a cell `width` pixels wide draws of it: a name too long ends with an ellipsis.
    juce::String shownText(int32_t row, int width) const;

    // The list's selection is now `row`: it becomes the active row, a row
    // with a pattern sends its rhythm's tempo range and meter, and the row goes
    // to `onSelection` when one is set.
    void selectionChanged(int32_t row);
    void setSelectionCallback(std::function<void(int32_t)> callback) {
        onSelection = std::move(callback);
    }
    // The row whose pattern plays while the selected one waits for its bar line
    // (-1: none); that row is outlined. True when it changed.
    bool setPlayingRow(int32_t row);

    // juce::ListBoxModel
    int getNumRows() override { return rows; }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                          bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;

private:
    const juce::Font& font;
    const RhythmList& rhythms;
    std::vector<std::string> tempoRanges;
    const int32_t rows;
    IRowActive& activeRow;
    IEventListener& listener;
    std::function<void(int32_t)> onSelection;
    int32_t playingRow = -1;
};

// The scrollbar's look: the track image at its natural size in the bar's top
// left corner, and the thumb image as a nine-part image (fixed corners, tiled
// edges and centre) over the thumb, 3 pixels longer at each end. The thumb
// lies over the track, 2 pixels in from its sides.
class RhythmsScrollbarDrawer final : public juce::LookAndFeel_V4 {
public:
    static constexpr int kScrollbarWidth = 16;

    RhythmsScrollbarDrawer(ScaledImage track, ScaledImage thumb);

    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                       bool vertical, int thumbStart, int thumbSize, bool mouseOver,
                       bool mouseDown) override;
    int getDefaultScrollbarWidth() override { return kScrollbarWidth; }
    int getMinimumScrollbarThumbSize(juce::ScrollBar&) override { return 8; }

    void drawBackground(juce::Graphics& g, juce::Rectangle<int> bar) const;
    void drawScroller(juce::Graphics& g, juce::Rectangle<int> thumb) const;

private:
    const ScaledImage track;
    const ScaledImage thumb;
};

// Draws `image` into `area` as a nine-part image: the corners as they are, the
// edges and the centre repeated to fill.
void drawNinePart(juce::Graphics& g, const ScaledImage& image, juce::Rectangle<int> area, int left,
                  int top, int right, int bottom);

} // namespace zo::editor
