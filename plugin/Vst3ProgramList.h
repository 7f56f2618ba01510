#pragma once

// Tells a VST3 host that the plug-in's program list has changed, through the host's
// Steinberg::Vst::IUnitHandler. The names of the programs are the rhythm library's patterns,
// which the plug-in may read only once it is activated: a host that read the list before that,
// or never reads it until told (Ardour builds its list of factory presets, and with it its
// Program Change handling, only when it lists presets or hears of a change of the list), learns
// of it here.

#include <atomic>

namespace Steinberg {
class FUnknown;
}

namespace zo::plugin {

class Vst3ProgramList {
public:
    // JUCE's VST3 wrapper names its one program list after its program parameter ('prst').
    static constexpr int kListId = 0x70727374;

    // The host's component handler, as JUCE's wrapper hands it on; null for none. The host
    // keeps it alive while it runs the plug-in.
    void setHandler(Steinberg::FUnknown* handler) { hostHandler.store(handler); }
    // Once per handler, when the programs have their names, on a thread of the host's own (the
    // one that activates the plug-in): notifies the host. Returns whether it did.
    bool notifyOnce();

private:
    std::atomic<Steinberg::FUnknown*> hostHandler{nullptr};
    Steinberg::FUnknown* notified = nullptr;
};

} // namespace zo::plugin
