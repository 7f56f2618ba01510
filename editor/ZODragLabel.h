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

class ZODragLabel final : public TextLabel {
public:
    ZODragLabel(const juce::Image& background, const RhythmList& rhythms,
                const RowActive& activeRow, std::string dataFolder,
                FileDragStarter starter = startFileDrag);

    // The file the active row's pattern is dragged as; none without rhythms.
    std::optional<std::string> dragPath() const;
    bool isArmed() const { return armed; }

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;

private:
    void moved();

    bool armed = false;
    const RhythmList& rhythms;
    const RowActive& activeRow;
    const std::string dataFolder;
    const FileDragStarter starter;
};

} // namespace zo::editor
