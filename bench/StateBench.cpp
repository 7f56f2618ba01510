// Restoring a state chunk: a real one, and damaged ones of 60 kB, 1 MB and 16 MB whose data goes on
// past the real entries with entries of every kind (the controls' and the pattern's keys), as a
// host hands back when a project file is corrupt.

#include "Rig.h"

#include "host/ChunkData.h"
#include "host/PluginInstance.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zo::bench {
namespace {

host::PluginInstance& instance() {
    static host::PluginInstance shared(demoDataFolder());
    return shared;
}

std::vector<uint8_t> damagedState(std::size_t bytes) {
    const std::vector<uint8_t> saved = instance().saveState();
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    host::ChunkDataOf(saved.data(), saved.size(), &data, &size);
    host::CChunkWriter writer(std::vector<uint8_t>(data, data + size));
    std::mt19937 random(24);
    while (writer.Data().size() + host::kChunkHeaderSize < bytes) {
        writer.AddDouble("", static_cast<double>(random()));
        writer.AddLong("Pattern File:Saidi.mid", 0);
        writer.AddLong("Pattern Track:Saidi - Fill", 2);
        writer.AddLong("Pattern Row", static_cast<int32_t>(random() % 64));
        writer.AddFloat("", 1.0f);
    }
    std::vector<uint8_t> chunk = host::MakeChunk(writer.Data());
    // Flipped bits near the end, so that every entry before them is read.
    for (int i = 0; i < 16; ++i)
        chunk[chunk.size() - 1 - random() % 64] ^= static_cast<uint8_t>(1u << (random() % 8));
    return chunk;
}

void BM_RestoreState(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::vector<uint8_t> chunk = bytes == 0 ? instance().saveState() : damagedState(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(instance().restoreState(chunk.data(), chunk.size()));
    state.counters["bytes"] = static_cast<double>(chunk.size());
}

} // namespace

// 0: the state the instance saves itself; 60 kB: the largest damaged state a restore still reads.
BENCHMARK(BM_RestoreState)
    ->Arg(0)
    ->Arg(60 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace zo::bench
