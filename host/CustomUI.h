#pragma once

// The editor's bridge as the process shell sees it: the shell tells it about
// control changes and gives it idle time. The editor implements it.

#include <cstdint>

namespace zo::host {

class CTemplateCustomUI {
public:
    virtual ~CTemplateCustomUI() = default;

    // A host control was set to value (thread of whoever set it).
    virtual void ControlChanged(int32_t index, int32_t value) = 0;
    // The host's periodic idle, main thread.
    virtual void Idle() = 0;
};

} // namespace zo::host
