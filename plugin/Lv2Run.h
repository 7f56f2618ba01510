#pragma once

// What the plug-in's LV2 entry point (Lv2Entry.cpp) keeps of one LV2 instance: the buffers the
// host connects to its ports, and the URIDs to read them with.
//
// JUCE's LV2 wrapper hands the processor its audio and MIDI, but keeps the atom sequence of the
// control input to itself. The entry point wraps JUCE's: it makes an Lv2Run for every instance,
// hands it to the processor that JUCE makes for that instance (Lv2RunHandover) and notes every
// buffer the host connects, so that the processor can read what JUCE leaves out (Lv2Messages).
// In every other format a processor has none.

#include "plugin/Lv2Messages.h"

#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>

namespace zo::plugin {

class Lv2Run {
public:
    // More ports than any build of the plug-in has; a port beyond reads as unconnected.
    static constexpr uint32_t kMaxPorts = 64;

    explicit Lv2Run(const LV2_URID_Map& map) : urids(Lv2Urids::map(map)) {}

    // The host's connect_port; on the audio thread too, never during the instance's run.
    void connect(uint32_t port, void* data) {
        if (port < kMaxPorts) ports[port] = data;
    }
    // The buffer connected to `port`; null when there is none.
    const void* port(uint32_t index) const { return index < kMaxPorts ? ports[index] : nullptr; }

    const Lv2Urids urids;

private:
    std::array<void*, kMaxPorts> ports{};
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
