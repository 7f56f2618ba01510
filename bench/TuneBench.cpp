// The cost of tuning: 16 voices rendered into one 512-frame block, untuned and tuned by the
// interpolator (a fifth up, whose kernel widens by the ratio, and an octave down), with the
// engine's mix kernel and samples that stay in cache. The ratio of the tuned figures to the
// untuned one is what a tuned drum costs over the same voices played as recorded.

#include "engine/Interpolator.h"
#include "engine/VoiceRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zo::bench {
namespace {

constexpr int32_t kFrames = 512;
constexpr int32_t kVoices = 16;
constexpr int32_t kSampleFrames = 48000;

void renderVoices(benchmark::State& state, int32_t cents) {
    std::vector<uint8_t> samples(static_cast<std::size_t>(kSampleFrames) * 3);
    std::mt19937 random(5);
    for (auto& byte : samples)
        byte = static_cast<uint8_t>(random());
    std::vector<float> left(kFrames), right(kFrames);
    Interpolator interpolator;
    PanLaw panLaw;
    const MixKernel kernel = bestMixKernel();

    VoiceBlock block;
    block.left = left.data();
    block.right = right.data();
    block.frames = kFrames;
    block.volume = 0.75f;
    block.gainScale = static_cast<float>(1.0 / 127.0);
    block.interpolator = &interpolator;

    // Each voice starts at its own place in the sample, as a kit's voices would stand.
    std::vector<Voice> start(kVoices);
    for (int32_t i = 0; i < kVoices; ++i) {
        Voice& v = start[static_cast<std::size_t>(i)];
        v.note = 36 + i % 10;
        v.gain = 100;
        v.data = samples.data();
        v.length = v.remaining = v.sourceFrames = kSampleFrames;
        v.pan = 0.3f + 0.05f * static_cast<float>(i % 8);
        if (cents != 0) retuneVoice(v, std::exp2(cents / 1200.0));
        v.remaining -= (v.length / kVoices) * i; // frames played so far
    }
    std::vector<Voice> voices = start;
    for (auto _ : state) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (std::size_t i = 0; i < voices.size(); ++i) {
            Voice& v = voices[i];
            if (v.remaining < kFrames) v = start[i]; // plays its sample again
            renderVoice(v, block, panLaw, kernel);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.counters["voices"] = kVoices;
    state.counters["frames"] = kFrames;
}

const bool registered = [] {
    for (const int32_t cents : {0, 700, -1200}) {
        const std::string name = cents == 0 ? std::string("tune/untuned")
                                            : std::string("tune/") + (cents > 0 ? "+" : "") +
                                                  std::to_string(cents) + "cents";
        benchmark::RegisterBenchmark(name.c_str(), renderVoices, cents);
    }
    return true;
}();

} // namespace
} // namespace zo::bench
