#include "editor/ZODragLabel.h"

#include "engine/Sequence.h"

namespace zo::editor {

bool startFileDrag(const std::string& path, juce::Component& source) {
    return juce::DragAndDropContainer::performExternalDragDropOfFiles(
        juce::StringArray(juce::String::fromUTF8(path.c_str())), false, &source);
}

ZODragLabel::ZODragLabel(const juce::Image& background, const RhythmList& rhythms,
                         const RowActive& activeRow, std::string dataFolder,
                         FileDragStarter starter)
    : TextLabel(background, nullptr), rhythms(rhythms), activeRow(activeRow),
      dataFolder(std::move(dataFolder)), starter(std::move(starter)) {}

std::optional<std::string> ZODragLabel::dragPath() const {
    const RowSelection active = activeRow.get();
    if (active.rhythmIndex < 0 || static_cast<std::size_t>(active.rhythmIndex) >= rhythms.size())
        return std::nullopt;
    return patternFilePath(dataFolder, rhythms[static_cast<std::size_t>(active.rhythmIndex)],
                           active.trackIndex);
}

void ZODragLabel::mouseDown(const juce::MouseEvent& event) {
    if (event.mods.isLeftButtonDown()) armed = true;
}

void ZODragLabel::mouseUp(const juce::MouseEvent&) {
    armed = false;
}

void ZODragLabel::mouseDrag(const juce::MouseEvent&) {
    moved();
}

void ZODragLabel::mouseMove(const juce::MouseEvent&) {
    moved();
}

void ZODragLabel::moved() {
    if (!armed) return;
    armed = false;
    if (const std::optional<std::string> path = dragPath()) starter(*path, *this);
}

} // namespace zo::editor
