// The rhythm step of one block, and the event positions it recomputes when the tempo or rate
// changed, on the demo rhythm with the most events. The engine has no kit loaded, so the events it
// receives start no voices: only the sequence's own work is timed.

#include "Rig.h"

#include "engine/Sequence.h"
#include "engine/TimeInfo.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace zo::bench {
namespace {

constexpr double kTempo = 100.0;

struct SequenceRig {
    SequenceRig() {
        // Never given a block or a rate, this engine never asks for its kit.
        engine = std::make_unique<PluginProcess>(demoDataFolder());
        rhythms = readRhythmLibrary(demoDataFolder());
        std::size_t most = 0;
        for (auto& rhythm : rhythms) {
            std::size_t events = 0;
            for (const auto& track : rhythm.tracks)
                events += track.size();
            if (events > most) {
                most = events;
                largest = &rhythm;
            }
        }
        if (!largest) throw std::runtime_error("the demo library has no rhythms");
        eventCount = most;
        rate.set(kRate);
        time.host.tempo = time.internal.tempo = kTempo;
        time.internal.playing = true;
        sequence = std::make_unique<PluginSequence>(engine.get(), &time, largest, &rate, 0);
    }

    std::unique_ptr<PluginProcess> engine;
    RhythmList rhythms;
    MidiFileData* largest = nullptr;
    std::size_t eventCount = 0;
    SampleRate rate;
    AudioTimeInfoDouble time;
    std::unique_ptr<PluginSequence> sequence;
};

SequenceRig& sequenceRig() {
    static SequenceRig instance;
    return instance;
}

// The engine's block step at a steady tempo: select the track, advance one block. The event
// positions were computed for this tempo and rate already, and the engine keeps them.
void BM_SequenceBlockStep(benchmark::State& state) {
    SequenceRig& r = sequenceRig();
    const auto track = static_cast<int32_t>(r.largest->tracks.size()) - 1;
    updateEventPositions(*r.largest, kTempo, kRate);
    for (auto _ : state) {
        r.sequence->selectTrack(track);
        r.sequence->advance(kBlock);
    }
    state.counters["events"] = static_cast<double>(r.eventCount);
}

// The step of a block in which the tempo (or rate) changed: the positions are recomputed too.
void BM_SequenceBlockStepNewTempo(benchmark::State& state) {
    SequenceRig& r = sequenceRig();
    const auto track = static_cast<int32_t>(r.largest->tracks.size()) - 1;
    for (auto _ : state) {
        r.sequence->selectTrack(track);
        updateEventPositions(*r.largest, kTempo, kRate);
        r.sequence->advance(kBlock);
    }
    state.counters["events"] = static_cast<double>(r.eventCount);
}

void BM_UpdateEventPositions(benchmark::State& state) {
    SequenceRig& r = sequenceRig();
    for (auto _ : state) {
        updateEventPositions(*r.largest, kTempo, kRate);
        benchmark::ClobberMemory();
    }
    state.counters["events"] = static_cast<double>(r.eventCount);
}

} // namespace

BENCHMARK(BM_SequenceBlockStep)->Name("sequence/blockStep");
BENCHMARK(BM_SequenceBlockStepNewTempo)->Name("sequence/blockStepNewTempo");
BENCHMARK(BM_UpdateEventPositions)->Name("sequence/updateEventPositions");

} // namespace zo::bench
