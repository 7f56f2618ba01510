#include "library/Scramble.h"

namespace zo {

std::string scrambleKeyText(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    base.resize(base.size() > 4 ? base.size() - 4 : 0);
    std::string key = base + kLibraryKey;
    if (key.size() > kScrambleKeyMaxLength) key.resize(kScrambleKeyMaxLength);
    return key;
}

std::int32_t scrambleSeed(const std::string& keyText) {
    // Unsigned arithmetic wraps modulo 2^32 exactly as the format's 32-bit signed sum does, but
    // without signed overflow; the final conversion back to signed is two's complement.
    std::uint32_t sum = 0;
    std::uint32_t position = 1;
    for (const char c : keyText)
        sum += std::uint32_t(static_cast<unsigned char>(c)) * position++;
    return static_cast<std::int32_t>(sum * std::uint32_t(kScrambleSeedFactor));
}

namespace {

// From any non-negative state the step yields multiplier * k with 0 <= k < divisor, and from
// such a state the next one is multiplier * k' with k' = multiplier * k mod divisor: a plain
// linear congruential generator in k, which can be jumped ahead. The stream is then produced in
// kLanes interleaved lanes, each jumping kLanes steps at a time, so that the lanes' multiply and
// modulo chains overlap instead of waiting on each other.
constexpr int kLanes = 8;

constexpr std::uint64_t jumpMultiplier() {
    std::uint64_t m = 1;
    for (int i = 0; i < kLanes; ++i)
        m = m * kScrambleMultiplier % kScrambleDivisor;
    return m;
}

bool onCycle(std::int32_t x) {
    return x >= 0 && x % kScrambleMultiplier == 0 && x / kScrambleMultiplier < kScrambleDivisor;
}

} // namespace

void Scrambler::apply(std::uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    auto step = [&] {
        x = kScrambleMultiplier * (x % kScrambleDivisor);
        if (x < 0) x += 2147483647;
        bytes[i++] ^= std::uint8_t(x % 256);
    };
    while (i < count && !onCycle(x)) // at most two steps from any seed
        step();

    if (count - i >= kLanes) {
        constexpr std::uint64_t a = kScrambleMultiplier;
        constexpr std::uint64_t q = kScrambleDivisor;
        constexpr std::uint64_t jump = jumpMultiplier();
        std::uint64_t k[kLanes];
        std::uint64_t current = static_cast<std::uint64_t>(x) / a;
        for (auto& lane : k) {
            current = a * current % q;
            lane = current;
        }
        std::uint64_t last = current;
        for (; count - i >= kLanes; i += kLanes) {
            for (int j = 0; j < kLanes; ++j)
                bytes[i + j] ^= std::uint8_t(a * k[j]); // the state's low byte
            last = k[kLanes - 1];
            for (auto& lane : k)
                lane = jump * lane % q;
        }
        x = static_cast<std::int32_t>(a * last);
    }
    while (i < count)
        step();
}

} // namespace zo
