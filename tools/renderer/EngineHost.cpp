#include "tools/renderer/EngineHost.h"

#include <thread>

namespace zo::cli {

EngineHost::EngineHost(PluginProcess& engine, int32_t sampleRate, int32_t blockSize)
    : engine(engine), sampleRate(static_cast<float>(sampleRate)), maxFrames(blockSize) {
    for (auto& channel : outputs)
        channel.assign(static_cast<std::size_t>(blockSize), 0.0f);
    // A host announces its rate before the first block. The loader converts each key's samples
    // to the rate current when it loads them, so the earlier the engine knows it, the better.
    engine.setSampleRate(this->sampleRate);
}

void EngineHost::waitForKit(double tempo, std::chrono::milliseconds limit,
                            const std::function<bool()>& failed) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::vector<MidiEvent> none;
    Transport stopped;
    stopped.tempo = tempo;
    for (;;) {
        runBlock(maxFrames, stopped, none);
        if (engine.kitLoaded() || failed()) return;
        if (std::chrono::steady_clock::now() > deadline)
            throw RenderError(std::string("the kit \"") + PluginProcess::kDefaultKit +
                              "\" did not finish loading within " +
                              std::to_string(limit.count() / 1000) + " s");
        // The loader thread posts the next key swap between our blocks; let it run.
        std::this_thread::yield();
    }
}

void EngineHost::runBlock(int32_t frames, const Transport& transport,
                          const std::vector<MidiEvent>& events) {
    for (const MidiEvent& event : events)
        engine.midiEvent(event);
    engine.setSampleRate(sampleRate);
    AudioTimeInfoDouble& time = engine.timeInfo();
    time.host.tempo = transport.tempo;
    time.internal.tempo = transport.tempo;
    time.host.playing = transport.playing;
    time.host.samplePosition = transport.samplePosition;
    time.host.hasPpqPosition = transport.ppqPosition.has_value();
    time.host.ppqPosition = transport.ppqPosition.value_or(0.0);
    float* channels[2] = {outputs[0].data(), outputs[1].data()};
    engine.process(nullptr, channels, frames, 0, 2);
}

} // namespace zo::cli
