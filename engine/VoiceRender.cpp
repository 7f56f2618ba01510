#include "engine/VoiceRender.h"

#include "library/Int24.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define TOMBELO_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace zo {

namespace {

constexpr float kHalfPi = 1.5707964f;
// x times the rounded reciprocal gives exactly x / 8388607 for every 24-bit x (the tests check
// all of them), and a multiplication costs a fraction of a division.
constexpr float kSampleScale = 1.0f / 8388607.0f; // = 2^-23 + 2^-46 exactly

inline float sampleValue(const uint8_t* p, const VoiceFrames& v, float envelope) {
    const auto x = static_cast<float>(readInt24(p));
    return x * kSampleScale * v.gain * v.gainScale * v.volume * envelope;
}

// The mix adds in 64 bits and keeps 32: l = float(double(l) + panLeft * double(s)).
inline void addPanned(const VoiceFrames& v, int32_t i, float s) {
    v.left[i] += v.panLeft * s;
    v.right[i] += v.panRight * s;
}

// Frames from `first` on, one at a time: the plain kernel, and the vector kernels' last frames.
void mixTail(const VoiceFrames& v, int32_t first) {
    for (int32_t i = first; i < v.count; ++i) {
        const float envelope = v.envelope - static_cast<float>(i + 1) * v.decrement;
        addPanned(v, i, sampleValue(v.samples + static_cast<std::size_t>(i) * 3, v, envelope));
    }
}

void mixPlain(const VoiceFrames& v) {
    for (int32_t i = 0; i < v.count; i += 16) {
        if (i * 4 < v.prefetchBytes) __builtin_prefetch(v.prefetch + i * 4);
        VoiceFrames part = v;
        part.count = std::min(v.count, i + 16);
        mixTail(part, i);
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

// How many of the next `count` frames of a release from `envelope` by `step` per frame take the
// same exact amount (decrement) off the envelope; 0 when already the next one does not.
// While the envelope and the exact difference stay in one binade [low, 2 low), with grid ulp,
// envelope - step rounds to envelope - round(step / ulp) * ulp; the differences must stay at
// least one ulp above low so that none of them rounds onto the finer grid below. A step that
// lies exactly halfway between two multiples of ulp rounds by the parity of the envelope and is
// left to the frame-by-frame loop.
int32_t exactRun(float envelope, float step, int32_t count, float& decrement) {
    uint32_t bits = 0;
    std::memcpy(&bits, &envelope, sizeof bits);
    const uint32_t exponent = (bits >> 23) & 0xFF;
    // Positive, finite, and far from the subnormal range, whose grid is different.
    if ((bits >> 31) != 0 || exponent < 27 || exponent == 0xFF || !(step > 0.0f)) return 0;
    const uint32_t lowBits = bits & 0x7F800000u; // the power of two at the bottom of the binade
    float lowFloat = 0.0f;
    std::memcpy(&lowFloat, &lowBits, sizeof lowFloat);
    const double low = lowFloat;
    const double ulp = low / 8388608.0;
    const double units = static_cast<double>(step) / ulp; // exact: ulp is a power of two
    if (units - std::floor(units) == 0.5) return 0;
    const double d = std::floor(units + 0.5) * ulp;
    const double e = envelope;
    const double floor = low + ulp;
    if (!(e - d >= floor)) return 0;
    decrement = static_cast<float>(d); // exact: fewer than 24 significant bits
    if (d == 0.0) return count;        // the step rounds away: the envelope holds
    // The largest run, from an estimate that the division may have put one off.
    int64_t run = static_cast<int64_t>(std::min((e - floor) / d, static_cast<double>(count)));
    while (run > 1 && e - static_cast<double>(run) * d < floor)
        --run;
    while (run < count && e - static_cast<double>(run + 1) * d >= floor)
        ++run;
    return static_cast<int32_t>(run);
}

// Frame by frame, as the envelope is defined: for the frames where a release changes binade or
// reaches zero, and for envelopes that are zero or not finite. Returns false when the voice
// ended (its envelope was zero at the start of a frame).
bool renderStepwise(Voice& voice, const VoiceFrames& v) {
    float envelope = voice.envelope;
    const float step = voice.releaseStep;
    bool playing = true;
    for (int32_t i = 0; i < v.count; ++i) {
        if (envelope <= 0.0f) {
            envelope = 0.0f;
            voice.remaining = 0;
            playing = false;
            break;
        }
        if (step > envelope)
            envelope = 0.0f;
        else
            envelope -= step;
        addPanned(v, i, sampleValue(v.samples + static_cast<std::size_t>(i) * 3, v, envelope));
    }
    voice.envelope = envelope;
    return playing;
}

// A released voice: runs of frames with one exact envelope step go to the kernel, the frames
// between runs one at a time. Returns false when the voice ended.
bool renderRelease(Voice& voice, VoiceFrames v, MixKernel kernel) {
    while (v.count > 0) {
        float decrement = 0.0f;
        int32_t done = exactRun(voice.envelope, voice.releaseStep, v.count, decrement);
        if (done > 0) {
            VoiceFrames run = v;
            run.count = done;
            run.envelope = voice.envelope;
            run.decrement = decrement;
            kernel(run);
            voice.envelope -= static_cast<float>(done) * decrement; // exact, as in the run
        } else {
            VoiceFrames frame = v;
            frame.count = done = 1;
            if (!renderStepwise(voice, frame)) return false;
        }
        v.samples += static_cast<std::size_t>(done) * 3;
        v.left += done;
        v.right += done;
        v.count -= done;
    }
    return true;
}

// Frames of one envelope state: held (one constant envelope for the kernel) or released.
// Returns false when the voice ended.
bool renderFrames(Voice& voice, const VoiceFrames& v, MixKernel kernel) {
    if (voice.releaseStep == 0.0f && voice.envelope > 0.0f) {
        VoiceFrames held = v;
        held.envelope = voice.envelope; // envelope - 0 at every frame
        kernel(held);
        return true;
    }
    return renderRelease(voice, v, kernel);
}

} // namespace

const std::vector<MixKernelInfo>& availableMixKernels() {
    static const std::vector<MixKernelInfo> kernels = detectKernels();
    return kernels;
}

MixKernel bestMixKernel() {
    return availableMixKernels().back().kernel;
}

PanLaw::Factors PanLaw::factors(float pan) {
    uint32_t key = 0;
    std::memcpy(&key, &pan, sizeof key);
    for (int i = 0; i < used; ++i)
        if (slots[i].key == key) return slots[i].value;
    Slot& slot = slots[used < kSlots ? used++ : next];
    if (used == kSlots) next = (next + 1) % kSlots;
    slot.key = key;
    slot.value.left = std::sin(static_cast<double>((1.0f - pan) * kHalfPi));
    slot.value.right = std::sin(static_cast<double>(pan * kHalfPi));
    return slot.value;
}

SampleSpan upcomingSamples(const Voice& voice, int32_t frames) {
    SampleSpan span;
    if (voice.data == nullptr || voice.delay >= frames) return span;
    const int32_t count = std::min(voice.remaining, frames - voice.delay);
    if (count <= 0) return span;
    span.first = voice.data + static_cast<std::size_t>(voice.length - voice.remaining) * 3;
    span.bytes = count * 3;
    return span;
}

void prefetchSamples(const SampleSpan& span) {
    for (int32_t offset = 0; offset < span.bytes; offset += 64)
        __builtin_prefetch(span.first + offset);
}

void applyGainRamp(float* samples, int32_t frames, float from, float to) {
    const double start = from;
    const double step = (static_cast<double>(to) - start) / frames;
    for (int32_t i = 0; i < frames - 1; ++i)
        samples[i] *= static_cast<float>(start + step * (i + 1));
    if (frames > 0) samples[frames - 1] *= to;
}

void renderVoice(Voice& voice, const VoiceBlock& block, PanLaw& panLaw, MixKernel kernel,
                 const SampleSpan& upcoming) {
    int32_t first = 0;
    int32_t covered = block.frames;
    if (voice.delay > 0) {
        if (voice.delay >= block.frames) {
            voice.delay -= block.frames;
            return;
        }
        first = voice.delay;
        covered = block.frames - voice.delay;
        voice.delay = 0;
    }
    const bool starting = voice.remaining == voice.length; // no frame of it has played yet
    voice.position = voice.length - voice.remaining;
    const int32_t count = std::min(voice.remaining, covered);
    voice.remaining -= count;
    if (voice.data == nullptr) {
        voice.remaining = 0;
        return;
    }
    if (count <= 0) return;

    const PanLaw::Factors pan = panLaw.factors(voice.pan);
    VoiceFrames v;
    v.samples = voice.data + static_cast<std::size_t>(voice.position) * 3;
    v.left = block.left + first;
    v.right = block.right + first;
    v.count = count;
    v.gain = static_cast<float>(voice.gain);
    v.gainScale = block.gainScale;
    v.volume = block.volume;
    v.panLeft = pan.left;
    v.panRight = pan.right;
    v.prefetch = upcoming.first;
    v.prefetchBytes = upcoming.bytes;

    // The release state holds for the whole block, so a released voice takes no decay step and
    // renders in one piece; a held room voice renders in pieces between its decay steps.
    const bool decays = block.noteReleaseStep > voice.releaseStep && voice.reverbChannel;
    if (!decays) {
        renderFrames(voice, v, kernel);
        return;
    }
    // Frame i of the voice's part (block frame first + i) is a decay step when its running
    // frame count is a multiple of kDecayPeriod, and so is the voice's first frame.
    auto nextStep = [&](int32_t i) {
        return i + kDecayPeriod - (block.decayPhase + first + i) % kDecayPeriod;
    };
    const int32_t phase = (block.decayPhase + first) % kDecayPeriod;
    int32_t step = starting || phase == 0 ? 0 : kDecayPeriod - phase;
    for (int32_t done = 0; done < count;) {
        if (done == step) {
            voice.envelope *= block.decay;
            step = nextStep(done);
        }
        const int32_t end = std::min(count, step);
        VoiceFrames part = v;
        part.samples += static_cast<std::size_t>(done) * 3;
        part.left += done;
        part.right += done;
        part.count = end - done;
        // The other voice's samples keep arriving over the pieces.
        const int32_t fetched = std::min(v.prefetchBytes, done * 3);
        part.prefetch = v.prefetch != nullptr ? v.prefetch + fetched : nullptr;
        part.prefetchBytes = v.prefetchBytes - fetched;
        if (!renderFrames(voice, part, kernel)) return;
        done = end;
    }
}

} // namespace zo
