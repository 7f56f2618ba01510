#include "engine/MixKernels.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#define TOMBELO_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace zo {

namespace {

// Frames from `first` on, one at a time: the plain kernel, and the vector kernels' last frames.
void mixTail(const VoiceFrames& v, int32_t first) {
    for (int32_t i = first; i < v.count; ++i) {
        const float envelope = v.envelope - static_cast<float>(i + 1) * v.decrement;
        addPanned(v, i, sampleValue(v.samples + static_cast<std::size_t>(i) * 3, v, envelope));
    }
}

#if TOMBELO_X86_KERNELS
// The vector kernels share one body, mixVector, over a traits struct for each vector unit: how
// many frames a step takes, how the step's samples are loaded and unpacked, and how the 32-bit
// samples are panned into the mix in 64 bits. Every product and sum must be rounded on its own,
// as in the plain form. The AVX-512 target includes fused multiply-add, which GCC would
// otherwise use for a multiply followed by an add; the engine is compiled with
// -ffp-contract=off for that reason (and the tests would notice). The envelope term is left out
// of the loop while the envelope holds.
//
// The body carries no target of its own: each kernel's entry point is compiled for its vector
// unit and flattened, so that the body and the traits' operations are all inlined into it (an
// always_inline body could not take in the traits' target-specific operations). The generated
// kernels use the same vector instructions as hand-written ones.
#define TOMBELO_AVX2 "avx2"
#define TOMBELO_AVX512 "avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi"

// Eight frames per step: two overlapping 16-byte loads cover the 24 sample bytes exactly (never a
// byte beyond the voice's last frame), one shuffle puts each sample into the top three bytes of
// a 32-bit lane and an arithmetic shift sign-extends it. The 64-bit pan and mix steps run on two
// halves of four.
struct Avx2 {
    // Wrapped, so that passing them between the body and the operations is no vector
    // argument in the calling convention of the untargeted body.
    struct Floats {
        __m256 x;
    };
    struct Doubles {
        __m256d x;
    };
    static constexpr int32_t kWidth = 8;

    struct Unpack {
        __m256i bytes;
    };
    __attribute__((target(TOMBELO_AVX2))) static Unpack unpack() {
        return {_mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6,
                                 -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15)};
    }
    __attribute__((target(TOMBELO_AVX2))) static Floats samples(const uint8_t* p, Unpack u) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        return {_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_shuffle_epi8(bytes, u.bytes), 8))};
    }
    __attribute__((target(TOMBELO_AVX2))) static Floats all(float x) { return {_mm256_set1_ps(x)}; }
    __attribute__((target(TOMBELO_AVX2))) static Doubles all(double x) {
        return {_mm256_set1_pd(x)};
    }
    __attribute__((target(TOMBELO_AVX2))) static Floats frameNumbers() {
        return {_mm256_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f)};
    }
    __attribute__((target(TOMBELO_AVX2))) static Floats mul(Floats a, Floats b) {
        return {_mm256_mul_ps(a.x, b.x)};
    }
    __attribute__((target(TOMBELO_AVX2))) static Floats sub(Floats a, Floats b) {
        return {_mm256_sub_ps(a.x, b.x)};
    }
    __attribute__((target(TOMBELO_AVX2))) static Floats add(Floats a, Floats b) {
        return {_mm256_add_ps(a.x, b.x)};
    }
    __attribute__((target(TOMBELO_AVX2))) static void mix(float* l, float* r, Floats s,
                                                          Doubles panLeft, Doubles panRight) {
        const __m256d s0 = _mm256_cvtps_pd(_mm256_castps256_ps128(s.x));
        const __m256d s1 = _mm256_cvtps_pd(_mm256_extractf128_ps(s.x, 1));
        const __m256d l0 =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(l)), _mm256_mul_pd(panLeft.x, s0));
        const __m256d l1 =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(l + 4)), _mm256_mul_pd(panLeft.x, s1));
        const __m256d r0 =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(r)), _mm256_mul_pd(panRight.x, s0));
        const __m256d r1 =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(r + 4)), _mm256_mul_pd(panRight.x, s1));
        _mm_storeu_ps(l, _mm256_cvtpd_ps(l0));
        _mm_storeu_ps(l + 4, _mm256_cvtpd_ps(l1));
        _mm_storeu_ps(r, _mm256_cvtpd_ps(r0));
        _mm_storeu_ps(r + 4, _mm256_cvtpd_ps(r1));
    }
};

