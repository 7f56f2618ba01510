// process per block at 48 kHz, 512 frames, on the demo kit.
//
// Only the process call is timed (manual time): the host's MIDI for the block, which keeps the
// voice count up, is dispatched outside it. Every benchmark starts from the shared engine with
// its voices removed and the instrument's default settings, then plays itself into a steady
// state before the timed blocks; repetitions continue from that state.

#include "Rig.h"

#include "params/PluginAudioData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace zo::bench {
namespace {

enum class Mode { kIdle, kPattern, kSustained, kReleased };

// Long enough for the longest sample of the kit (2.5 s) to play out once, so that the voices'
// ages are spread as in a running performance.
constexpr int kWarmUpBlocks = 260;

struct Player {
    Mode mode = Mode::kIdle;
    std::size_t target = 0;
    std::size_t nextKey = 0;
    int velocity = 0;
    std::vector<MidiEvent> midi;

    // Notes on the kit's keys in turn, velocities walking through every layer, until the engine
    // holds `count` voices.
    void topUp(std::size_t count) {
        Rig& r = rig();
        midi.clear();
        std::size_t voices = r.engine->getVoices().size();
        while (voices < count) {
            const auto key = static_cast<uint8_t>(r.keys[nextKey++ % r.keys.size()]);
            velocity = (velocity + 29) % 127;
            // A note at once: host MIDI would wait for the next block.
            r.engine->noteOn(9, key, velocity + 1, 0);
            const std::size_t now = r.engine->getVoices().size();
            if (now == voices) break; // the key makes no sound; do not spin
            voices = now;
        }
    }
};

Player& player() {
    static Player p;
    return p;
}

void reset(Mode mode) {
    Rig& r = rig();
    PluginProcess& e = *r.engine;
    e.setParameter(audio::kStartStop, 0.0f);
    e.midiEvent(midiMessage(0xB0, 64, 0)); // sustain off
    for (int32_t key = 0; key < 128; ++key)
        e.noteOff(PluginProcess::kRemoveVoices, key);
    e.setParameter(audio::kMasterVolume, 0.75f);
    e.setParameter(audio::kLimiter, 0.3f);
    e.setParameter(audio::kLimiterOnOff, 1.0f);
    e.setParameter(audio::kMakeUp, 0.15f);
    // Every channel sounds in the voice benchmarks; the pattern keeps the default "Reverb".
    e.setParameter(audio::kReverb, mode == Mode::kPattern || mode == Mode::kIdle ? 0.0f : 1.0f);
    if (mode == Mode::kSustained) e.midiEvent(midiMessage(0xB0, 64, 127));
    if (mode == Mode::kPattern) {
        e.getRowSelector().select(0);
        e.setParameter(audio::kStartStop, 1.0f);
    }
    std::srand(1);
}

void prepare(Mode mode, std::size_t voices) {
    Player& p = player();
    if (p.mode == mode && p.target == voices && mode != Mode::kIdle) return;
    reset(mode);
    p = Player{};
    p.mode = mode;
    p.target = voices;
    for (int b = 0; b < kWarmUpBlocks; ++b) {
        p.topUp(voices * static_cast<std::size_t>(b + 1) / kWarmUpBlocks);
        rig().host->block();
    }
}

void timedBlocks(benchmark::State& state, Mode mode, std::size_t voices) {
    prepare(mode, voices);
    Player& p = player();
    Rig& r = rig();
    double voiceSum = 0.0;
    for (auto _ : state) {
        if (mode == Mode::kSustained || mode == Mode::kReleased) p.topUp(voices);
        voiceSum += static_cast<double>(r.engine->getVoices().size());
        const auto start = std::chrono::steady_clock::now();
        r.host->block();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["voices"] = voiceSum / static_cast<double>(state.iterations());
    state.counters["frames"] = kBlock;
}

void BM_ProcessIdle(benchmark::State& state) {
    timedBlocks(state, Mode::kIdle, 0);
}
void BM_ProcessPattern(benchmark::State& state) {
    timedBlocks(state, Mode::kPattern, 0);
}
void BM_ProcessVoices(benchmark::State& state) {
    timedBlocks(state, Mode::kSustained, static_cast<std::size_t>(state.range(0)));
}
void BM_ProcessReleasedVoices(benchmark::State& state) {
    timedBlocks(state, Mode::kReleased, static_cast<std::size_t>(state.range(0)));
}

} // namespace

BENCHMARK(BM_ProcessIdle)->Name("process/idle")->UseManualTime();
BENCHMARK(BM_ProcessPattern)->Name("process/pattern")->UseManualTime();
BENCHMARK(BM_ProcessVoices)
    ->Name("process/voices")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024) // a full voice pool
    ->UseManualTime();
// Repeated notes without the sustain pedal: all but the newest voice of each key fade out.
BENCHMARK(BM_ProcessReleasedVoices)->Name("process/released")->Arg(1024)->UseManualTime();

} // namespace zo::bench
