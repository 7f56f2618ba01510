#include "library/Scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace zo;

namespace {

// The format's seed, computed independently: 64-bit sum, then reduced to 32-bit two's complement.
std::int32_t referenceSeed(const std::string& key) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        sum += std::int64_t(static_cast<unsigned char>(key[i])) * std::int64_t(i + 1);
    const std::int64_t wrapped = (sum * kScrambleSeedFactor) & 0xFFFFFFFFll;
    return std::int32_t(wrapped >= 0x80000000ll ? wrapped - 0x100000000ll : wrapped);
}

std::vector<std::uint8_t> stream(const std::string& path, std::size_t n) {
    std::vector<std::uint8_t> bytes(n, 0);
    scramble(bytes.data(), n, path);
    return bytes;
}

} // namespace

TEST(Scramble, LibraryKeyIsThirtyPrintableCharacters) {
    const std::string key = kLibraryKey;
    ASSERT_EQ(key.size(), 30u);
    for (const char c : key)
        EXPECT_TRUE(c >= 32 && c <= 126) << int(c);
}

TEST(Scramble, KeyTextIsTheBaseNameLessFourCharactersPlusTheLibraryKey) {
    const std::string key = kLibraryKey;
    struct Case {
        std::string path;
        std::string base;
    };
    const Case cases[] = {
        {"C:\\data\\samples-db/kit\\dum-01.wav", "dum-01"},
        {"/data/samples-db/kit/tek_L.wav", "tek_L"},
        {"kit\\sub/ka.WAV", "ka"}, // the last separator of either kind
        {"dum.wav", "dum"},        // no separator: the whole name
        {"noext", "n"},            // four characters go, whatever they are
        {"abc", ""},               // fewer than four
        {"dir\\.wav", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(scrambleKeyText(c.path), c.base + key);
    }
}

TEST(Scramble, KeyTextIsCutTo127Characters) {
    const std::string base97(97, 'b');
    EXPECT_EQ(scrambleKeyText(base97 + ".wav").size(), 127u);
    EXPECT_EQ(scrambleKeyText(base97 + ".wav"), base97 + kLibraryKey);

    const std::string base120(120, 'c');
    const std::string text = scrambleKeyText("x/" + base120 + ".wav");
    EXPECT_EQ(text, (base120 + kLibraryKey).substr(0, 127));
}

TEST(Scramble, SeedIsAPositionWeightedByteSumWrappingIn32Bits) {
    const std::string texts[] = {
        "",
        "a",
        std::string(1, '\xff'),
        scrambleKeyText("dum.wav"),
        scrambleKeyText(std::string(97, '\xfe') + ".wav"), // large enough to wrap
    };
    bool sawNegative = false;
    for (const auto& t : texts) {
        EXPECT_EQ(scrambleSeed(t), referenceSeed(t));
        sawNegative |= scrambleSeed(t) < 0;
    }
    EXPECT_EQ(scrambleSeed(""), 0);
    EXPECT_EQ(scrambleSeed("a"), 97 * kScrambleSeedFactor);
    EXPECT_EQ(scrambleSeed("ab"), (97 + 2 * 98) * kScrambleSeedFactor);
    EXPECT_TRUE(sawNegative) << "no case exercised a wrapped, negative seed";
}

// The stream is part of the library's file format: these bytes pin the key, the seed factor, the
// multiplier and the divisor. A change here makes every existing sample file unreadable.
TEST(Scramble, StreamForAKnownNameIsFixed) {
    const std::vector<std::uint8_t> expected = {
        0x24, 0x70, 0x76, 0x5B, 0xE8, 0x2E, 0x81, 0x68, 0x14, 0x21, 0x9D, 0xB9,
        0xFF, 0x47, 0x2F, 0x44, 0x6D, 0xB2, 0xAD, 0xF7, 0xC2, 0x62, 0x47, 0x17,
    };
    EXPECT_EQ(scrambleSeed(scrambleKeyText("C:\\lib\\dum.wav")), 407329603);
    EXPECT_EQ(stream("C:\\lib\\dum.wav", expected.size()), expected);
}

TEST(Scramble, StreamDependsOnlyOnTheKeyText) {
    EXPECT_EQ(stream("/a/b/dum.wav", 64), stream("C:\\x\\dum.aif", 64));
    EXPECT_NE(stream("/a/b/dum.wav", 64), stream("/a/b/tek.wav", 64));
}

TEST(Scramble, NegativeSeedGivesTheSameStreamAsItsFixedUpSuccessor) {
    // From a negative seed the first step adds 2^31 - 1; every later state is non-negative, so
    // the stream is fully determined and never uses a negative state's low byte.
    const std::string path = std::string(97, '\xfe') + ".wav";
    const std::int32_t seed = scrambleSeed(scrambleKeyText(path));
    ASSERT_LT(seed, 0);
    std::int32_t x = seed;
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 32; ++i) {
        x = kScrambleMultiplier * (x % kScrambleDivisor);
        if (x < 0) x += 2147483647;
        ASSERT_GE(x, 0);
        expected.push_back(std::uint8_t(x & 0xFF));
    }
    EXPECT_EQ(stream(path, 32), expected);
}