// GCC 12's AVX-512 headers build their "undefined" pass-through operands from themselves, which
// its flow analysis takes for uninitialised reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Sixteen frames per step: a masked load takes exactly the 48 sample bytes, one byte permute
// places each sample in the top three bytes of a 32-bit lane (the masked-off low byte is zero)
// and an arithmetic shift sign-extends it. The 64-bit steps run on two halves of eight.
struct Avx512 {
    // Wrapped, so that passing them between the body and the operations is no vector
    // argument in the calling convention of the untargeted body.
    struct Floats {
        __m512 x;
    };
    struct Doubles {
        __m512d x;
    };
    static constexpr int32_t kWidth = 16;

    struct Unpack {
        __m512i bytes;
    };
    __attribute__((target(TOMBELO_AVX512))) static Unpack unpack() {
        alignas(64) static constexpr int8_t kUnpack[64] = {
            0,  0,  1,  2,  0,  3,  4,  5,  0,  6,  7,  8,  0,  9,  10, 11, 0,  12, 13, 14, 0,  15,
            16, 17, 0,  18, 19, 20, 0,  21, 22, 23, 0,  24, 25, 26, 0,  27, 28, 29, 0,  30, 31, 32,
            0,  33, 34, 35, 0,  36, 37, 38, 0,  39, 40, 41, 0,  42, 43, 44, 0,  45, 46, 47};
        return {_mm512_load_si512(kUnpack)};
    }
    __attribute__((target(TOMBELO_AVX512))) static Floats samples(const uint8_t* p, Unpack u) {
        const __mmask64 upperBytes = 0xEEEEEEEEEEEEEEEEull;
        const __mmask64 sampleBytes = 0x0000FFFFFFFFFFFFull;
        const __m512i bytes = _mm512_maskz_loadu_epi8(sampleBytes, p);
        return {_mm512_cvtepi32_ps(
            _mm512_srai_epi32(_mm512_maskz_permutexvar_epi8(upperBytes, u.bytes, bytes), 8))};
    }
    __attribute__((target(TOMBELO_AVX512))) static Floats all(float x) {
        return {_mm512_set1_ps(x)};
    }
    __attribute__((target(TOMBELO_AVX512))) static Doubles all(double x) {
        return {_mm512_set1_pd(x)};
    }
    __attribute__((target(TOMBELO_AVX512))) static Floats frameNumbers() {
        return {_mm512_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f,
                               12.0f, 13.0f, 14.0f, 15.0f, 16.0f)};
    }
    __attribute__((target(TOMBELO_AVX512))) static Floats mul(Floats a, Floats b) {
        return {_mm512_mul_ps(a.x, b.x)};
    }
    __attribute__((target(TOMBELO_AVX512))) static Floats sub(Floats a, Floats b) {
        return {_mm512_sub_ps(a.x, b.x)};
    }
    __attribute__((target(TOMBELO_AVX512))) static Floats add(Floats a, Floats b) {
        return {_mm512_add_ps(a.x, b.x)};
    }
    __attribute__((target(TOMBELO_AVX512))) static void mix(float* l, float* r, Floats s,
                                                            Doubles panLeft, Doubles panRight) {
        const __m512d s0 = _mm512_cvtps_pd(_mm512_castps512_ps256(s.x));
        const __m512d s1 = _mm512_cvtps_pd(_mm512_extractf32x8_ps(s.x, 1));
        const __m512d l0 =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(l)), _mm512_mul_pd(panLeft.x, s0));
        const __m512d l1 =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(l + 8)), _mm512_mul_pd(panLeft.x, s1));
        const __m512d r0 =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(r)), _mm512_mul_pd(panRight.x, s0));
        const __m512d r1 =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(r + 8)), _mm512_mul_pd(panRight.x, s1));
        _mm256_storeu_ps(l, _mm512_cvtpd_ps(l0));
        _mm256_storeu_ps(l + 8, _mm512_cvtpd_ps(l1));
        _mm256_storeu_ps(r, _mm512_cvtpd_ps(r0));
        _mm256_storeu_ps(r + 8, _mm512_cvtpd_ps(r1));
    }
};

