#include "plugin/TransportFollower.h"

namespace zo::plugin {

BlockTransport TransportFollower::next(const HostPosition& host, int32_t frames) {
    // Where the previous block leaves the song if the host does not say otherwise.
    const int64_t continued = position + (playing ? lastFrames : 0);
    if (host.present) {
        if (host.tempo && *host.tempo > 0.0) {
            tempo = *host.tempo;
            tempoKnown = true;
        }
        playing = host.playing;
        position = host.samplePosition ? *host.samplePosition : continued;
    } else {
        position = continued;
    }
    lastFrames = frames;

    BlockTransport block;
    block.tempo = tempo;
    block.playing = playing;
    // The instrument counts positions in 32 bits; a long session wraps round as its own
    // counter would.
    block.samplePosition = static_cast<int32_t>(static_cast<uint32_t>(position));
    block.known = tempoKnown;
    return block;
}

} // namespace zo::plugin
