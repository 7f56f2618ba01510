/*
 * Hands an instance's Lv2Run to its processor through a thread-local pointer that is set only
 * while an Lv2RunHandover lives. The same code trims the control input to whole events and passes
 * the editor's control writes and touches to the host's UI link.
 */
#include "plugin/Lv2Run.h"

#include <cstring>

namespace zo::plugin {

namespace {
// Only the host's instantiating thread touches it, never the audio thread.
thread_local Lv2Run* handedOver = nullptr;
} // namespace

Lv2RunHandover::Lv2RunHandover(Lv2Run& run) {
    handedOver = &run;
}

Lv2RunHandover::~Lv2RunHandover() {
    handedOver = nullptr;
}

Lv2Run* lv2RunHandedOver() {
    return handedOver;
}

void* Lv2Run::controlInputToRead() {
    // An index at or past kMaxPorts, kNoPort included, reads as unconnected.
    void* buffer = controlInput < kMaxPorts ? ports[controlInput] : nullptr;
    if (buffer == nullptr) return nullptr;
    const auto& sequence = *static_cast<const LV2_Atom_Sequence*>(buffer);
    // Leaves room for the atom header copied before the body, so header plus whole events always
    // fit the copy.
    const uint32_t room = kInputCopyBytes - sizeof(LV2_Atom);
    const uint32_t whole = wholeEventsSize(sequence, room);
    if (whole == sequence.atom.size) return buffer;
    auto* copy = reinterpret_cast<LV2_Atom_Sequence*>(inputCopy.data());
    std::memcpy(copy, &sequence, sizeof(LV2_Atom) + whole);
    copy->atom.size = whole;
    return copy;
}

void Lv2Run::writeControl(uint32_t port, float value) const {
    // Protocol 0: a control port's float.
    if (uiLink.write != nullptr) uiLink.write(uiLink.controller, port, sizeof value, 0, &value);
}

void Lv2Run::touchControl(uint32_t port, bool grabbed) const {
    if (uiLink.write != nullptr && uiLink.touch != nullptr && uiLink.touch->touch != nullptr)
        uiLink.touch->touch(uiLink.touch->handle, port, grabbed);
}

} // namespace zo::plugin
