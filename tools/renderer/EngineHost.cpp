#include "tools/renderer/EngineHost.h"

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
    const std::vector<MidiEvent> none;
    HostTime stopped;
    stopped.tempo = tempo;
    const KitWait end = zo::waitForKit(
        engine, [&] { runBlock(maxFrames, stopped, none); }, limit, failed);
    if (end == KitWait::kTimedOut)
        throw RenderError(std::string("the kit \"") + PluginProcess::kDefaultKit +
                          "\" did not finish loading within " +
                          std::to_string(limit.count() / 1000) + " s");
}

void EngineHost::runBlock(int32_t frames, const HostTime& transport,
                          const std::vector<MidiEvent>& events) {
    HostTime time = transport;
    time.sampleRate = sampleRate;
    float* channels[2] = {outputs[0].data(), outputs[1].data()};
    engine.render(EngineBlock(frames, &time, events, channels));
}

} // namespace zo::cli
