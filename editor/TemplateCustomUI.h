#pragma once

// The bridge between the process shell and the editor. The shell makes one per
// instance, the first time the host asks for the editor or its size, and keeps
// it until the instance goes away, so the editor (and the memory total it
// last heard) outlives every close and reopen. Open places a child window in
// the parent the format's editor window hands over and opens the editor in
// it; Close takes both away again.
//
// On this platform a window is a JUCE component; the child window is a
// component of the editor's size at the offset given to Open.
//
// User-interface thread, except SetControlValue (see ITemplateCustomUI).

#include "host/CustomUI.h"

#include <memory>

namespace juce {
class Component;
}

namespace zo::editor {

class CommonEditor;

class CTemplateCustomUI final : public host::ITemplateCustomUI {
public:
    // Creates the editor with the owner. Without an owner, or when the editor
    // cannot be made, the bridge has no editor and its operations do nothing.
    explicit CTemplateCustomUI(host::ITemplateProcess* owner);
    ~CTemplateCustomUI() override;

    bool Open(host::NativeWindow parent, int32_t x, int32_t y) override;
    bool Close() override;
    int32_t SetControlValue(int32_t index, int32_t value) override;
    void Idle() override;
    void Draw(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void GetRect(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) override;
    void SetRect(int16_t left, int16_t top, int16_t right, int16_t bottom) override;
    void GetControlIndexFromPoint(int32_t x, int32_t y, int32_t* index) override;

    CommonEditor* editor() const { return commonEditor.get(); }
    juce::Component* childWindow() const { return child.get(); }

private:
    juce::Component* parentWindow = nullptr;
    std::unique_ptr<juce::Component> child;
    int32_t rect[4] = {0, 0, 0, 0}; // left, top, right, bottom
    std::unique_ptr<CommonEditor> commonEditor;
};

// What the process shell makes its bridge with.
host::CustomUIFactory editorFactory();

} // namespace zo::editor
