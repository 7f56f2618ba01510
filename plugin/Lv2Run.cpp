#include "plugin/Lv2Run.h"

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

} // namespace zo::plugin
