/*
 * Turns a local path into a percent-encoded file URI and hands that URI to JUCE's external file
 * drag. It also shows JUCE popup menus asynchronously. The label reads the active row through the
 * RowActive and rhythm list it holds by reference, so both must outlive it. It caches the pattern
 * name, which changes only when refreshPattern finds a new one. A left press arms the label, and
 * the next move or drag calls the starter once. A popup-menu click shows the start menu through
 * the shower and applies the picked item later, only if the label still exists.
 */
#include "editor/ZODragLabel.h"

#include "editor/CustomDataBrowser.h"
#include "engine/Sequence.h"

#include <filesystem>

namespace zo::editor {

std::string fileUri(const std::string& path) {
    const std::string absolute =
        !path.empty() && path.front() == '/' ? path : std::filesystem::absolute(path).string();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Reserves room for the worst case, in which every byte becomes three characters.
    uri.reserve(uri.size() + absolute.size() * 3);
    for (const char c : absolute) {
        // Taken as unsigned, bytes at or above 0x80 compare correctly, and both nibbles index kHex
        // within 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved || byte == '/') {
            uri += c;
        } else {
            // A space (0x20) becomes "%20", and the byte 0xC3 becomes "%C3".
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

void showMenuBy(juce::PopupMenu menu, juce::Component& source, std::function<void(int)> chosen) {
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&source), std::move(chosen));
}

ZODragLabel::ZODragLabel(ScaledImage background, const RhythmList& rhythms,
                         const RowActive& activeRow, std::string dataFolder,
                         FileDragStarter starter)
    : TextLabel(std::move(background), nullptr), rhythms(rhythms), activeRow(activeRow),
      dataFolder(std::move(dataFolder)), starter(std::move(starter)) {
    nameFont = editorFont().withHeight(11.0f);
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
    setTitle("Drag pattern");
    // Fills the name at once, so the tile shows it before the first idle.
    refreshPattern();
}

bool ZODragLabel::refreshPattern() {
    // get waits for the selection's lock, so this is not for the audio thread.
    const RowSelection active = activeRow.get();
    juce::String name;
    // A rhythm or track index out of range leaves the name empty, and the tile then shows
    // "pattern".
    if (active.rhythmIndex >= 0 && static_cast<std::size_t>(active.rhythmIndex) < rhythms.size()) {
        const MidiFileData& data = rhythms[static_cast<std::size_t>(active.rhythmIndex)];
        if (active.trackIndex >= 0 &&
            static_cast<std::size_t>(active.trackIndex) < data.trackNames.size())
            name = juce::String::fromUTF8(
                trackNameText(data.trackNames[static_cast<std::size_t>(active.trackIndex)])
                    .c_str());
    }
    // An unchanged name costs no repaint, so idle can call this on every tick.
    if (name == pattern) return false;
    pattern = name;
    setDescription(pattern);
    repaint();
    return true;
}

juce::String ZODragLabel::shownName() const {
    // The name is fitted to the 62-pixel width of nameArea.
    return fittedText(pattern.isEmpty() ? juce::String("pattern") : pattern, nameFont,
                      static_cast<float>(nameArea().getWidth()));
}

void ZODragLabel::paint(juce::Graphics& g) {
    TextLabel::paint(g);
    g.setFont(nameFont);
    g.setColour(juce::Colour(0xff3c2216));
    g.drawText(shownName(), nameArea(), juce::Justification::centredLeft, false);
}

juce::String ZODragLabel::getTooltip() {
    const juce::String what =
        pattern.isEmpty() ? juce::String("the pattern") : "\"" + pattern + "\"";
    return "Drag " + what + " out as a MIDI file; right-click to choose when a new pattern starts";
}

std::optional<std::string> ZODragLabel::dragPath() const {
    const RowSelection active = activeRow.get();
    // No drag is offered when the active rhythm index is out of range, as it is with no rhythms.
    if (active.rhythmIndex < 0 || static_cast<std::size_t>(active.rhythmIndex) >= rhythms.size())
        return std::nullopt;
    return patternFilePath(dataFolder, rhythms[static_cast<std::size_t>(active.rhythmIndex)],
                           active.trackIndex);
}

void ZODragLabel::setStartChoice(StartChoice choice, MenuShower menuShower) {
    start = std::move(choice);
    shower = std::move(menuShower);
}

juce::PopupMenu ZODragLabel::startMenu() const {
    // Without a reader, the menu ticks "next bar".
    const bool atOnce = start.atOnce && start.atOnce();
    juce::PopupMenu menu;
    menu.addItem(kAtNextBarItem, "Start a new pattern at the next bar", true, !atOnce);
    menu.addItem(kAtOnceItem, "Start a new pattern at once", true, atOnce);
    return menu;
}

void ZODragLabel::chooseStart(int itemId) {
    // Dismissing the menu gives id 0, which is ignored here like any other unknown id or a missing
    // setter.
    if (!start.setAtOnce || (itemId != kAtNextBarItem && itemId != kAtOnceItem)) return;
    start.setAtOnce(itemId == kAtOnceItem);
}

void ZODragLabel::mouseDown(const juce::MouseEvent& event) {
    if (event.mods.isPopupMenu()) {
        // Disarms, so a move after a right-click does not start a drag.
        armed = false;
        if (!start.atOnce || !shower) return;
        // The menu answers after the press, maybe after the editor has closed.
        shower(startMenu(), *this,
               [label = juce::Component::SafePointer<ZODragLabel>(this)](int itemId) {
                   if (label) label->chooseStart(itemId);
               });
    } else if (event.mods.isLeftButtonDown()) {
        // Only arms here. The drag starts at the next move, however small.
        armed = true;
    }
}

void ZODragLabel::mouseUp(const juce::MouseEvent&) {
    armed = false;
}

void ZODragLabel::mouseDrag(const juce::MouseEvent&) {
    // Dragging and plain moving both lead to the same single start.
    moved();
}

void ZODragLabel::mouseMove(const juce::MouseEvent&) {
    moved();
}

void ZODragLabel::moved() {
    if (!armed) return;
    // Disarming before the starter runs means one press starts at most one drag. The starter's
    // result is not used.
    armed = false;
    if (const std::optional<std::string> path = dragPath()) starter(*path, *this);
}

} // namespace zo::editor
