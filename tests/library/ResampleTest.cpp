/*
 * Tests resampleChannels, which converts several planar channels of packed 24-bit samples between
 * two rates into caller-sized buffers and returns kResampleOk, kResampleOverflow or
 * kResampleFailed, plus the helpers that map a quality number to a recipe and size an output
 * block. The convert helper packs each input channel, gives each output buffer a guard byte,
 * converts all channels in one call, then unpacks only the frames delivered.
 */
#include "library/Resample.h"

#include "library/Int24.h"
#include "library/WavBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace zo;
using namespace zo::test;

namespace {

std::vector<std::uint8_t> packed(const std::vector<std::int32_t>& values) {
    const std::string s = packInt24(values);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Rounds amplitude · sin(2π · hz · i / rate) for each frame i, so sample i sits at time i / rate.
std::vector<std::int32_t> sine(std::size_t n, double amplitude, double hz, double rate) {
    std::vector<std::int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::int32_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    return v;
}

struct Result {
    int status;
    std::int32_t delivered;
    std::vector<std::vector<std::int32_t>> channels;
};

// Converts the channels with a capacity of floor(ratio * frames + 1) unless one is given.
Result convert(const std::vector<std::vector<std::int32_t>>& in, double inRate, double outRate,
               int quality = 4, std::int32_t capacity = -1) {
    const auto frames = std::int32_t(in.empty() ? 0 : in[0].size());
    // For 10000 frames from 44100 to 48000 the default is floor(10884.35 + 1) = 10885 frames.
    if (capacity < 0) capacity = std::int32_t(outRate / inRate * frames + 1);
    std::vector<std::vector<std::uint8_t>> inBytes, outBytes;
    std::vector<const std::uint8_t*> inPtrs;
    std::vector<std::uint8_t*> outPtrs;
    for (const auto& c : in)
        inBytes.push_back(packed(c));
    for (std::size_t c = 0; c < in.size(); ++c) {
        // Three bytes per frame plus one guard byte set to 0xEE, which must survive the call.
        outBytes.emplace_back(std::size_t(capacity) * 3 + 1, 0xEE);
        inPtrs.push_back(inBytes[c].data());
        outPtrs.push_back(outBytes[c].data());
    }
    // delivered starts at -7 so tests can tell when resampleChannels left it unwritten.
    Result r{0, -7, {}};
    r.status = resampleChannels(inPtrs.data(), outPtrs.data(), frames, capacity, r.delivered,
                                inRate, outRate, std::int32_t(in.size()), quality);
    for (std::size_t c = 0; c < in.size(); ++c) {
        EXPECT_EQ(outBytes[c].back(), 0xEE) << "wrote past the capacity";
        r.channels.push_back(
            unpackInt24(outBytes[c].data(), r.status == kResampleOk ? r.delivered : 0));
    }
    return r;
}

} // namespace

TEST(Resample, QualitySelectsTheRecipe) {
    // soxr's recipes: 0 quick, 1 low, 2 medium, 4 high (20-bit), 6 very high (28-bit).
    const std::pair<int, unsigned long> cases[] = {
        {1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 6}, {0, 4}, {6, 4}, {-1, 4},
    };
    // Quality 1 to 5 picks a recipe; anything else, such as 0, 6 or -1, gets the recipe of quality
    // 4.
    for (const auto& [quality, recipe] : cases)
        EXPECT_EQ(resampleRecipe(quality), recipe) << quality;
}

TEST(Resample, OutputBlockIsTheRatioOf2048PlusOne) {
    // The block is floor(2048 · out / in) + 1: 2048 · 48000 / 44100 = 2229.1 gives 2230, and equal
    // rates give 2048 + 1.
    EXPECT_EQ(resampleOutputBlockFrames(44100, 48000), 2230);
    EXPECT_EQ(resampleOutputBlockFrames(96000, 44100), 941);
    EXPECT_EQ(resampleOutputBlockFrames(48000, 48000), 2049);
    EXPECT_EQ(resampleOutputBlockFrames(22050, 96000), 8917);
}

TEST(Resample, LengthFollowsTheRatioAndFitsTheCapacity) {
    const std::pair<double, double> rates[] = {
        {44100, 48000}, {96000, 44100}, {48000, 44100}, {22050, 96000}};
    for (const auto& [from, to] : rates)
        for (const std::size_t n : {1u, 5u, 2047u, 2048u, 2049u, 10000u, 44100u}) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to) + ", " +
                         std::to_string(n));
            const Result r = convert({sine(n, 1e6, 300, from)}, from, to);
            ASSERT_EQ(r.status, kResampleOk);
            // The length stays within one frame of n · to / from and never exceeds the default
            // capacity, so that capacity is enough for these cases; for n = 1 at 96000 to 44100
            // the ideal is 0.46 frames.
            EXPECT_NEAR(r.delivered, double(n) * to / from, 1.0);
            EXPECT_LE(r.delivered, std::int32_t(double(n) * to / from + 1));
        }
}

