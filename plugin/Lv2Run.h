#pragma once

// What the plug-in's LV2 entry point (Lv2Entry.cpp) keeps of one LV2 instance: the buffers the
// host connects to its ports, and the URIDs to read them with.
//
// JUCE's LV2 wrapper hands the processor its audio and MIDI, but keeps the atom sequence of the
// control input to itself. The entry point wraps JUCE's: it makes an Lv2Run for every instance,
// hands it to the processor that JUCE makes for that instance (Lv2RunHandover) and notes every
// buffer the host connects, so that the processor can read what JUCE leaves out (Lv2Messages).
// In every other format a processor has none.
//
// The parameters are input control ports, which only the host sets: while the plug-in's own
// user interface is open, the entry point also keeps the host's write function for it, and its
// touch feature where the host has one, so that the editor's changes reach the host as changes
// of the ports (LV2 UI extension), which the host records as it records its own controls'.

#include "plugin/Lv2Messages.h"

#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zo::plugin {

// What the host gives the plug-in's user interface to set control ports with.
struct Lv2UiLink {
    // The user interface instance the link belongs to.
    LV2UI_Handle ui = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    // Null where the host has no ui:touch.
    const LV2UI_Touch* touch = nullptr;
};

class Lv2Run {
public:
    // More ports than any build of the plug-in has; a port beyond reads as unconnected.
    static constexpr uint32_t kMaxPorts = 64;

    // The room of the copy of the control input (controlInputToRead).
    static constexpr uint32_t kInputCopyBytes = 64 * 1024;
    static constexpr uint32_t kNoPort = UINT32_MAX;

    explicit Lv2Run(const LV2_URID_Map& map)
        : urids(Lv2Urids::map(map)), inputCopy(kInputCopyBytes / sizeof(uint64_t)) {}

    // The host's connect_port; on the audio thread too, never during the instance's run.
    void connect(uint32_t port, void* data) {
        if (port < kMaxPorts) ports[port] = data;
    }
    // The buffer connected to `port`; null when there is none.
    const void* port(uint32_t index) const { return index < kMaxPorts ? ports[index] : nullptr; }

    // The port of the control input, an atom sequence; set by the processor while it is made.
    void setControlInputPort(uint32_t index) { controlInput = index; }
    uint32_t controlInputPort() const { return controlInput; }
    // Audio thread, before the instance's run: the control input as its readers may read it.
    // That is the host's own buffer while every event in it lies whole within it
    // (wholeEventsSize), else a copy of the instance's own that ends before the first event that
    // does not (or that the copy has no room for). Null when no buffer is connected.
    void* controlInputToRead();

    // The user interface's thread (JUCE's message thread), as are the two below: the link of
    // the plug-in's user interface while it is open.
    void attachUi(const Lv2UiLink& link) { uiLink = link; }
    void detachUi(LV2UI_Handle ui) {
        if (uiLink.ui == ui) uiLink = {};
    }
    // Asks the host to set the input control port `port` to `value`, as its own controls would;
    // nothing while no user interface is open.
    void writeControl(uint32_t port, float value) const;
    // Tells the host that a gesture on `port` begins (grabbed) or ends, where it has ui:touch.
    void touchControl(uint32_t port, bool grabbed) const;

    const Lv2Urids urids;

private:
    std::array<void*, kMaxPorts> ports{};
    uint32_t controlInput = kNoPort;
    // Made with the instance, so that the audio thread never allocates it; 8-byte aligned.
    std::vector<uint64_t> inputCopy;
    Lv2UiLink uiLink;
};

// While it lives, a processor made on this thread takes `run` (lv2RunHandedOver). The entry
// point makes one around JUCE's instantiate, which makes the processor.
class Lv2RunHandover {
public:
    explicit Lv2RunHandover(Lv2Run& run);
    ~Lv2RunHandover();
    Lv2RunHandover(const Lv2RunHandover&) = delete;
    Lv2RunHandover& operator=(const Lv2RunHandover&) = delete;
};

// The run being handed over on this thread; null outside an LV2 instantiation.
Lv2Run* lv2RunHandedOver();

} // namespace zo::plugin
