// The LV2 plug-in's entry point: JUCE's, with the buffers the host connects made known to the
// processor.
//
// JUCE's wrapper is compiled with its entry point renamed (see plugin/CMakeLists.txt); this one
// hands out JUCE's descriptor with instantiate, connect_port and cleanup passed through
// functions of ours. Each instance gets an Lv2Run, which the processor JUCE makes for it takes
// while it is being made. The host keeps JUCE's own instance handle, so that everything else
// JUCE does with it (run, state, its UI's instance access) stays as it was; connect_port finds
// the instance's Lv2Run from the handle in a table of our own.
//
// The table is read without a lock (connect_port may come on the audio thread): instances take
// and leave their slots on the host's instantiating thread, and a connect_port only ever reads
// its own instance's slot.
//
// JUCE's user interface entry point is renamed and wrapped the same way: its instantiate finds
// the instance it shows (instance access, JUCE's handle again) and hands that instance's Lv2Run
// the host's write function and touch feature, so that the editor's changes of parameters reach
// the host as writes to their control ports; its cleanup takes them back. The host keeps JUCE's
// user interface handle.

#include "plugin/Lv2Run.h"

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

extern "C" const LV2_Descriptor* tombelo_juce_lv2_descriptor(uint32_t index);
extern "C" const LV2UI_Descriptor* tombelo_juce_lv2ui_descriptor(uint32_t index);

namespace {

using zo::plugin::Lv2Run;

const LV2_Descriptor& juce() {
    return *tombelo_juce_lv2_descriptor(0);
}

// One slot per live instance: JUCE's handle, and our side of the instance.
struct Slot {
    std::atomic<LV2_Handle> handle{nullptr};
    std::unique_ptr<Lv2Run> run;
};

// More instances than this in one process play on without an Lv2Run: their processors read
// the host's time as JUCE's play head gives it.
constexpr std::size_t kSlots = 256;
std::array<Slot, kSlots> slots;
// Marks a slot taken by an instance still being made.
const LV2_Handle kReserved = &slots;

Slot* slotOf(LV2_Handle handle) {
    for (Slot& slot : slots)
        if (slot.handle.load(std::memory_order_acquire) == handle) return &slot;
    return nullptr;
}

Slot* reserveSlot() {
    for (Slot& slot : slots) {
        LV2_Handle expected = nullptr;
        if (slot.handle.compare_exchange_strong(expected, kReserved, std::memory_order_acq_rel))
            return &slot;
    }
    return nullptr;
}

// The data of the host's feature `uri`; null when the host has none.
void* featureData(const LV2_Feature* const* features, const char* uri) {
    for (auto feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0) return (*feature)->data;
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle,
                       const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    Slot* slot = map != nullptr ? reserveSlot() : nullptr;
    // JUCE refuses a host without a URID map.
    if (slot == nullptr) return juce().instantiate(&juce(), rate, bundle, features);
    slot->run = std::make_unique<Lv2Run>(*map);
    LV2_Handle handle = nullptr;
    {
        const zo::plugin::Lv2RunHandover handover(*slot->run);
        handle = juce().instantiate(&juce(), rate, bundle, features);
    }
    if (handle == nullptr) slot->run.reset();
    slot->handle.store(handle, std::memory_order_release);
    return handle;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    if (Slot* slot = slotOf(handle)) slot->run->connect(port, data);
    juce().connect_port(handle, port, data);
}

// JUCE's run, and the processor within it, read every event the control input's sequence says
// it holds: one that does not lie whole within it reaches them cut off (Lv2Run).
void run(LV2_Handle handle, uint32_t frames) {
    Slot* slot = slotOf(handle);
    Lv2Run* own = slot != nullptr ? slot->run.get() : nullptr;
    const uint32_t port = own != nullptr ? own->controlInputPort() : Lv2Run::kNoPort;
    void* hosts = own != nullptr ? const_cast<void*>(own->port(port)) : nullptr;
    void* read = own != nullptr ? own->controlInputToRead() : nullptr;
    if (read == hosts) {
        juce().run(handle, frames);
        return;
    }
    connectPort(handle, port, read);
    juce().run(handle, frames);
    connectPort(handle, port, hosts);
}

void cleanup(LV2_Handle handle) {
    Slot* slot = slotOf(handle);
    // The processor goes first: it reads its Lv2Run to the end.
    juce().cleanup(handle);
    if (slot != nullptr) {
        slot->run.reset();
        slot->handle.store(nullptr, std::memory_order_release);
    }
}

const LV2UI_Descriptor& juceUi() {
    return *tombelo_juce_lv2ui_descriptor(0);
}

// The open user interfaces that have an instance's Lv2Run, oldest first; only the user
// interface's thread touches it.
std::vector<std::pair<zo::plugin::Lv2UiLink, Lv2Run*>> openUis;

LV2UI_Handle instantiateUi(const LV2UI_Descriptor*, const char* pluginUri, const char* bundle,
                           LV2UI_Write_Function write, LV2UI_Controller controller,
                           LV2UI_Widget* widget, const LV2_Feature* const* features) {
    LV2UI_Handle ui =
        juceUi().instantiate(&juceUi(), pluginUri, bundle, write, controller, widget, features);
    const auto handle = static_cast<LV2_Handle>(featureData(features, LV2_INSTANCE_ACCESS_URI));
    Slot* slot = ui != nullptr && handle != nullptr ? slotOf(handle) : nullptr;
    if (slot == nullptr) return ui;
    const auto* touch = static_cast<const LV2UI_Touch*>(featureData(features, LV2_UI__touch));
    const zo::plugin::Lv2UiLink link{ui, write, controller, touch};
    slot->run->attachUi(link);
    openUis.emplace_back(link, slot->run.get());
    return ui;
}

// The instance's edits go to the newest of its user interfaces that is still open.
void cleanupUi(LV2UI_Handle ui) {
    const auto closing = std::find_if(openUis.begin(), openUis.end(),
                                      [ui](const auto& open) { return open.first.ui == ui; });
    if (closing != openUis.end()) {
        Lv2Run* run = closing->second;
        run->detachUi(ui);
        openUis.erase(closing);
        for (const auto& open : openUis)
            if (open.second == run) run->attachUi(open.first);
    }
    juceUi().cleanup(ui);
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    if (tombelo_juce_lv2_descriptor(index) == nullptr) return nullptr;
    static const LV2_Descriptor descriptor{
        juce().URI, instantiate,       connectPort, juce().activate,
        run,        juce().deactivate, cleanup,     juce().extension_data};
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    if (tombelo_juce_lv2ui_descriptor(index) == nullptr) return nullptr;
    static const LV2UI_Descriptor descriptor{juceUi().URI, instantiateUi, cleanupUi,
                                             juceUi().port_event, juceUi().extension_data};
    return &descriptor;
}
