/*
 * Checks the reverb decay curve and the master limiter against fixed numbers. ReverbCurve is
 * tested as a sampled spline table, as a clamped lookup from control value to decay factor, and
 * for the exceptions that its constructor and evaluate throw. Limiter is tested for the
 * coefficients that update derives from its two controls, and for how process moves its gain on
 * loud input and on silence.
 */
#include "engine/Limiter.h"
#include "engine/ReverbCurve.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zo;

TEST(ReverbCurve, TableSamplesTheSpline) {
    const ReverbCurve curve;
    const auto& p = curve.positions();
    const auto& v = curve.values();
    // Eleven entries: nine knots at 0.0 to 0.8, then 0.9 and 1.0.
    ASSERT_EQ(p.size(), 11u);
    const float knotY[] = {0, 0.001f, 0.0025f, 0.004f, 0.005f, 0.01f, 0.02f, 0.03f, 0.04f};
    for (std::size_t j = 0; j < 9; ++j) {
        SCOPED_TRACE(j);
        EXPECT_FLOAT_EQ(p[j], static_cast<float>(j * 0.1));
        EXPECT_FLOAT_EQ(v[j], knotY[j]);
    }
    EXPECT_FLOAT_EQ(p[9], 0.9f);
    EXPECT_NEAR(v[9], -6.6508f, 1e-3f); // the spline overshoots before the jump at 0.99
    EXPECT_FLOAT_EQ(p[10], 1.0f);
    EXPECT_FLOAT_EQ(v[10], 1.0f);
}

TEST(ReverbCurve, LookupMapsControlToDecayFactor) {
    const ReverbCurve curve;
    struct Case {
        float value, factor, tolerance;
    };
    // Inputs below 0 and above 1 clamp to 0 and 1. A step just past 0.04 jumps from 0.8 to about
    // 0.987.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},      {0.001f, 0.1f, 1e-6f}, {0.002f, 0.16667f, 1e-4f},
        {0.01f, 0.5f, 1e-6f},    {0.04f, 0.8f, 1e-6f},  {0.0400001f, 0.98745f, 1e-4f},
        {0.5f, 0.99346f, 1e-4f}, {1.0f, 1.0f, 0.0f},    {-0.5f, 0.0f, 0.0f},
        {2.0f, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(curve.lookup(c.value), c.factor, c.tolerance);
    }
}

TEST(ReverbCurve, SplineErrors) {
    // Equal positions (0.5 twice) count as unordered, as do decreasing ones.
    EXPECT_THROW(ReverbCurve({{0.0f, 0.0f}, {0.5f, 1.0f}, {0.5f, 2.0f}}),
                 NonOrderedSequenceException);
    try {
        ReverbCurve({{0.0f, 0.0f}, {1.0f, 0.0f}, {0.5f, 0.0f}});
        FAIL();
    } catch (const NonOrderedSequenceException& e) {
        EXPECT_STREQ(e.what(), "Non-ordered sequence");
    }
    const ReverbCurve curve;
    // At a knot the spline returns that knot's value: 0.3 gives 0.004.
    EXPECT_FLOAT_EQ(curve.evaluate(0.3f), 0.004f);
    // Evaluate accepts only 0 to 1 and throws std::out_of_range outside that range.
    for (float x : {-0.1f, 1.1f}) {
        try {
            curve.evaluate(x);
            FAIL() << x;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "x is out of function's definition range");
        }
    }
}

TEST(Limiter, CoefficientsFollowTheirControls) {
    Limiter limiter;
    EXPECT_NEAR(limiter.attack, 0.501187f, 1e-6f);
    EXPECT_NEAR(limiter.release, 5.62341e-5f, 1e-9f);
    struct Case {
        float limiter, makeUp, threshold, gain;
    };
    // Threshold is 10^(2·limiter − 1) and make-up is 10^makeUp: 0.3 gives about 0.398, and 0.15
    // gives about 1.4125.
    const Case cases[] = {{0.0f, 0.0f, 0.1f, 1.0f},
                          {0.3f, 0.15f, 0.398107f, 1.412538f},
                          {0.5f, 0.5f, 1.0f, 3.162278f},
                          {1.0f, 1.0f, 10.0f, 10.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limiter);
        limiter.update(c.limiter, c.makeUp);
        EXPECT_NEAR(limiter.threshold, c.threshold, c.threshold * 1e-5f);
        EXPECT_NEAR(limiter.makeUp, c.gain, c.gain * 1e-5f);
    }
    // A change of 1e-8 or less is not taken.
    limiter.update(0.3f, 0.15f);
    const float t = limiter.threshold;
    // 5e-9 is below the 1e-8 step, so the threshold keeps its old value.
    limiter.update(0.3f + 5e-9f, 0.15f);
    EXPECT_EQ(limiter.threshold, t);
    limiter.update(0.31f, 0.15f);
    EXPECT_NEAR(limiter.threshold, std::pow(10.0f, 2 * 0.31f - 1), 1e-5f);
}

TEST(Limiter, SettlesOnTheTargetAndRecoversSlowly) {
    Limiter limiter;
    limiter.update(0.0f, 0.0f); // T = 0.1, M = 1
    std::vector<float> left(2000, 0.5f), right(2000, 0.5f);
    limiter.process(left.data(), right.data(), 2000);
    EXPECT_NEAR(limiter.gain, 1.0f / 1.1f, 1e-6f);
    EXPECT_NEAR(left.back(), 0.5f / 1.1f, 1e-6f);

    // Silence: the gain returns toward 1 with a time constant of about 17783 frames.
    std::vector<float> silent(17783, 0.0f), silentR(17783, 0.0f);
    // 17783 frames is about 1/release (1/5.62341e-5), so the remaining gap to 1 shrinks by a
    // factor of e.
    limiter.process(silent.data(), silentR.data(), 17783);
    const float expected = 1.0f - (1.0f - 1.0f / 1.1f) * std::exp(-1.0f);
    EXPECT_NEAR(limiter.gain, expected, 1e-3f);

    // Full make-up multiplies what passes by 10.
    Limiter loud;
    loud.update(0.0f, 1.0f);
    float l = 1e-6f, r = 1e-6f;
    // One frame far below the 0.1 threshold is only scaled by the make-up factor of 10.
    loud.process(&l, &r, 1);
    EXPECT_NEAR(l, 1e-5f, 1e-9f);
}
