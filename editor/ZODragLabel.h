#pragma once

// The drag source: a picture in the editor from which the user drags the
// active pattern out as its own MIDI file, onto a host track, a folder or any
// target that takes files. A press of the left button arms the label; the
// first mouse move after it, however small, starts the drag; a release
// disarms. The file is the pattern's copy under
// <data folder>/midi-files/_as-tracks, offered for copying. On X11 the
// transfer is an XDND drag with a file URI list (JUCE's external file drag, given URIs we encode
// ourselves, so that a path with a space, "#", "%" or a non-ASCII letter arrives intact);
// it runs on asynchronously and its result is not used.
//
// The label shows a hand cursor, and the name of the pattern it drags on its tile (cut with an
// ellipsis when long; "pattern" without rhythms) and in its tooltip; the editor's idle keeps the
// name in step with the active row.
//
// A popup-menu click (the right button) opens a menu of when a pattern chosen
// while the rhythm plays starts: at the next bar or at once.
//
// User-interface thread only.

#include "editor/EditorViews.h"
#include "rhythms/RhythmLibrary.h"

#include <functional>
#include <optional>
#include <string>

namespace zo {
class RowActive;
}

namespace zo::editor {

// Starts a drag of one file from `source`; true when the platform took it.
using FileDragStarter = std::function<bool(const std::string& path, juce::Component& source)>;

// The file URI of a local path: "file://" and the absolute path, every byte but the unreserved
// characters and "/" percent-encoded ("/a b/%41" gives "file:///a%20b/%2541"). A relative path
// is taken from the current folder.
std::string fileUri(const std::string& path);

// The platform's file drag (XDND on X11) of the file at `path`, sent as its file URI, offered
// for copying only.
bool startFileDrag(const std::string& path, juce::Component& source);

// When a pattern chosen while the rhythm plays starts: reads and sets the engine's setting.
struct StartChoice {
    std::function<bool()> atOnce;
    std::function<void(bool)> setAtOnce;
};

// Shows `menu` by `source` and later hands `chosen` the picked item's id (0 for none).
using MenuShower = std::function<void(juce::PopupMenu menu, juce::Component& source,
                                      std::function<void(int)> chosen)>;

// JUCE's asynchronous popup menu under `source`.
void showMenuBy(juce::PopupMenu menu, juce::Component& source, std::function<void(int)> chosen);

class ZODragLabel final : public TextLabel, public juce::SettableTooltipClient {
public:
    static constexpr int kAtNextBarItem = 1;
    static constexpr int kAtOnceItem = 2;

    ZODragLabel(ScaledImage background, const RhythmList& rhythms, const RowActive& activeRow,
                std::string dataFolder, FileDragStarter starter = startFileDrag);

    // The file the active row's pattern is dragged as; none without rhythms.
    std::optional<std::string> dragPath() const;
    // Takes the active row's pattern name; true when it changed (and the tile is repainted).
    bool refreshPattern();
    // The name shown, whole, and as the tile draws it.
    const juce::String& patternName() const { return pattern; }
    juce::String shownName() const;
    // Where the tile draws the name, in the label's pixels.
    static juce::Rectangle<int> nameArea() { return {30, 21, 62, 14}; }

    void paint(juce::Graphics& g) override;
    juce::String getTooltip() override;
    bool isArmed() const { return armed; }

    // Gives the label its start menu; without one a popup-menu click does nothing.
    void setStartChoice(StartChoice choice, MenuShower shower = showMenuBy);
    // The two start items, the current one ticked.
    juce::PopupMenu startMenu() const;
    // Sets the engine's setting from a start item's id; any other id changes nothing.
    void chooseStart(int itemId);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;

private:
    void moved();

    bool armed = false;
    juce::String pattern;
    juce::Font nameFont;
    const RhythmList& rhythms;
    const RowActive& activeRow;
    const std::string dataFolder;
    const FileDragStarter starter;
    StartChoice start;
    MenuShower shower;
};

} // namespace zo::editor
