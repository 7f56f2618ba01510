// Kit loading: every channel file of the demo kit read as the kit loader reads it (one scratch
// set per batch), at the files' own 44100 Hz and converted to 48000 Hz; and the time a host that
// renders as fast as it can waits from its first block until the loader is idle.
//
// The files are read through the page cache, as they are on every load after the first.

#include "Rig.h"

#include "library/AudioStreamWav.h"
#include "library/LibraryFiles.h"
#include "library/SetupDataParseXml.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <chrono>
#include <memory>

namespace zo::bench {
namespace {

struct KitFiles {
    KitFiles() {
        const LibraryFiles files = findLibraryFiles(demoDataFolder());
        SetupData setup;
        SetupDataParseXml(files.setupFiles, files.kitMapFiles, files.sampleFolders, setup).parse();
        std::vector<std::shared_ptr<Channel>> channels;
        const auto map = setup.mapData->getMap(PluginProcess::kDefaultKit);
        for (std::size_t key = 0; map && key < map->keys.size(); ++key)
            setup.getChannels(PluginProcess::kDefaultKit, static_cast<int32_t>(key), channels);
        for (const auto& channel : channels) {
            const std::string path = channel->folder + "/" + channel->fileName;
            bool known = false;
            for (const auto& p : paths)
                known = known || p == path;
            if (known) continue;
            paths.push_back(path);
            bytes += static_cast<double>(boost::filesystem::file_size(path));
        }
    }
    std::vector<std::string> paths;
    double bytes = 0.0;
};

const KitFiles& kitFiles() {
    static const KitFiles files;
    return files;
}

void BM_LoadKit(benchmark::State& state) {
    const KitFiles& kit = kitFiles();
    const auto rate = static_cast<float>(state.range(0));
    for (auto _ : state) {
        ScratchBuffers scratch(1);
        std::vector<std::unique_ptr<AudioStreamWav>> streams;
        streams.reserve(kit.paths.size());
        for (const auto& path : kit.paths) {
            streams.push_back(
                std::make_unique<AudioStreamWav>(std::vector<std::string>{path}, rate, scratch, 1));
            streams.back()->load();
        }
        benchmark::DoNotOptimize(streams.back()->channelData(0));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(kit.paths.size()) * n, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(kit.bytes * n / 1e6, benchmark::Counter::kIsRate);
    state.counters["files"] = static_cast<double>(kit.paths.size());
}

// From the first process of a new engine until its loader is idle, blocks of 512 frames without
// pause; the engine's construction is not timed.
void BM_FirstProcessToIdle(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    long blocks = 0;
    for (auto _ : state) {
        PluginProcess engine(demoDataFolder());
        BlockHost host(engine, rate, kBlock);
        long n = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!engine.kitLoaded()) {
            host.block();
            ++n;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        blocks += n;
    }
    state.counters["blocks"] =
        static_cast<double>(blocks) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_LoadKit)
    ->Name("load/kit")
    ->Arg(44100)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_FirstProcessToIdle)
    ->Name("load/firstProcessToIdle")
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace zo::bench
