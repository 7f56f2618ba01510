// Kit loading: every channel file of the demo kit read as the kit loader reads it (one scratch
// buffer, through the converted-sample cache), at the files' own 44100 Hz and converted to 48000
// Hz; a whole switch of the kit loader to the demo kit, with its key handshakes answered within
// microseconds, on the loader thread alone and with its worker threads; and the time a host that
// renders as fast as it can waits from its first block until the loader is idle.
//
// The files are read through the page cache, as they are on every load after the first.

#include "Rig.h"

#include "library/AudioStreamWav.h"
#include "library/DataLoad.h"
#include "library/LibraryFiles.h"
#include "library/SampleCache.h"
#include "library/SetupDataParseXml.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>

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

// Points the sample cache at an empty folder of the benchmarks' own, so that loads convert their
// files (and write the cache) as a first load does.
void emptySampleCache() {
    static const std::string folder =
        (boost::filesystem::temp_directory_path() / "tombelo-bench-cache").string();
    boost::filesystem::remove_all(folder);
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
}

void BM_LoadKit(benchmark::State& state) {
    const KitFiles& kit = kitFiles();
    const auto rate = static_cast<float>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        emptySampleCache();
        state.ResumeTiming();
        ScratchBuffer scratch;
        const std::string cacheFolder = sampleCacheFolder();
        std::vector<std::unique_ptr<AudioStreamWav>> streams;
        streams.reserve(kit.paths.size());
        for (const auto& path : kit.paths) {
            streams.push_back(std::make_unique<AudioStreamWav>(path, rate));
            loadThroughCache(*streams.back(), scratch, cacheFolder);
        }
        benchmark::DoNotOptimize(streams.back()->channelData(0));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(kit.paths.size()) * n, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(kit.bytes * n / 1e6, benchmark::Counter::kIsRate);
    state.counters["files"] = static_cast<double>(kit.paths.size());
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One switch of a new loader to the demo kit, from the request until the loader is idle; an
// "audio thread" looks for a key handshake to answer every 20 microseconds. Returns the wall
// and the whole process's CPU seconds. workers: 0, the loader thread reads every file; -1, the
// loader's default, one per core.
std::pair<double, double> switchToDemoKit(const LibraryFiles& files, float rate, long workers) {
    SampleRate source;
    source.set(rate);
    auto loader = std::make_shared<DataLoad>(files.setupFiles, files.kitMapFiles,
                                             files.sampleFolders, &source);
    if (workers >= 0) loader->loader().setWorkerCount(static_cast<unsigned>(workers));
    KeySwap& swap = loader->getKeySwap();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done) {
            swap.tryAnswer([](int32_t) {});
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    boost::thread worker([loader] { loader->run(); });
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    loader->requestKit(PluginProcess::kDefaultKit);
    while (!loader->isIdle())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto end = std::chrono::steady_clock::now();
    const double cpu = processCpuSeconds() - cpuStart;
    loader->stop(true);
    swap.release();
    worker.join();
    done = true;
    audio.join();
    return {std::chrono::duration<double>(end - start).count(), cpu};
}

// Arguments: rate, workers (as above), and 1 to load from a cache that an untimed switch filled
// (0: an empty cache, as on the first load). The counter "cpu ms" is CPU time per switch.
void BM_LoaderSwitch(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    const long workers = static_cast<long>(state.range(1));
    const bool cached = state.range(2) != 0;
    const LibraryFiles files = findLibraryFiles(demoDataFolder());
    if (cached) {
        emptySampleCache();
        switchToDemoKit(files, rate, workers);
    }
    double cpu = 0.0;
    for (auto _ : state) {
        if (!cached) emptySampleCache();
        const auto [wall, cpuSeconds] = switchToDemoKit(files, rate, workers);
        cpu += cpuSeconds;
        state.SetIterationTime(wall);
    }
    state.counters["cpu ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}

// From the first process of a new engine until its loader is idle, blocks of 512 frames without
// pause; the engine's construction is not timed.
void BM_FirstProcessToIdle(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    long blocks = 0;
    for (auto _ : state) {
        emptySampleCache();
        PluginProcess engine(demoDataFolder());
        BlockHost host(engine, rate, kBlock);
        long n = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!engine.isKitLoaded()) {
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
BENCHMARK(BM_LoaderSwitch)
    ->Name("load/switch")
    ->ArgsProduct({{44100, 48000}, {0, -1}, {0}})
    ->Args({48000, -1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(BM_FirstProcessToIdle)
    ->Name("load/firstProcessToIdle")
    ->Arg(44100)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace zo::bench
