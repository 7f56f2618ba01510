#pragma once

// The generator's only source of randomness. Every take, noise burst and humanised velocity draws
// from its own generator seeded from fixed numbers (stroke, layer, take, ...), so the output does
// not depend on the order in which things are made, on time or on addresses, and two runs write
// the same bytes. splitmix64 is used instead of the standard engines with their distributions,
// whose results the standard leaves to each library.

#include <cstdint>
#include <initializer_list>

namespace zo::demo {

class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}

    // A seed mixed from several numbers, so that neighbouring tuples give unrelated streams.
    static std::uint64_t seedOf(std::initializer_list<std::uint64_t> parts) {
        std::uint64_t seed = 0x5EED0DEC0DE5ULL;
        for (const auto part : parts)
            seed = Random(seed ^ (part + 0x9E3779B97F4A7C15ULL)).next();
        return seed;
    }

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // In [0, 1).
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    // Zero mean, unit variance, bell-shaped (sum of four uniforms): no transcendental functions.
    double bell() {
        return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772;
    }
    // In [low, high].
    int integer(int low, int high) { return low + int(next() % std::uint64_t(high - low + 1)); }

private:
    std::uint64_t state;
};

} // namespace zo::demo
