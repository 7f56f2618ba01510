#include "editor/ZODragLabel.h"

#include "engine/Sequence.h"

#include <filesystem>

namespace zo::editor {

std::string fileUri(const std::string& path) {
    const std::string absolute =
        !path.empty() && path.front() == '/' ? path : std::filesystem::absolute(path).string();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + absolute.size() * 3);
    for (const char c : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved || byte == '/') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0F];
        }
    }
    return uri;
}

bool startFileDrag(const std::string& path, juce::Component& source) {
    // JUCE passes anything that looks like a URI on as it stands, and prefixes a bare path
    // with "file://" unencoded, which the drop target then decodes into another path.
    return juce::DragAndDropContainer::performExternalDragDropOfFiles(
        juce::StringArray(juce::String(fileUri(path))), false, &source);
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
