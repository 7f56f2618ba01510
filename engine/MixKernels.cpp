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
// Every product and sum must be rounded on its own, as in the plain form. The AVX-512 target
// includes fused multiply-add, which GCC would otherwise use for a multiply followed by an add;
// the engine is compiled with -ffp-contract=off for that reason (and the tests would notice).
// The envelope term is left out of the loop while the envelope holds.

// Eight frames per step: two overlapping 16-byte loads cover the 24 sample bytes exactly (never a
// byte beyond the voice's last frame), one shuffle puts each sample into the top three bytes of
// a 32-bit lane and an arithmetic shift sign-extends it. The 64-bit pan and mix steps run on two
// halves of four.
template <bool Releasing>
__attribute__((target("avx2"))) void mixAvx2Frames(const VoiceFrames& v) {
    const __m256i unpack =
        _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7,
                         8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    const __m256 sampleScale = _mm256_set1_ps(kSampleScale);
    const __m256 gain = _mm256_set1_ps(v.gain);
    const __m256 gainScale = _mm256_set1_ps(v.gainScale);
    const __m256 volume = _mm256_set1_ps(v.volume);
    const __m256 envelope = _mm256_set1_ps(v.envelope);
    const __m256 decrement = _mm256_set1_ps(v.decrement);
    const __m256 step = _mm256_set1_ps(8.0f);
    const __m256d panLeft = _mm256_set1_pd(v.panLeft);
    const __m256d panRight = _mm256_set1_pd(v.panRight);
    __m256 index = _mm256_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
    // Locals: the stores into the mix could otherwise alias v and force reloads of its fields.
    const uint8_t* const samples = v.samples;
    float* const left = v.left;
    float* const right = v.right;
    const uint8_t* const prefetch = v.prefetch;
    const int32_t prefetchBytes = v.prefetchBytes;
    const int32_t count = v.count;

    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        if (i * 8 < prefetchBytes) __builtin_prefetch(prefetch + i * 8); // a line per step
        const uint8_t* p = samples + static_cast<std::size_t>(i) * 3;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        const __m256i x = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, unpack), 8);

        __m256 s = _mm256_mul_ps(_mm256_cvtepi32_ps(x), sampleScale);
        s = _mm256_mul_ps(s, gain);
        s = _mm256_mul_ps(s, gainScale);
        s = _mm256_mul_ps(s, volume);
        if (Releasing) {
            s = _mm256_mul_ps(s, _mm256_sub_ps(envelope, _mm256_mul_ps(index, decrement)));
            index = _mm256_add_ps(index, step);
        } else {
            s = _mm256_mul_ps(s, envelope);
        }

        const __m256d s0 = _mm256_cvtps_pd(_mm256_castps256_ps128(s));
        const __m256d s1 = _mm256_cvtps_pd(_mm256_extractf128_ps(s, 1));
        float* l = left + i;
        float* r = right + i;
        const __m256d l0 =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(l)), _mm256_mul_pd(panLeft, s0));
        const __m256d l1 =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(l + 4)), _mm256_mul_pd(panLeft, s1));
        const __m256d r0 =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(r)), _mm256_mul_pd(panRight, s0));
        const __m256d r1 =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(r + 4)), _mm256_mul_pd(panRight, s1));
        _mm_storeu_ps(l, _mm256_cvtpd_ps(l0));
        _mm_storeu_ps(l + 4, _mm256_cvtpd_ps(l1));
        _mm_storeu_ps(r, _mm256_cvtpd_ps(r0));
        _mm_storeu_ps(r + 4, _mm256_cvtpd_ps(r1));
    }
    mixTail(v, i);
}

__attribute__((target("avx2"))) void mixAvx2(const VoiceFrames& v) {
    if (v.decrement == 0.0f)
        mixAvx2Frames<false>(v);
    else
        mixAvx2Frames<true>(v);
}