TEST(Resample, SineStaysTheSameSineAcrossBlocks) {
    // 10000 frames span five input blocks; the output must be the same tone at the new rate,
    // with no seam at block boundaries.
    const double amplitude = 3e6;
    for (const int quality : {3, 4, 5}) {
        SCOPED_TRACE(quality);
        const Result r = convert({sine(10000, amplitude, 1000, 44100)}, 44100, 48000, quality);
        ASSERT_EQ(r.status, kResampleOk);
        const auto& out = r.channels[0];
        double worst = 0;
        // The 200 output frames at each end are left out; the interior must stay within 0.1% of
        // the amplitude, 3000, of the ideal 1000 Hz tone sampled at 48000.
        for (std::size_t i = 200; i + 200 < out.size(); ++i)
            worst = std::max(worst, std::abs(out[i] - amplitude * std::sin(2 * M_PI * 1000 *
                                                                           double(i) / 48000)));
        EXPECT_LT(worst, amplitude * 1e-3);
    }
}

TEST(Resample, ChannelsAreIndependent) {
    const auto a = sine(5000, 1e6, 440, 48000);
    const auto b = sine(5000, -2e6, 90, 48000);
    // b has a negative amplitude and another frequency; converting both together must give the
    // same length and bit-identical channels as converting each alone.
    const Result both = convert({a, b}, 48000, 44100);
    const Result onlyA = convert({a}, 48000, 44100);
    const Result onlyB = convert({b}, 48000, 44100);
    ASSERT_EQ(both.status, kResampleOk);
    EXPECT_EQ(both.delivered, onlyA.delivered);
    EXPECT_EQ(both.channels[0], onlyA.channels[0]);
    EXPECT_EQ(both.channels[1], onlyB.channels[0]);
}

TEST(Resample, EmptyInputOnlyFlushes) {
    // One channel of zero frames: the call succeeds and delivers nothing.
    const Result r = convert({{}}, 44100, 48000);
    EXPECT_EQ(r.status, kResampleOk);
    EXPECT_EQ(r.delivered, 0);
}

TEST(Resample, ValuesBeyond24BitsWrap) {
    // A square wave at 90% of full scale overshoots its edges by about 18% (Gibbs); the
    // overshoot keeps only its low three bytes, so samples of a positive half-wave near its edges
    // turn strongly negative, while its middle stays as it was.
    const std::int32_t level = 7500000;
    std::vector<std::int32_t> square(4000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 400) % 2 ? -level : level;
    const Result r = convert({square}, 44100, 48000);
    ASSERT_EQ(r.status, kResampleOk);
    int wrapped = 0;
    const double ratio = 48000.0 / 44100.0;
    for (std::size_t i = 0; i < r.channels[0].size(); ++i) {
        // Maps each output frame back to the input frame under it, to learn its half-wave and its
        // distance from an edge; near means within 20 frames of a 400-frame boundary.
        const auto in = std::size_t(double(i) / ratio);
        const bool positive = in < square.size() && square[in] > 0;
        const bool farFromEdge = in % 400 > 20 && in % 400 < 380;
        if (positive && !farFromEdge && r.channels[0][i] < -level / 2) ++wrapped;
        if (positive && farFromEdge) {
            EXPECT_GT(r.channels[0][i], level / 2) << i;
        }
    }
    EXPECT_GT(wrapped, 0);
}

TEST(Resample, OverflowStopsAndLeavesDeliveredUntouched) {
    // 5000 frames at 48000/44100 need about 5442 output frames but only 3000 fit, so the call
    // reports overflow, leaves delivered at -7, and the guard byte after 3000 frames stays intact.
    const Result r = convert({sine(5000, 1e6, 440, 44100)}, 44100, 48000, 4, 3000);
    EXPECT_EQ(r.status, kResampleOverflow);
    EXPECT_EQ(r.delivered, -7);
}

TEST(Resample, SetupThatCannotRunLeavesDeliveredUntouched) {
    const auto in = sine(100, 1e6, 440, 44100);
    struct Case {
        const char* name;
        double from, to;
        std::size_t channels;
    };
    const Case cases[] = {
        {"input-rate-0", 0, 48000, 1},         {"output-rate-0", 44100, 0, 1},
        {"negative-rate", -44100, 48000, 1},   {"nan-rate", std::nan(""), 48000, 1},
        {"infinite-rate", 44100, HUGE_VAL, 1}, {"no-channels", 44100, 48000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit capacity of 200 keeps convert from deriving one from these rates; with no
        // channels, frames is 0.
        const Result r =
            convert(std::vector<std::vector<std::int32_t>>(c.channels, in), c.from, c.to, 4, 200);
        EXPECT_EQ(r.status, kResampleFailed);
        EXPECT_EQ(r.delivered, -7);
    }
}
