#pragma once

// The editor's bridge as the process shell sees it. The shell creates one per
// instance, the first time the host asks for the editor or its size, and keeps
// it until the instance goes away; it tells the bridge about every control
// change and gives it idle time. The format's editor window hands its window
// to Open and takes it back with Close.
//
// Threads: everything on the host's user-interface thread, except
// SetControlValue, which runs on whatever thread the host reports control
// changes on.

#include <cstdint>
#include <functional>
#include <memory>

namespace zo::host {

class ITemplateProcess;

// The parent a format's editor offers the bridge. On this platform it is the
// window's GUI component (a juce::Component); the host layer never looks inside.
using NativeWindow = void*;

class ITemplateCustomUI {
public:
    explicit ITemplateCustomUI(ITemplateProcess* owner) : owner(owner) {}
    virtual ~ITemplateCustomUI() = default;
    ITemplateCustomUI(const ITemplateCustomUI&) = delete;
    ITemplateCustomUI& operator=(const ITemplateCustomUI&) = delete;

    // Places the editor at (x, y) in the parent. False without a parent.
    virtual bool Open(NativeWindow parent, int32_t x, int32_t y) = 0;
    // False when nothing was open.
    virtual bool Close() = 0;
    // Host control `index` now holds `value` (a host value). Always 0.
    virtual int32_t SetControlValue(int32_t index, int32_t value) = 0;
    // Redraws what changed since the last idle.
    virtual void Idle() = 0;
    virtual void Draw(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void GetRect(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) = 0;
    virtual void SetRect(int16_t left, int16_t top, int16_t right, int16_t bottom) = 0;
    // The host control under a point of the editor; 0 for none.
    virtual void GetControlIndexFromPoint(int32_t x, int32_t y, int32_t* index) = 0;

protected:
    ITemplateProcess* const owner;
};

// Makes the bridge of a process; null when the build has no editor.
using CustomUIFactory = std::function<std::unique_ptr<ITemplateCustomUI>(ITemplateProcess&)>;

} // namespace zo::host
