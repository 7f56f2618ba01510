#pragma once

// The master stage over the stereo mix: a soft, programme-dependent gain
// rider with a fast attack and a slow release, followed by make-up gain. The
// target gain of a frame is 1 / (|L + R| × threshold + 1).

#include <cstdint>

namespace zo {

class Limiter {
public:
    // Audio thread: recomputes threshold and make-up from the normalized "Limiter" and
    // "Make Up" values when they changed by more than 1e-8.
    void update(float limiterValue, float makeUpValue);
    // Audio thread: processes the two buffers in place over `frames` frames. When threshold
    // or make-up changed since the last block processed, they move from the
    // old values to the new ones in equal steps over the block.
    void process(float* left, float* right, int32_t frames);
    // Audio thread: the next processed block takes threshold and make-up as they are,
    // without a ramp: for a block after one in which the stage did not run or
    // nothing sounded.
    void jumpToSettings() { applied = false; }

    // Audio thread, like update and process: the stage's coefficients and gain, which the output
    // stage resets and the tests read.
    float threshold = 0.0f;
    float makeUp = 1.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float gain = 1.0f;

    // Control thread.
    Limiter();

private:
    void processRamp(float* left, float* right, int32_t frames);

    // The threshold and make-up the last processed block ended with.
    float appliedThreshold = 0.0f;
    float appliedMakeUp = 1.0f;
    bool applied = false;
    double cachedLimiter = 0.0;
    double cachedMakeUp = 0.0;
    bool limiterCached = false;
    bool makeUpCached = false;
};

} // namespace zo
