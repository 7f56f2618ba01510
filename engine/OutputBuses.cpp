/*
 * Clears the two stereo buses before the voices mix into them, then limits each bus and writes it
 * to the host's outputs. prepare must run before the mixing in each block, and finish after it.
 * Both depend on each bus's capacity, which only grows.
 */
#include "engine/OutputBuses.h"

#include <algorithm>
#include <cstring>

namespace zo {

void MixBuffers::prepare(int32_t frames) {
    // Growing assigns zeros over the whole new capacity, so the fill is skipped. Otherwise the
    // entire capacity is zeroed, not only `frames`.
    if (frames > capacity) {
        capacity = frames;
        for (auto& channel : channels)
            channel.assign(static_cast<std::size_t>(capacity), 0.0f);
        return;
    }
    for (auto& channel : channels)
        std::fill(channel.begin(), channel.end(), 0.0f);
}

OutputBuses::OutputBuses() {
    mainBus.prepare(kPreparedFrames);
    roomBus.prepare(kPreparedFrames);
}

void OutputBuses::prepare(int32_t frames, bool room) {
    mainBus.prepare(frames);
    // An unused room bus still grows, for example from 8192 to 10000 frames for a 10000-frame
    // block.
    if (room || frames > roomBus.capacity) roomBus.prepare(frames);
}

void OutputBuses::finish(float* const* outputs, int32_t frames, bool room,
                         const LimiterControls& controls, bool carried, bool hadVoices) {
    if (controls.on) {
        mainLimiter.update(controls.amount, controls.makeUp);
        if (room) roomLimiter.update(controls.amount, controls.makeUp);
    }
    limit(mainLimiter, mainBus, frames, controls.on, carried);
    if (room) {
        limit(roomLimiter, roomBus, frames, controls.on, carried);
    } else {
        roomLimiter.jumpToSettings();
        roomLimiter.gain = 1.0f;
    }

    const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);
    const int32_t channels = room ? kOutputsWithRoom : MixBuffers::kChannels;
    for (int32_t c = 0; c < channels; ++c) {
        // Outputs 0 and 1 read the main bus. Outputs 2 and 3 read the room bus's channels 0 and 1
        // through c % 2.
        const MixBuffers& bus = c < MixBuffers::kChannels ? mainBus : roomBus;
        const float* mix = bus.channels[c % MixBuffers::kChannels].data();
        if (hadVoices)
            std::copy(mix, mix + frames, outputs[c]);
        else
            std::memset(outputs[c], 0, bytes);
    }
}

void OutputBuses::limit(Limiter& stage, MixBuffers& bus, int32_t frames, bool on, bool carried) {
    if (on) {
        // With no voices carried over, a changed setting applies at once instead of ramping over
        // this block.
        if (!carried) stage.jumpToSettings();
        stage.process(bus.channels[0].data(), bus.channels[1].data(), frames);
    } else {
        stage.jumpToSettings();
    }
}

} // namespace zo
