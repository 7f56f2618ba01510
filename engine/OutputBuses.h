#pragma once

// The engine's output stage: the main stereo mix and the "Room" bus, each with a limiter of its
// own. A host that gives four outputs has enabled the "Room" bus: the voices of the room
// channels then mix into it, outputs 2 and 3, and the main outputs carry the rest. A bus the
// host does not take rests, and starts again without gain reduction.

#include "engine/Limiter.h"

#include <cstdint>
#include <vector>

namespace zo {

// One stereo mix; grows with the host's block size, never shrinks.
struct MixBuffers {
    static constexpr int32_t kChannels = 2;
    std::vector<float> channels[kChannels];
    int32_t capacity = 0;

    // Audio thread: room for `frames` frames, all zero. Allocates only for a block longer than
    // any before it.
    void prepare(int32_t frames);
};

// The limiters' controls of one block, read on the audio thread.
struct LimiterControls {
    bool on = false;
    float amount = 0.0f;
    float makeUp = 0.0f;
};

// Audio thread, apart from construction (control thread, with the engine).
class OutputBuses {
public:
    static constexpr int32_t kOutputsWithRoom = 4;
    // Both buses are made, with the engine, for blocks of this many frames: no common host
    // gives longer ones (Ardour's longest is 8192), so that its blocks never allocate.
    static constexpr int32_t kPreparedFrames = 8192;

    // Control thread, with the engine.
    OutputBuses();
    // Audio thread: both buses cleared for a block of `frames` frames; allocates, as
    // MixBuffers::prepare, only for a block longer than any before it. The room bus grows with
    // the main one, so that a host enabling it later does not allocate on the audio thread, and
    // is cleared only in blocks that use it.
    void prepare(int32_t frames, bool room);
    // Audio thread: the buses the voices mix into.
    MixBuffers& main() { return mainBus; }
    MixBuffers& room() { return roomBus; }
    // Audio thread: runs the limiters (both with the same controls) and writes the main bus to
    // outputs 0 and 1 and, with `room`, the room bus to outputs 2 and 3; silence where no voice
    // sounded. `carried`: voices sounded on from an earlier block.
    void finish(float* const* outputs, int32_t frames, bool room, const LimiterControls& controls,
                bool carried, bool hadVoices);

private:
    // The limiter stage of one bus, its coefficients already updated.
    static void limit(Limiter& stage, MixBuffers& bus, int32_t frames, bool on, bool carried);

    MixBuffers mainBus;
    MixBuffers roomBus;
    Limiter mainLimiter;
    // Runs only while the host takes the room bus.
    Limiter roomLimiter;
};

} // namespace zo
