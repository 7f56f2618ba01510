/*
 * Implements the bridge by forwarding each host call to its CommonEditor and keeping one JUCE
 * child component inside the parent that Open receives. Open sizes the child from the editor's
 * rectangle, adds it to the parent, then opens the editor in it. Close and the destructor close
 * the editor before the child is destroyed. GetRect keeps the last rectangle it read, so without
 * an editor it reports that rectangle, or zeros if it never read one. Every call does nothing, or
 * reports a default, when there is no editor.
 */
#include "editor/TemplateCustomUI.h"

#include "editor/CommonEditor.h"
#include "host/HostValue.h"
#include "support/Log.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <exception>

namespace zo::editor {

CTemplateCustomUI::CTemplateCustomUI(host::ITemplateProcess* owner) : ITemplateCustomUI(owner) {
    if (owner == nullptr) return;
    try {
        commonEditor = std::make_unique<CommonEditor>(*owner);
    } catch (const std::exception& e) {
        // The error is logged and the bridge stays usable with a null editor.
        logError(std::string("The editor cannot be created: ") + e.what());
    }
}

CTemplateCustomUI::~CTemplateCustomUI() {
    // Closing first lets the editor close while the child still exists. Only then is the editor
    // released.
    if (child) Close();
    commonEditor.reset();
    parentWindow = nullptr;
}

bool CTemplateCustomUI::Open(host::NativeWindow parent, int32_t x, int32_t y) {
    parentWindow = static_cast<juce::Component*>(parent);
    if (parentWindow == nullptr) return false;
    // Reopening replaces the old child, so the parent holds at most one.
    if (child) Close();
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    // With no editor, the size comes from the cached rectangle, which starts as zeros and gives a
    // 0 x 0 child.
    GetRect(&left, &top, &right, &bottom);
    child = std::make_unique<juce::Component>("TemplateCustomUI");
    // The child takes the editor's size at the host's offset. For example, a rectangle of 0, 0,
    // 600, 450 opened at 10, 20 gives a 600 x 450 child at 10, 20.
    child->setBounds(x, y, right - left, bottom - top);
    parentWindow->addAndMakeVisible(*child);
    if (commonEditor) commonEditor->open(child.get());
    child->repaint();
    return true;
}

bool CTemplateCustomUI::Close() {
    if (!child) return false;
    // The editor lets go of the child before the child is destroyed.
    if (commonEditor) commonEditor->close();
    child.reset();
    return true;
}

int32_t CTemplateCustomUI::SetControlValue(int32_t index, int32_t value) {
    // The editor knows which indices drive a control of its own.
    if (commonEditor) commonEditor->updateControl(index, host::fromHostValue(value));
    // Always returns 0, whether or not there is an editor.
    return 0;
}

void CTemplateCustomUI::Idle() {
    if (commonEditor) commonEditor->idle();
}

void CTemplateCustomUI::Draw(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!commonEditor) return;
    // The braces give the edges in top, left, bottom, right order, narrowed to 16 bits.
    const ERect area{static_cast<int16_t>(top), static_cast<int16_t>(left),
                     static_cast<int16_t>(bottom), static_cast<int16_t>(right)};
    commonEditor->draw(&area);
}

void CTemplateCustomUI::GetRect(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) {
    // The cache is refreshed from the editor on every call.
    if (commonEditor) {
        const ERect r = commonEditor->getRect();
        rect[0] = r.left;
        rect[1] = r.top;
        rect[2] = r.right;
        rect[3] = r.bottom;
    }
    // Each out-pointer may be null. Only the non-null ones are written.
    if (left) *left = static_cast<int16_t>(rect[0]);
    if (top) *top = static_cast<int16_t>(rect[1]);
    if (right) *right = static_cast<int16_t>(rect[2]);
    if (bottom) *bottom = static_cast<int16_t>(rect[3]);
}

void CTemplateCustomUI::SetRect(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (commonEditor) commonEditor->setRect({top, left, bottom, right});
}

void CTemplateCustomUI::GetControlIndexFromPoint(int32_t, int32_t, int32_t* index) {
    // Every point reports index 0.
    if (index) *index = 0;
}

host::CustomUIFactory editorFactory() {
    return [](host::ITemplateProcess& owner) -> std::unique_ptr<host::ITemplateCustomUI> {
        // The bridge is always given the owner's address, so a bridge made here is never without
        // an owner.
        return std::make_unique<CTemplateCustomUI>(&owner);
    };
}

} // namespace zo::editor
