/*
 * Defines the shared benchmark pieces: the data folder, chosen once; a host that renders one
 * EngineBlock per call into its own two output buffers; and a lazily built engine that loads the
 * demo kit and collects the keys that sound.
 */
#include "Rig.h"

#include <cstdlib>
#include <stdexcept>

namespace zo::bench {

const std::string& demoDataFolder() {
    // The lambda runs once, so a later change to TOMBELO_BENCH_DATA is ignored; an empty value
    // counts as unset.
    static const std::string folder = [] {
        const char* overridden = std::getenv("TOMBELO_BENCH_DATA");
        return std::string(overridden && *overridden ? overridden : TOMBELO_DEMO_DATA_DIR);
    }();
    return folder;
}

BlockHost::BlockHost(PluginProcess& engine, float rate, int32_t frames)
    : engine(engine), rate(rate), frames(frames), left(static_cast<std::size_t>(frames)),
      right(static_cast<std::size_t>(frames)), outputs{left.data(), right.data()} {}

void BlockHost::block(const std::vector<MidiEvent>& midi) {
    HostTime time;
    time.sampleRate = rate;
    time.tempo = tempo;
    engine.render(EngineBlock(frames, &time, midi, outputs));
}

bool BlockHost::loadKit() {
    return waitForKit(engine, [this] { block(); }) == KitWait::kLoaded;
}

Rig::Rig() {
    engine = std::make_unique<PluginProcess>(demoDataFolder());
    host = std::make_unique<BlockHost>(*engine, kRate, kBlock);
    if (!host->loadKit()) throw std::runtime_error("the demo kit did not load");
    std::vector<int32_t> types;
    for (int32_t key = 0; key < 128; ++key) {
        types.clear();
        engine->getDataLoad().getType(key, types);
        // A key counts as playable only when it has types and its first type is non-zero.
        if (!types.empty() && types.front() != 0) keys.push_back(key);
    }
    if (keys.empty()) throw std::runtime_error("the demo kit has no keys");
}

Rig& rig() {
    // Built on first call; if the kit fails to load, the exception leaves it unbuilt and the next
    // call tries again.
    static Rig instance;
    return instance;
}

} // namespace zo::bench