// The frames in steps of V::kWidth, the rest one at a time. Each step requests one cache line of
// the upcoming voice's samples.
template <class V, bool Releasing>
inline void mixVector(const VoiceFrames& v) {
    using Floats = typename V::Floats;
    using Doubles = typename V::Doubles;
    constexpr int32_t kWidth = V::kWidth;
    constexpr int32_t kFetchPerFrame = 64 / kWidth;
    const typename V::Unpack unpack = V::unpack();
    const Floats sampleScale = V::all(kSampleScale);
    const Floats gain = V::all(v.gain);
    const Floats gainScale = V::all(v.gainScale);
    const Floats volume = V::all(v.volume);
    const Floats envelope = V::all(v.envelope);
    const Floats decrement = V::all(v.decrement);
    const Floats step = V::all(static_cast<float>(kWidth));
    const Doubles panLeft = V::all(v.panLeft);
    const Doubles panRight = V::all(v.panRight);
    Floats index = V::frameNumbers();
    // Locals: the stores into the mix could otherwise alias v and force reloads of its fields.
    const uint8_t* const samples = v.samples;
    float* const left = v.left;
    float* const right = v.right;
    const uint8_t* const prefetch = v.prefetch;
    const int32_t prefetchBytes = v.prefetchBytes;
    const int32_t count = v.count;

    int32_t i = 0;
    for (; i + kWidth <= count; i += kWidth) {
        if (i * kFetchPerFrame < prefetchBytes) __builtin_prefetch(prefetch + i * kFetchPerFrame);
        Floats s =
            V::mul(V::samples(samples + static_cast<std::size_t>(i) * 3, unpack), sampleScale);
        s = V::mul(s, gain);
        s = V::mul(s, gainScale);
        s = V::mul(s, volume);
        if (Releasing) {
            s = V::mul(s, V::sub(envelope, V::mul(index, decrement)));
            index = V::add(index, step);
        } else {
            s = V::mul(s, envelope);
        }
        V::mix(left + i, right + i, s, panLeft, panRight);
    }
    mixTail(v, i);
}

__attribute__((target(TOMBELO_AVX2), flatten)) void mixAvx2(const VoiceFrames& v) {
    if (v.decrement == 0.0f)
        mixVector<Avx2, false>(v);
    else
        mixVector<Avx2, true>(v);
}

__attribute__((target(TOMBELO_AVX512), flatten)) void mixAvx512(const VoiceFrames& v) {
    if (v.decrement == 0.0f)
        mixVector<Avx512, false>(v);
    else
        mixVector<Avx512, true>(v);
}
#pragma GCC diagnostic pop
#endif

std::vector<MixKernelInfo> detectKernels() {
    std::vector<MixKernelInfo> kernels{{"plain", &mixPlain}};
#if TOMBELO_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", &mixAvx2});
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi"))
        kernels.push_back({"avx512", &mixAvx512});
#endif
    return kernels;
}

} // namespace

void mixPlain(const VoiceFrames& v) {
    for (int32_t i = 0; i < v.count; i += 16) {
        if (i * 4 < v.prefetchBytes) __builtin_prefetch(v.prefetch + i * 4);
        VoiceFrames part = v;
        part.count = std::min(v.count, i + 16);
        mixTail(part, i);
    }
}

const std::vector<MixKernelInfo>& availableMixKernels() {
    static const std::vector<MixKernelInfo> kernels = detectKernels();
    return kernels;
}

MixKernel bestMixKernel() {
    return availableMixKernels().back().kernel;
}

} // namespace zo
