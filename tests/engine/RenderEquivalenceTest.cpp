// The engine renders voices through fast paths (vector kernels, a closed form of the release,
// remembered pan factors, a multiplication in place of the division), and its limiter skips
// settled silence. Whatever the path, the output must come out bit for bit as the plain
// frame-by-frame forms below produce it; every mix kernel this machine can run is held to it,
// and to the library's reference kernel mixPlain.

#include "engine/Limiter.h"
#include "engine/MixKernels.h"
#include "engine/VoiceRender.h"
#include "library/Int24.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace zo;

namespace {

// The rendering in its straightforward form: everything per frame of the block, in the order and
// widths the engine's output is defined by, each frame mixed by the library's reference kernel
// (which the first test holds to the division by 8388607). Returns the last frame the voice takes
// up, as renderVoice does.
int32_t renderPlain(Voice& voice, const VoiceBlock& block) {
    // A waiting release begins at its frame of this block, or later.
    int32_t releaseFrame = -1;
    if (voice.nextReleaseStep != 0.0f) {
        if (voice.releaseAt >= block.frames)
            voice.releaseAt -= block.frames;
        else
            releaseFrame = std::max(voice.releaseAt, 0);
    }
    const double panLeft = std::sin(static_cast<double>((1.0f - voice.pan) * 1.5707964f));
    const double panRight = std::sin(static_cast<double>(voice.pan * 1.5707964f));
    const auto gain = static_cast<float>(voice.gain);
    int32_t taken = -1;
    for (int32_t i = 0; i < block.frames; ++i) {
        if (i == releaseFrame) {
            voice.releaseStep = std::max(voice.releaseStep, voice.nextReleaseStep);
            voice.nextReleaseStep = 0.0f;
            voice.releaseAt = 0;
        }
        if (voice.delay > 0) {
            --voice.delay;
            continue;
        }
        if (voice.remaining == 0) continue;
        taken = i;
        if (voice.data == nullptr) {
            voice.remaining = 0;
            continue;
        }
        // A decay step at the voice's first frame and wherever the decay clock, at decayPhase on
        // that frame, is a multiple of the period.
        const int32_t position = voice.length - voice.remaining;
        const bool decays = block.noteReleaseStep > voice.releaseStep && voice.reverbChannel;
        if (decays && (position == 0 || (voice.decayPhase + position) % kDecayPeriod == 0))
            voice.envelope *= block.decay;
        if (voice.envelope <= 0.0f) {
            voice.envelope = 0.0f;
            voice.remaining = 0;
            continue;
        }
        --voice.remaining;
        if (voice.releaseStep > voice.envelope)
            voice.envelope = 0.0f;
        else
            voice.envelope -= voice.releaseStep;
        VoiceFrames frame;
        frame.samples = voice.data + static_cast<std::size_t>(position) * 3;
        frame.left = block.left + i;
        frame.right = block.right + i;
        frame.count = 1;
        frame.gain = gain;
        frame.gainScale = block.gainScale;
        frame.volume = block.volume;
        frame.envelope = voice.envelope; // decrement 0: this envelope exactly
        frame.panLeft = panLeft;
        frame.panRight = panRight;
        mixPlain(frame);
    }
    return taken >= 0 && voice.remaining > 0 ? block.frames : taken;
}

uint32_t bitsOf(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// First frame whose bits differ, or -1.
int firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (bitsOf(a[i]) != bitsOf(b[i])) return static_cast<int>(i);
    return -1;
}

void expectSameVoice(const Voice& expected, const Voice& actual) {
    EXPECT_EQ(expected.delay, actual.delay);
    EXPECT_EQ(expected.remaining, actual.remaining);
    EXPECT_EQ(bitsOf(expected.envelope), bitsOf(actual.envelope))
        << expected.envelope << " vs " << actual.envelope;
    if (actual.remaining == 0) return; // an ended voice's release no longer matters
    EXPECT_EQ(bitsOf(expected.releaseStep), bitsOf(actual.releaseStep));
    EXPECT_EQ(bitsOf(expected.nextReleaseStep), bitsOf(actual.nextReleaseStep));
    EXPECT_EQ(expected.releaseAt, actual.releaseAt);
}

class Random {
public:
    explicit Random(uint32_t seed) : engine(seed) {}
    int32_t between(int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(engine);
    }
    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(engine); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine); }
    template <class T>
    T pick(const std::vector<T>& values) {
        return values[static_cast<std::size_t>(
            between(0, static_cast<int32_t>(values.size()) - 1))];
    }

private:
    std::mt19937 engine;
};

