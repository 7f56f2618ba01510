#pragma once

// The master stage over the stereo mix: a soft, programme-dependent gain
// rider with a fast attack and a slow release, followed by make-up gain. The
// target gain of a frame is 1 / (|L + R| × threshold + 1).

#include <cstdint>

namespace zo {

class Limiter {
public:
    // Recomputes threshold and make-up from the normalized "Limiter" and
    // "Make Up" values when they changed by more than 1e-8.
    void update(float limiterValue, float makeUpValue);
    // Processes the two buffers in place over `frames` frames.
    void process(float* left, float* right, int32_t frames);

    float threshold = 0.0f;
    float makeUp = 1.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float gain = 1.0f;

    Limiter();

private:
    double cachedLimiter = 0.0;
    double cachedMakeUp = 0.0;
    bool limiterCached = false;
    bool makeUpCached = false;
};

} // namespace zo
