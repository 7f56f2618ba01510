#include "engine/Limiter.h"

#include <cmath>

namespace zo {

namespace {

// The gain after one frame: a fast attack when the target is below it, else a slow release. A
// branch, not a select: the choice follows the signal's envelope closely enough to be
// predicted, and only the chosen update then stands between two frames.
inline float nextGain(float g, float h, float a, float r) {
    if (g > h) return g - (g - h) * a;
    return g + (h - g) * r;
}

} // namespace

Limiter::Limiter()
    : attack(static_cast<float>(std::pow(10.0, static_cast<double>(-0.3f)))),
      release(static_cast<float>(std::pow(10.0, -4.25))) {}

void Limiter::update(float limiterValue, float makeUpValue) {
    const double a = limiterValue;
    if (!limiterCached || std::fabs(cachedLimiter - a) > 1e-8) {
        limiterCached = true;
        cachedLimiter = a;
        const auto u = static_cast<float>(a < 0.9999999999 ? 1.0 - a : 1e-10);
        threshold = static_cast<float>(std::pow(10.0, 1.0 - 2.0 * u));
    }
    const double m = makeUpValue;
    if (!makeUpCached || std::fabs(cachedMakeUp - m) > 1e-8) {
        makeUpCached = true;
        cachedMakeUp = m;
        const auto w = static_cast<float>(m * 0.5 + 0.5);
        makeUp = static_cast<float>(std::pow(10.0, w * 2.0 - 1.0));
    }
}

void Limiter::process(float* left, float* right, int32_t frames) {
    const bool ramp = applied && (appliedThreshold != threshold || appliedMakeUp != makeUp);
    applied = true;
    if (ramp) {
        processRamp(left, right, frames);
        appliedThreshold = threshold;
        appliedMakeUp = makeUp;
        return;
    }
    appliedThreshold = threshold;
    appliedMakeUp = makeUp;

    // Locals, so that the stores into the buffers do not force the members to be reloaded.
    const float t = threshold;
    const float a = attack;
    const float r = release;
    const float m = makeUp;
    float g = gain;

    // The target gain of a silent frame is 1. Once the release step (1 - g) * release has become
    // too small to move g, a silent block leaves g exactly where it is; only the make-up and the
    // gain are applied (a silent frame may still have left = -right).
    const auto silentTarget = static_cast<float>(1.0 / (0.0 * t + 1.0));
    if (nextGain(g, silentTarget, a, r) == g) {
        int32_t k = 0;
        while (k < frames && std::fabs(left[k] + right[k]) == 0.0f)
            ++k;
        if (k == frames) {
            for (k = 0; k < frames; ++k) {
                left[k] = left[k] * m * g;
                right[k] = right[k] * m * g;
            }
            return;
        }
    }

    for (int32_t k = 0; k < frames; ++k) {
        const float s = std::fabs(left[k] + right[k]);
        const auto h = static_cast<float>(1.0 / (static_cast<double>(s) * t + 1.0));
        g = nextGain(g, h, a, r);
        left[k] = left[k] * m * g;
        right[k] = right[k] * m * g;
    }
    gain = g;
}

void Limiter::processRamp(float* left, float* right, int32_t frames) {
    const double t0 = appliedThreshold;
    const double m0 = appliedMakeUp;
    const double tStep = (static_cast<double>(threshold) - t0) / frames;
    const double mStep = (static_cast<double>(makeUp) - m0) / frames;
    const float a = attack;
    const float r = release;
    float g = gain;
    for (int32_t k = 0; k < frames; ++k) {
        const bool last = k == frames - 1;
        const float t = last ? threshold : static_cast<float>(t0 + tStep * (k + 1));
        const float m = last ? makeUp : static_cast<float>(m0 + mStep * (k + 1));
        const float s = std::fabs(left[k] + right[k]);
        const auto h = static_cast<float>(1.0 / (static_cast<double>(s) * t + 1.0));
        g = nextGain(g, h, a, r);
        left[k] = left[k] * m * g;
        right[k] = right[k] * m * g;
    }
    gain = g;
}

} // namespace zo