// Envelopes the fast paths must get right: the start of a note, arbitrary levels, the edges of
// binades (where the release's step changes), levels a few steps from zero, and zero.
float randomEnvelope(Random& random) {
    switch (random.between(0, 5)) {
    case 0:
        return 1.0f;
    case 1:
        return random.unit();
    case 2: {
        const float edge = std::ldexp(1.0f, -random.between(0, 12));
        const int ulps = random.between(-3000, 3000);
        return std::nextafter(edge, ulps < 0 ? 0.0f : 2.0f) + float(ulps) * edge * 1.2e-7f;
    }
    case 3:
        return float(random.between(1, 40)) * 8.3e-6f;
    case 4:
        return 0.0f;
    default:
        return std::ldexp(random.unit(), -random.between(0, 30));
    }
}

float randomReleaseStep(Random& random, float envelope, float rate) {
    switch (random.between(0, 7)) {
    case 0:
    case 1:
        return 0.0f; // not released
    case 2:
        return 1.0f / (rate * 2.5f); // a repeated note
    case 3:
        return 1.0f / (rate / 7.5f); // the hi-hat choke
    case 4:
        return 1.0f / (rate / 20.0f); // the sustain release
    case 5: {                         // exactly halfway between two grid steps
        int exponent = 0;
        std::frexp(envelope > 0.0f ? envelope : 1.0f, &exponent);
        const float ulp = std::ldexp(1.0f, exponent - 24);
        return (float(random.between(0, 300)) + 0.5f) * ulp;
    }
    case 6:
        return random.unit() * 1e-3f;
    default:
        return random.unit(); // larger than many envelopes: they drop to zero at once
    }
}

// A release that reaches a power of two exactly after `frames` frames: where the grid of the
// envelope halves and a step may round onto the finer grid.
void landOnBinadeEdge(Random& random, Voice& voice, float rate, int32_t frames) {
    voice.releaseStep = random.pick(
        std::vector<float>{1.0f / (rate * 2.5f), 1.0f / (rate / 7.5f), 1.0f / (rate / 20.0f)});
    const double low = std::ldexp(1.0, -random.between(0, 6));
    const double ulp = low / 8388608.0;
    const double step = std::floor(double(voice.releaseStep) / ulp + 0.5) * ulp;
    const double envelope = low + frames * step;
    if (step > 0.0 && envelope < 2.0 * low) voice.envelope = static_cast<float>(envelope);
}

// The limiter in its straightforward form.
void limitPlain(Limiter& limiter, float* left, float* right, int32_t frames) {
    float g = limiter.gain;
    for (int32_t k = 0; k < frames; ++k) {
        const float s = std::fabs(left[k] + right[k]);
        const auto h = static_cast<float>(1.0 / (static_cast<double>(s) * limiter.threshold + 1.0));
        if (g > h)
            g = g - (g - h) * limiter.attack;
        else
            g = g + (h - g) * limiter.release;
        left[k] = left[k] * limiter.makeUp * g;
        right[k] = right[k] * limiter.makeUp * g;
    }
    limiter.gain = g;
}

} // namespace

// Every 24-bit value through every kernel with unit gains and a unit pan factor: the mix then
// holds the sample's scaled value itself, which must be x / 8388607 rounded to a float.
TEST(VoiceRendering, EverySampleValueScalesLikeTheDivision) {
    constexpr int32_t kChunk = 1 << 16;
    std::vector<uint8_t> samples(static_cast<std::size_t>(kChunk) * 3);
    std::vector<float> left(kChunk), right(kChunk);
    for (const MixKernelInfo& info : availableMixKernels()) {
        SCOPED_TRACE(info.name);
        int failures = 0;
        for (int32_t base = kInt24Min; base <= kInt24Max && failures == 0; base += kChunk) {
            for (int32_t i = 0; i < kChunk; ++i)
                writeInt24(&samples[static_cast<std::size_t>(i) * 3], base + i);
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            VoiceFrames v;
            v.samples = samples.data();
            v.left = left.data();
            v.right = right.data();
            v.count = kChunk;
            v.gain = v.gainScale = v.volume = v.envelope = 1.0f;
            v.panLeft = 1.0;
            info.kernel(v);
            for (int32_t i = 0; i < kChunk && failures < 5; ++i) {
                const float expected = static_cast<float>(base + i) / 8388607.0f;
                if (bitsOf(left[static_cast<std::size_t>(i)]) != bitsOf(expected)) {
                    ADD_FAILURE() << "sample " << base + i << ": " << left[std::size_t(i)]
                                  << " instead of " << expected;
                    ++failures;
                }
            }
        }
    }
}

