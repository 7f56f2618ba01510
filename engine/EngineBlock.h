#pragma once

// What a host hands the engine for one audio block, in one call (PluginProcess::render), and the
// one way a host waits for the engine's kit. The plug-in's process shell, the command-line
// renderer, the tests and the benchmarks all drive the engine through these.

#include "rhythms/MidiEvent.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zo {

class PluginProcess;

// The host's rate and transport for one block, filled on the thread that renders it.
struct HostTime {
    float sampleRate = 44100.0f;
    double tempo = 0.0; // quarter notes per minute
    bool playing = false;
    int32_t samplePosition = 0;
    // The song position in quarter notes from the song's start, for a host that tells it.
    bool hasPpqPosition = false;
    double ppqPosition = 0.0;
};

// One block: its length, the host's time, the host's MIDI of the block (frame offsets from the
// block's start, in any order) and the outputs to fill. Made on the thread that renders it: the
// audio thread, or the control thread standing in for it (waitForKit, the renderer).
struct EngineBlock {
    EngineBlock() = default;
    EngineBlock(int32_t frames, const HostTime* time, const std::vector<MidiEvent>& events,
                float* const* outputs, int32_t outputCount = 2)
        : frames(frames), time(time), events(events.data()), eventCount(events.size()),
          outputs(outputs), outputCount(outputCount) {}

    int32_t frames = 0;
    // Null for a host that tells nothing: the engine keeps the rate and host time it had.
    const HostTime* time = nullptr;
    const MidiEvent* events = nullptr;
    std::size_t eventCount = 0;
    // outputs[0] and [1] the main pair; with an outputCount of 4 or more, [2] and [3] the "Room"
    // bus.
    float* const* outputs = nullptr;
    int32_t outputCount = 2;
};

// How a wait for the kit ended.
enum class KitWait { kLoaded, kFailed, kTimedOut };

// Control thread, standing in for the audio thread: renders silent blocks through `renderBlock`
// (the loader swaps keys only while blocks are rendered) until the engine's kit is loaded,
// `failed` returns true (asked after every block, when given) or `limit` of wall time has passed.
// After the first blocks it pauses briefly between blocks, so that the loader thread gets a core.
KitWait waitForKit(const PluginProcess& engine, const std::function<void()>& renderBlock,
                   std::chrono::milliseconds limit = std::chrono::seconds(120),
                   const std::function<bool()>& failed = {});

} // namespace zo
