#pragma once

// Turns what a host's play head tells about one block into what the instrument's transport
// needs for it: tempo, running state, song position in samples and, when the host tells it,
// in quarter notes.
//
// Some hosts send their time position only when it changes (an LV2 host typically sends it
// when the transport starts, stops or jumps), and leave the blocks in between without any.
// The follower keeps the last known tempo and running state for those blocks and moves the
// song position on by the frames of the blocks played since, the musical position by as many
// quarter notes as those frames hold at the tempo they were played at, so that the instrument
// sees a continuous timeline either way.

#include <cstdint>
#include <optional>

namespace zo::plugin {

// The host's answer for one block; `present` is false when it gave none at all.
struct HostPosition {
    bool present = false;
    std::optional<double> tempo;
    bool playing = false;
    std::optional<int64_t> samplePosition;
    std::optional<double> ppqPosition; // quarter notes from the song's start
};

struct BlockTransport {
    double tempo = 0.0;
    bool playing = false;
    int32_t samplePosition = 0;
    // False until the host has named a tempo: the instrument then keeps its own time.
    bool known = false;
    // Empty while the host tells no musical position.
    std::optional<double> ppqPosition;
};

class TransportFollower {
public:
    // `sampleRate` converts the frames of a block without a position into quarter notes; with
    // none (0), such a block has no musical position.
    BlockTransport next(const HostPosition& host, int32_t frames, double sampleRate = 0.0);
    // Forgets everything, as after a restart of the audio.
    void reset() { *this = TransportFollower(); }

private:
    double tempo = 0.0;
    bool tempoKnown = false;
    bool playing = false;
    int64_t position = 0;
    std::optional<double> ppqPosition;
    int32_t lastFrames = 0;
};

} // namespace zo::plugin
