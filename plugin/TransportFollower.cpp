#include "plugin/TransportFollower.h"

namespace zo::plugin {

BlockTransport TransportFollower::next(const HostPosition& host, int32_t frames,
                                       double sampleRate) {
    // Where the previous block leaves the song if the host does not say otherwise; its frames
    // were played at the tempo known then.
    const int64_t continued = position + (playing ? lastFrames : 0);
    std::optional<double> continuedPpq;
    if (ppqPosition && sampleRate > 0.0)
        continuedPpq = *ppqPosition + (playing ? lastFrames / sampleRate * tempo / 60.0 : 0.0);
    if (host.present) {
        if (host.tempo && *host.tempo > 0.0) {
            tempo = *host.tempo;
            tempoKnown = true;
        }
        playing = host.playing;
        position = host.samplePosition ? *host.samplePosition : continued;
        // A host that answers without a musical position gives samples only.
        ppqPosition = host.ppqPosition;
    } else {
        position = continued;
        ppqPosition = continuedPpq;
    }
    lastFrames = frames;

    BlockTransport block;
    block.tempo = tempo;
    block.playing = playing;
    // The instrument counts positions in 32 bits; a long session wraps round as its own
    // counter would.
    block.samplePosition = static_cast<int32_t>(static_cast<uint32_t>(position));
    block.known = tempoKnown;
    block.ppqPosition = ppqPosition;
    return block;
}

} // namespace zo::plugin
