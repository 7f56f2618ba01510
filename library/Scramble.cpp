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

void Scrambler::apply(std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        x = kScrambleMultiplier * (x % kScrambleDivisor);
        if (x < 0) x += 2147483647;
        bytes[i] ^= std::uint8_t(x % 256);
    }
}

} // namespace zo