// Every kernel against the reference on its own: frame counts around the vector widths, held
// and falling envelopes, into a mix that already holds sound.
TEST(VoiceRendering, EveryKernelMatchesThePlainKernel) {
    std::vector<uint8_t> samples(300 * 3);
    Random random(11);
    for (auto& byte : samples)
        byte = static_cast<uint8_t>(random.between(0, 255));
    for (const MixKernelInfo& info : availableMixKernels()) {
        SCOPED_TRACE(info.name);
        for (int trial = 0; trial < 400; ++trial) {
            VoiceFrames v;
            v.count = trial < 100 ? trial : random.between(0, 290);
            v.samples = samples.data() + random.between(0, 300 - v.count - 1) * 3;
            v.gain = float(random.between(0, 127));
            v.gainScale = static_cast<float>(1.0 / 127.0);
            v.volume = random.unit();
            v.envelope = random.unit();
            v.decrement = random.chance(0.5) ? 0.0f : v.envelope / float(v.count + 1);
            v.panLeft = std::sin(double(random.unit()));
            v.panRight = std::sin(double(random.unit()));
            std::vector<float> left(static_cast<std::size_t>(v.count));
            std::vector<float> right(left.size());
            for (std::size_t i = 0; i < left.size(); ++i) {
                left[i] = random.unit() - 0.5f;
                right[i] = random.unit() - 0.5f;
            }
            std::vector<float> plainLeft = left, plainRight = right;
            v.left = plainLeft.data();
            v.right = plainRight.data();
            mixPlain(v);
            v.left = left.data();
            v.right = right.data();
            info.kernel(v);
            SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(v.count) +
                         " frames");
            ASSERT_EQ(firstDifference(plainLeft, left), -1);
            ASSERT_EQ(firstDifference(plainRight, right), -1);
        }
    }
}