// Sixteen frames per step: a masked load takes exactly the 48 sample bytes, one byte permute
// places each sample in the top three bytes of a 32-bit lane (the masked-off low byte is zero)
// and an arithmetic shift sign-extends it. The 64-bit steps run on two halves of eight.
#define TOMBELO_AVX512 "avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi"
// GCC 12's AVX-512 headers build their "undefined" pass-through operands from themselves, which
// its flow analysis takes for uninitialised reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <bool Releasing>
__attribute__((target(TOMBELO_AVX512))) void mixAvx512Frames(const VoiceFrames& v) {
    alignas(64) static constexpr int8_t kUnpack[64] = {
        0,  0,  1,  2,  0,  3,  4,  5,  0,  6,  7,  8,  0,  9,  10, 11, 0,  12, 13, 14, 0,  15,
        16, 17, 0,  18, 19, 20, 0,  21, 22, 23, 0,  24, 25, 26, 0,  27, 28, 29, 0,  30, 31, 32,
        0,  33, 34, 35, 0,  36, 37, 38, 0,  39, 40, 41, 0,  42, 43, 44, 0,  45, 46, 47};
    const __m512i unpack = _mm512_load_si512(kUnpack);
    const __mmask64 upperBytes = 0xEEEEEEEEEEEEEEEEull;
    const __mmask64 sampleBytes = 0x0000FFFFFFFFFFFFull;
    const __m512 sampleScale = _mm512_set1_ps(kSampleScale);
    const __m512 gain = _mm512_set1_ps(v.gain);
    const __m512 gainScale = _mm512_set1_ps(v.gainScale);
    const __m512 volume = _mm512_set1_ps(v.volume);
    const __m512 envelope = _mm512_set1_ps(v.envelope);
    const __m512 decrement = _mm512_set1_ps(v.decrement);
    const __m512 step = _mm512_set1_ps(16.0f);
    const __m512d panLeft = _mm512_set1_pd(v.panLeft);
    const __m512d panRight = _mm512_set1_pd(v.panRight);
    __m512 index = _mm512_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f,
                                  11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f);
    const uint8_t* const samples = v.samples;
    float* const left = v.left;
    float* const right = v.right;
    const uint8_t* const prefetch = v.prefetch;
    const int32_t prefetchBytes = v.prefetchBytes;
    const int32_t count = v.count;

    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        if (i * 4 < prefetchBytes) __builtin_prefetch(prefetch + i * 4); // a line per step
        const uint8_t* p = samples + static_cast<std::size_t>(i) * 3;
        const __m512i bytes = _mm512_maskz_loadu_epi8(sampleBytes, p);
        const __m512i x =
            _mm512_srai_epi32(_mm512_maskz_permutexvar_epi8(upperBytes, unpack, bytes), 8);

        __m512 s = _mm512_mul_ps(_mm512_cvtepi32_ps(x), sampleScale);
        s = _mm512_mul_ps(s, gain);
        s = _mm512_mul_ps(s, gainScale);
        s = _mm512_mul_ps(s, volume);
        if (Releasing) {
            s = _mm512_mul_ps(s, _mm512_sub_ps(envelope, _mm512_mul_ps(index, decrement)));
            index = _mm512_add_ps(index, step);
        } else {
            s = _mm512_mul_ps(s, envelope);
        }

        const __m512d s0 = _mm512_cvtps_pd(_mm512_castps512_ps256(s));
        const __m512d s1 = _mm512_cvtps_pd(_mm512_extractf32x8_ps(s, 1));
        float* l = left + i;
        float* r = right + i;
        const __m512d l0 =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(l)), _mm512_mul_pd(panLeft, s0));
        const __m512d l1 =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(l + 8)), _mm512_mul_pd(panLeft, s1));
        const __m512d r0 =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(r)), _mm512_mul_pd(panRight, s0));
        const __m512d r1 =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(r + 8)), _mm512_mul_pd(panRight, s1));
        _mm256_storeu_ps(l, _mm512_cvtpd_ps(l0));
        _mm256_storeu_ps(l + 8, _mm512_cvtpd_ps(l1));
        _mm256_storeu_ps(r, _mm512_cvtpd_ps(r0));
        _mm256_storeu_ps(r + 8, _mm512_cvtpd_ps(r1));
    }
    mixTail(v, i);
}

__attribute__((target(TOMBELO_AVX512))) void mixAvx512(const VoiceFrames& v) {
    if (v.decrement == 0.0f)
        mixAvx512Frames<false>(v);
    else
        mixAvx512Frames<true>(v);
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
