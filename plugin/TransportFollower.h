#pragma once

// Turns what a host's play head tells about one block into what the instrument's transport
// needs for it: tempo, running state and song position.
//
// Some hosts send their time position only when it changes (an LV2 host typically sends it
// when the transport starts, stops or jumps), and leave the blocks in between without any.
// The follower keeps the last known tempo and running state for those blocks and moves the
// song position on by the frames of the blocks played since, so that the instrument sees a
// continuous timeline either way.

#include <cstdint>
#include <optional>

namespace zo::plugin {

// The host's answer for one block; `present` is false when it gave none at all.
struct HostPosition {
    bool present = false;
    std::optional<double> tempo;
    bool playing = false;
    std::optional<int64_t> samplePosition;
};

struct BlockTransport {
    double tempo = 0.0;
    bool playing = false;
    int32_t samplePosition = 0;
    // False until the host has named a tempo: the instrument then keeps its own time.
    bool known = false;
};

class TransportFollower {
public:
    BlockTransport next(const HostPosition& host, int32_t frames);
    // Forgets everything, as after a restart of the audio.
    void reset() { *this = TransportFollower(); }

private:
    double tempo = 0.0;
    bool tempoKnown = false;
    bool playing = false;
    int64_t position = 0;
    int32_t lastFrames = 0;
};

} // namespace zo::plugin
