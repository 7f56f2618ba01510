#pragma once

// What the editor sees of its process: the host controls (so that a knob goes
// through the host and comes back as a control change), idle time, the
// binary's module handle and resources, and the host's tick count. Status
// results are 0 for success.

#include "host/PluginServices.h"

#include <cstdint>
#include <memory>

namespace zo {
class PluginProcess;
}

namespace zo::host {

class ITemplateCustomUI;

class ITemplateProcess {
public:
    virtual ~ITemplateProcess() = default;

    // A change made in the editor: the host takes the value and reports it back
    // as a control change.
    virtual int32_t SetControlValue(int32_t index, int32_t value) = 0;
    virtual int32_t GetControlValue(int32_t index, int32_t* value) = 0;
    virtual int32_t GetControlDefaultValue(int32_t index, int32_t* value) = 0;
    // The process takes ownership of the bridge (see CTemplateNoUIProcess).
    virtual int32_t SetCustomUI(ITemplateCustomUI* bridge) = 0;
    // The user starts and finishes changing a control.
    virtual int32_t TouchControl(int32_t index) = 0;
    virtual int32_t ReleaseControl(int32_t index) = 0;
    // Lets the library and the host do their pending idle work, for example
    // while the editor runs a loop of its own.
    virtual int32_t DoIdle() = 0;
    virtual ModuleHandle GetModuleInstance() = 0;
    // Counted: every UseOwnResources needs its RestoreResources with the file
    // it returned.
    virtual ResourceFile UseOwnResources() = 0;
    virtual int32_t RestoreResources(ResourceFile previous) = 0;
    // Reads the host's tick count and keeps it in the process.
    virtual uint32_t GetHostTicks() = 0;
    // The engine; the editor keeps its own share.
    virtual std::shared_ptr<PluginProcess> GetPluginProcess() const = 0;
    // The control that chooses the pattern; 0 when there is none.
    virtual int32_t GetPatternControlIndex() const { return 0; }
};

} // namespace zo::host
