#pragma once

// What the benchmarks share: the generated demo data folder, a host that drives an engine block
// by block as fast as it can, and one engine at 48 kHz with the demo kit loaded, reused by every
// process benchmark so that the kit is loaded once per run.

#include "engine/PluginProcess.h"
#include "rhythms/MidiEvent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo::bench {

inline constexpr float kRate = 48000.0f;
inline constexpr int32_t kBlock = 512;
// One block's worth of wall-clock time at kRate: the real-time budget of one core.
inline constexpr double kBudgetNs = 1e9 * kBlock / kRate;

const std::string& demoDataFolder();

// Drives one engine like a host: one EngineBlock per block.
class BlockHost {
public:
    BlockHost(PluginProcess& engine, float rate, int32_t frames);

    void block(const std::vector<MidiEvent>& midi = {});
    // Renders silent blocks until the requested kit is loaded; false when it never is.
    bool loadKit();

    PluginProcess& engine;
    float rate;
    int32_t frames;
    double tempo = 100.0;

private:
    std::vector<float> left, right;
    float* outputs[2];
};

// The engine of the process benchmarks: demo library, 48 kHz, kit loaded.
struct Rig {
    Rig();
    std::unique_ptr<PluginProcess> engine;
    std::unique_ptr<BlockHost> host;
    std::vector<int32_t> keys; // the kit's playable keys
};

Rig& rig();

} // namespace zo::bench
