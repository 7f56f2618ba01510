#pragma once

#include <atomic>

namespace zo {

// The engine's current sample rate in Hz, 0 until set. The audio thread sets
// it before every block; the kit loader reads it whenever it loads a file, so
// the value is a lock-free atomic.
class SampleRate {
public:
    // Any thread, without waiting.
    void set(float rate) { value.store(rate, std::memory_order_relaxed); }
    float get() const { return value.load(std::memory_order_relaxed); }

private:
    std::atomic<float> value{0.0f};
};

} // namespace zo
