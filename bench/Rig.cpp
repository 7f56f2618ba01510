#include "Rig.h"

#include <cstdlib>
#include <stdexcept>

namespace zo::bench {

const std::string& demoDataFolder() {
    static const std::string folder = [] {
        const char* overridden = std::getenv("TOMBELO_BENCH_DATA");
        return std::string(overridden && *overridden ? overridden : TOMBELO_DEMO_DATA_DIR);
    }();
    return folder;
}

MidiEvent midiMessage(uint8_t status, uint8_t first, uint8_t second, int32_t offset) {
    MidiEvent e;
    e.data[0] = status;
    e.data[1] = first;
    e.data[2] = second;
    e.offset = offset;
    return e;
}

BlockHost::BlockHost(PluginProcess& engine, float rate, int32_t frames)
    : engine(engine), rate(rate), frames(frames), left(static_cast<std::size_t>(frames)),
      right(static_cast<std::size_t>(frames)), outputs{left.data(), right.data()} {}

void BlockHost::block(const std::vector<MidiEvent>& midi) {
    for (const MidiEvent& e : midi)
        engine.midiEvent(e);
    engine.setSampleRate(rate);
    AudioTimeInfoDouble& time = engine.timeInfo();
    time.host.tempo = time.internal.tempo = tempo;
    time.host.playing = false;
    time.host.samplePosition = 0;
    engine.process(nullptr, outputs, frames, 0, 2);
}

bool BlockHost::loadKit(long limit) {
    for (long i = 0; i < limit; ++i) {
        block();
        if (engine.kitLoaded()) return true;
    }
    return false;
}

Rig::Rig() {
    engine = std::make_unique<PluginProcess>(demoDataFolder());
    host = std::make_unique<BlockHost>(*engine, kRate, kBlock);
    if (!host->loadKit()) throw std::runtime_error("the demo kit did not load");
    std::vector<int32_t> types;
    for (int32_t key = 0; key < 128; ++key) {
        types.clear();
        engine->getDataLoad().getType(key, types);
        if (!types.empty() && types.front() != 0) keys.push_back(key);
    }
    if (keys.empty()) throw std::runtime_error("the demo kit has no keys");
}

Rig& rig() {
    static Rig instance;
    return instance;
}

} // namespace zo::bench
