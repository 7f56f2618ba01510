// Engine start-up on the demo library: the whole construction, and its two reading steps alone.

#include "Rig.h"

#include "library/KitData.h"
#include "library/LibraryFiles.h"
#include "library/SetupDataParseXml.h"
#include "rhythms/RhythmLibrary.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace zo::bench {
namespace {

// Construction only; the destruction (stopping the loader thread) is left out of the time.
void BM_EngineConstruction(benchmark::State& state) {
    // Each iteration times only the make_unique call by hand; the engine is destroyed when the
    // loop body ends, after the end time is taken.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto engine = std::make_unique<PluginProcess>(demoDataFolder());
        const auto end = std::chrono::steady_clock::now();
        // Only counts because the benchmark is registered with UseManualTime; without it, the
        // reported time would also include the destruction.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        benchmark::DoNotOptimize(engine.get());
    }
}

void BM_ReadRhythmLibrary(benchmark::State& state) {
    std::size_t rhythms = 0;
    for (auto _ : state) {
        // The whole folder is read again on each iteration, so every pass pays for the file
        // reading.
        const RhythmList list = readRhythmLibrary(demoDataFolder());
        rhythms = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    // The count comes from the last iteration; every pass reads the same folder.
    state.counters["files"] = static_cast<double>(rhythms);
}

void BM_ParseSetupXml(benchmark::State& state) {
    // The library files are found once, outside the loop, so only the XML parsing is timed.
    const LibraryFiles files = findLibraryFiles(demoDataFolder());
    for (auto _ : state) {
        // A fresh SetupData on each pass, so no parse adds to the results of the one before.
        SetupData setup;
        SetupDataParseXml(files.setupFiles, files.kitMapFiles, files.sampleFolders, setup).parse();
        benchmark::DoNotOptimize(setup.kitData.get());
    }
    state.counters["files"] =
        static_cast<double>(files.setupFiles.size() + files.kitMapFiles.size());
}

} // namespace

BENCHMARK(BM_EngineConstruction)
    ->Name("startup/engine")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_ReadRhythmLibrary)->Name("startup/rhythmFiles")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSetupXml)->Name("startup/setupXml")->Unit(benchmark::kMillisecond);

} // namespace zo::bench