TEST(Scramble, ApplyingTwiceRestoresTheBytes) {
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7 + 3);
    const auto original = bytes;
    scramble(bytes.data(), bytes.size(), "kit/dum.wav");
    EXPECT_NE(bytes, original);
    scramble(bytes.data(), bytes.size(), "kit/dum.wav");
    EXPECT_EQ(bytes, original);
}

TEST(Scramble, ScramblerInPiecesEqualsOneCall) {
    const auto whole = stream("dum.wav", 100);
    std::vector<std::uint8_t> pieces(100, 0);
    Scrambler s("dum.wav");
    s.apply(pieces.data(), 1);
    s.apply(pieces.data() + 1, 0);
    s.apply(pieces.data() + 1, 40);
    s.apply(pieces.data() + 41, 59);
    EXPECT_EQ(pieces, whole);
}

// The stream is produced in interleaved lanes that jump ahead; it must equal the step-by-step
// stream for any seed (negative ones included), any length and any split into pieces.
TEST(Scramble, LongStreamsInAnyPiecesEqualTheStepByStepStream) {
    std::uint32_t random = 12345;
    auto next = [&random] { return random = random * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 60; ++trial) {
        std::string name;
        for (int c = 0, n = 1 + int(next() % 40); c < n; ++c)
            name += char(32 + next() % 224);
        const std::string path = name + ".wav";
        std::int32_t x = scrambleSeed(scrambleKeyText(path));
        const std::size_t length = trial < 5 ? std::size_t(trial) : 1 + next() % 20000;
        std::vector<std::uint8_t> expected(length);
        for (auto& byte : expected) {
            x = kScrambleMultiplier * (x % kScrambleDivisor);
            if (x < 0) x += 2147483647;
            byte = std::uint8_t(x % 256);
        }
        std::vector<std::uint8_t> actual(length, 0);
        Scrambler scrambler(path);
        for (std::size_t done = 0; done < length;) {
            const std::size_t piece = std::min<std::size_t>(length - done, 1 + next() % 3000);
            scrambler.apply(actual.data() + done, piece);
            done += piece;
        }
        ASSERT_EQ(actual, expected) << "key text of " << path.size() << " bytes, " << length;
    }
}

TEST(Scramble, OneSixthOfTheSampleBytesIsScrambled) {
    const std::pair<std::int64_t, std::size_t> cases[] = {
        {-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {7, 3}, {44100, 22050}, {3000000001, 1500000000},
    };
    for (const auto& [frames, bytes] : cases)
        EXPECT_EQ(scrambledByteCount(frames), bytes) << frames;
}
