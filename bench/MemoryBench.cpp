// The machine's limit for the voices' sample reads: one core streaming through a buffer far
// larger than the caches. SSE2 is part of every x86-64, so the probe needs no special build; on
// other machines the compiler's own loop serves.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace zo::bench {
namespace {

constexpr std::size_t kProbeBytes = std::size_t{1} << 30;

uint64_t streamSum(const uint8_t* data, std::size_t bytes) {
#if defined(__x86_64__)
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (std::size_t i = 0; i + 64 <= bytes; i += 64) {
        a = _mm_add_epi64(a, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i)));
        b = _mm_add_epi64(b, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 16)));
        c = _mm_add_epi64(c, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 32)));
        d = _mm_add_epi64(d, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 48)));
    }
    const __m128i sum = _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d));
    uint64_t lanes[2];
    std::memcpy(lanes, &sum, sizeof lanes);
    return lanes[0] + lanes[1];
#else
    uint64_t s0 = 0, s1 = 0;
    for (std::size_t i = 0; i + 16 <= bytes; i += 16) {
        uint64_t v[2];
        std::memcpy(v, data + i, sizeof v);
        s0 += v[0];
        s1 += v[1];
    }
    return s0 + s1;
#endif
}

void BM_StreamRead(benchmark::State& state) {
    const std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(64, kProbeBytes)), &std::free);
    if (!buffer) {
        state.SkipWithError("no memory for the probe");
        return;
    }
    for (std::size_t i = 0; i < kProbeBytes; i += 4096)
        std::memset(buffer.get() + i, static_cast<int>(i >> 12), 4096); // every page really mapped
    for (auto _ : state)
        benchmark::DoNotOptimize(streamSum(buffer.get(), kProbeBytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kProbeBytes));
}

} // namespace

BENCHMARK(BM_StreamRead)->Name("memory/streamRead")->Unit(benchmark::kMillisecond);

} // namespace zo::bench
