#pragma once

// Tells a VST3 host that the plug-in's program list has changed, through the host's
// Steinberg::Vst::IUnitHandler. The names of the programs are the rhythm library's patterns,
// which the plug-in reads only once it plays: a host that read the list before that, or never
// reads it until told (Ardour builds its list of factory presets, and with it its Program Change
// handling, only when it lists presets or hears of a change of the list), learns of it here.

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
    // Once per handler, on the message thread, when the programs have their names and the host
    // has finished setting the plug-in up (it has played a block): notifies the host. Returns
    // whether it did.
    bool notifyOnce();

private:
    std::atomic<Steinberg::FUnknown*> hostHandler{nullptr};
    Steinberg::FUnknown* notified = nullptr;
};

} // namespace zo::plugin