// Random voices, played over many consecutive blocks so that releases cross binades and end,
// against the plain rendering: same mix bits, same voice state after every block.
TEST(VoiceRendering, MatchesThePlainRenderingOverRandomVoicesAndBlocks) {
    ASSERT_FALSE(availableMixKernels().empty());
    std::vector<uint8_t> data(200000 * 3);
    Random fill(7);
    for (auto& byte : data)
        byte = static_cast<uint8_t>(fill.between(0, 255));
    // Full-scale values too, both signs.
    for (std::size_t i = 0; i < 64; ++i)
        writeInt24(&data[i * 3 * 97], i % 2 ? kInt24Max : kInt24Min);

    const std::vector<float> pans{0.0f, 0.2f, 0.5f, 0.8f, 1.0f, 0.35f, 0.65f, 0.1f, 0.9f, 0.45f};
    const std::vector<int32_t> blockSizes{1,  2,   7,   8,   9,   15,  16,  17,   31,
                                          64, 100, 128, 333, 511, 512, 513, 1024, 2048};
    for (const MixKernelInfo& info : availableMixKernels()) {
        SCOPED_TRACE(info.name);
        Random random(2024);
        PanLaw panLaw;
        for (int trial = 0; trial < 1500 && !testing::Test::HasFailure(); ++trial) {
            const float rate = random.pick(std::vector<float>{44100.0f, 48000.0f, 96000.0f});
            Voice voice;
            voice.note = random.between(0, 127);
            voice.gain = random.chance(0.8) ? random.between(0, 127) : random.between(0, 16129);
            voice.length = random.between(0, 60000);
            voice.remaining = random.chance(0.3) ? voice.length : random.between(0, voice.length);
            voice.delay = random.chance(0.3) ? random.between(0, 1500) : 0;
            voice.pan = random.chance(0.8) ? random.pick(pans) : random.unit();
            voice.envelope = randomEnvelope(random);
            voice.releaseStep = randomReleaseStep(random, voice.envelope, rate);
            voice.reverbChannel = random.chance(0.4) ? 1 : 0;
            voice.decayPhase = random.chance(0.3) ? 0 : random.between(0, kDecayPeriod - 1);
            voice.state = voice.releaseStep > 0.0f ? VoiceState::kReleased : VoiceState::kPlaying;
            // A release that waits for its frame, in this block or a later one; mostly of a
            // playing voice, sometimes (a steal) of one already fading.
            if (random.chance(voice.state == VoiceState::kPlaying ? 0.4 : 0.1)) {
                voice.nextReleaseStep = randomReleaseStep(random, voice.envelope, rate);
                if (voice.nextReleaseStep == 0.0f) voice.nextReleaseStep = 1.0f / (rate / 7.5f);
                voice.releaseAt =
                    random.chance(0.7) ? random.between(0, 700) : random.between(0, 5000);
                voice.state = VoiceState::kReleased;
            }
            const std::size_t start = static_cast<std::size_t>(
                random.between(0, static_cast<int32_t>(data.size() / 3) - voice.length));
            voice.data = random.chance(0.02) ? nullptr : data.data() + start * 3;

            VoiceBlock block;
            block.frames = random.chance(0.7) ? random.pick(blockSizes) : random.between(1, 2048);
            block.volume = random.chance(0.5) ? 0.75f : random.unit();
            block.decay =
                random.pick(std::vector<float>{1.0f, 0.0f, 0.98745f, 0.5f, random.unit()});
            block.gainScale = static_cast<float>(1.0 / 127.0);
            block.noteReleaseStep = 1.0f / (rate * 2.5f);
            if (random.chance(0.15)) {
                // Often exactly at the end of the first block, where one more step would cross.
                const int32_t first = std::min(voice.remaining, block.frames - voice.delay);
                landOnBinadeEdge(random, voice, rate,
                                 first > 0 && random.chance(0.5) ? first : random.between(1, 700));
            }

            std::vector<float> left(static_cast<std::size_t>(block.frames));
            std::vector<float> right(left.size());
            for (std::size_t i = 0; i < left.size(); ++i) {
                left[i] = random.chance(0.2) ? 0.0f : (random.unit() - 0.5f) * 2.0f;
                right[i] = random.chance(0.2) ? 0.0f : (random.unit() - 0.5f) * 0.01f;
            }
            Voice expected = voice;
            const int blocks = random.between(1, 60);
            for (int b = 0; b < blocks && expected.remaining > 0; ++b) {
                std::vector<float> expectedLeft = left, expectedRight = right;
                block.left = expectedLeft.data();
                block.right = expectedRight.data();
                const int32_t expectedTaken = renderPlain(expected, block);
                block.left = left.data();
                block.right = right.data();
                // Another voice's samples, fetched meanwhile: must change nothing.
                SampleSpan upcoming;
                if (random.chance(0.5)) {
                    upcoming.first = data.data() + random.between(0, 1000) * 3;
                    upcoming.bytes = random.between(0, 6000);
                }
                const int32_t taken = renderVoice(voice, block, panLaw, info.kernel, upcoming);

                SCOPED_TRACE("trial " + std::to_string(trial) + ", block " + std::to_string(b));
                expectSameVoice(expected, voice);
                EXPECT_EQ(expectedTaken, taken);
                const int l = firstDifference(expectedLeft, left);
                const int r = firstDifference(expectedRight, right);
                ASSERT_EQ(l, -1) << "left frame " << l << ": " << left[std::size_t(l)]
                                 << " instead of " << expectedLeft[std::size_t(l)];
                ASSERT_EQ(r, -1) << "right frame " << r << ": " << right[std::size_t(r)]
                                 << " instead of " << expectedRight[std::size_t(r)];
            }
        }
    }
}

// Loud passages, long silences (long enough for the gain to settle), silences whose channels
// cancel (left = -right), at several settings: same buffers and gain as the plain limiter.
TEST(LimiterStage, MatchesThePlainLimiterThroughSoundAndSilence) {
    Random random(99);
    for (const auto& [amount, makeUp] : {std::pair{0.3f, 0.15f}, {0.0f, 1.0f}, {1.0f, 0.0f}}) {
        Limiter fast, plain;
        fast.update(amount, makeUp);
        plain.update(amount, makeUp);
        for (int block = 0; block < 3000; ++block) {
            const int32_t frames = random.chance(0.8) ? 512 : random.between(1, 700);
            const int phase = (block / 400) % 4; // sound, silence, cancelling, silence
            std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (phase == 0) {
                    left[i] = (random.unit() - 0.5f) * 3.0f;
                    right[i] = (random.unit() - 0.5f) * 3.0f;
                } else if (phase == 2 && random.chance(0.5)) {
                    left[i] = random.unit() - 0.5f;
                    right[i] = -left[i];
                }
            }
            std::vector<float> plainLeft = left, plainRight = right;
            fast.process(left.data(), right.data(), frames);
            limitPlain(plain, plainLeft.data(), plainRight.data(), frames);
            ASSERT_EQ(bitsOf(fast.gain), bitsOf(plain.gain)) << "block " << block;
            ASSERT_EQ(firstDifference(plainLeft, left), -1) << "block " << block;
            ASSERT_EQ(firstDifference(plainRight, right), -1) << "block " << block;
        }
    }
}
