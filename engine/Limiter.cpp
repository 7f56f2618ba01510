#include "engine/Limiter.h"

#include <cmath>

namespace zo {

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
    float g = gain;
    for (int32_t k = 0; k < frames; ++k) {
        const float s = std::fabs(left[k] + right[k]);
        const auto h = static_cast<float>(1.0 / (static_cast<double>(s) * threshold + 1.0));
        if (g > h)
            g = g - (g - h) * attack;
        else
            g = g + (h - g) * release;
        left[k] = left[k] * makeUp * g;
        right[k] = right[k] * makeUp * g;
    }
    gain = g;
}

} // namespace zo
