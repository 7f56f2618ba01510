/*
 * Tracks the starts and stops of the switch and of the host transport to decide, once per block,
 * whether the rhythm runs.
 */
#include "engine/TimeInfo.h"

namespace zo {

bool NowPlaying::isPlaying() {
    if (internal->playing.load(std::memory_order_relaxed)) {
        if (!switchWasOn) switchWasOn = running = true;
    } else {
        // Clearing hostWasPlaying lets a host that is still playing count as a new start.
        hostWasPlaying = running = switchWasOn = false;
    }
    if (host->playing.load(std::memory_order_relaxed)) {
        if (!hostWasPlaying) hostWasPlaying = running = true;
    } else if (hostWasPlaying) {
        hostWasPlaying = running = false;
    }
    return running && switchWasOn;
}

} // namespace zo
