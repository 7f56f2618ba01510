#pragma once

// Plays the host's part for one engine: per block it hands the engine the block's MIDI, the
// sample rate and the transport in one EngineBlock, as a plug-in host's process shell does.
// Everything the renderer produces goes through runBlock.

#include "engine/PluginProcess.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zo::cli {

// The render cannot go on (kit not loading, file not writable, ...); one line for the user.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EngineHost {
public:
    // Tells the engine the sample rate at once.
    EngineHost(PluginProcess& engine, int32_t sampleRate, int32_t blockSize);

    // Renders silent blocks, transport stopped, until the kit is loaded (zo::waitForKit).
    // `failed` is asked after every block so that a loader error ends the wait at once. Throws
    // RenderError after `limit` of wall time.
    void waitForKit(double tempo, std::chrono::milliseconds limit,
                    const std::function<bool()>& failed);

    // One block of `frames` (at most the block size), with the transport's tempo, running state
    // and positions (its rate is the host's). Event offsets must lie inside the block.
    void runBlock(int32_t frames, const HostTime& transport, const std::vector<MidiEvent>& events);

    const float* left() const { return outputs[0].data(); }
    const float* right() const { return outputs[1].data(); }
    int32_t blockSize() const { return maxFrames; }
    PluginProcess& getEngine() { return engine; }

private:
    PluginProcess& engine;
    float sampleRate;
    int32_t maxFrames;
    std::vector<float> outputs[2];
};

} // namespace zo::cli
