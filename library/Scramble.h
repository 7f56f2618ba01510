#pragma once

// The library's sample scrambling. The first sixth of every sample file's data bytes is stored
// XOR-ed with a pseudo-random byte stream seeded from the file's base name and a fixed library
// key; the rest of the data is plain. XOR is its own inverse, so the one routine scrambles (the
// demo-library generator, WavWrite) and descrambles (AudioStreamWav).
//
// Any thread, like every function here; those that take a path build its key text, a new string,
// so they are not for the audio thread. scrambledByteCount and Scrambler::apply never allocate.
//
// The key, the seed factor, the multiplier and the divisor below are part of the library's file
// format: changing any of them makes every existing sample file unreadable.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zo {

inline constexpr char kLibraryKey[] = "PelmoraAudio-tombelo-goblet-24";
static_assert(sizeof(kLibraryKey) - 1 == 30, "the library key is 30 characters");

inline constexpr std::int32_t kScrambleSeedFactor = 7919;
// The step x = multiplier * (x % divisor) is the Park-Miller minimal standard step without its
// correction term. multiplier * (divisor - 1) < 2^31 - 1, so from a non-negative x the result is
// never negative; only a negative seed (the seed sum may wrap) needs the + (2^31 - 1) fix-up.
inline constexpr std::int32_t kScrambleMultiplier = 16807;
inline constexpr std::int32_t kScrambleDivisor = 127773;
static_assert(std::int64_t(kScrambleMultiplier) * kScrambleDivisor < 2147483647);

// Key texts are held to this many characters; longer ones are cut.
inline constexpr std::size_t kScrambleKeyMaxLength = 127;

// The file's base name (after its last '\' or '/') less its last four characters (the
// extension), followed by the library key, cut to kScrambleKeyMaxLength characters.
std::string scrambleKeyText(const std::string& path);

// The generator's seed: sum of (byte value * position from 1) * kScrambleSeedFactor, wrapping
// in 32-bit signed arithmetic.
std::int32_t scrambleSeed(const std::string& keyText);

// How many leading data bytes of a file of frameCount 3-byte frames are scrambled: one sixth of
// its sample bytes, rounded down.
inline std::size_t scrambledByteCount(std::int64_t frameCount) {
    return frameCount > 0 ? std::size_t(frameCount * 3 / 6) : 0;
}

// The XOR byte stream of one file, for data that arrives in pieces.
class Scrambler {
public:
    explicit Scrambler(const std::string& path) : x(scrambleSeed(scrambleKeyText(path))) {}
    // XORs the next count bytes of the stream into bytes[0..count).
    void apply(std::uint8_t* bytes, std::size_t count);

private:
    std::int32_t x;
};

// XORs bytes[0..count) with the stream for the file at path; applying it twice restores them.
inline void scramble(std::uint8_t* bytes, std::size_t count, const std::string& path) {
    Scrambler(path).apply(bytes, count);
}

} // namespace zo
