// Each mix kernel this machine runs over one voice's 512 frames, held and releasing, from a
// sample span that stays in cache: the kernels' own cost, apart from the engine around them.

#include "engine/MixKernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zo::bench {
namespace {

constexpr int32_t kFrames = 512;

void mixFrames(benchmark::State& state, MixKernel kernel, bool releasing) {
    std::vector<uint8_t> samples(static_cast<std::size_t>(kFrames) * 3);
    std::mt19937 random(5);
    for (auto& byte : samples)
        byte = static_cast<uint8_t>(random());
    std::vector<float> left(kFrames), right(kFrames);
    VoiceFrames v;
    v.samples = samples.data();
    v.left = left.data();
    v.right = right.data();
    v.count = kFrames;
    v.gain = 100.0f;
    v.gainScale = static_cast<float>(1.0 / 127.0);
    v.volume = 0.75f;
    v.envelope = 0.75f;
    v.decrement = releasing ? 0x1p-17f : 0.0f;
    v.panLeft = 0.7;
    v.panRight = 0.6;
    for (auto _ : state) {
        kernel(v);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = kFrames;
}

const bool registered = [] {
    for (const MixKernelInfo& info : availableMixKernels()) {
        for (const bool releasing : {false, true}) {
            const std::string name =
                std::string("mix/") + info.name + (releasing ? "/releasing" : "/held");
            benchmark::RegisterBenchmark(name.c_str(), mixFrames, info.kernel, releasing);
        }
    }
    return true;
}();

} // namespace
} // namespace zo::bench
