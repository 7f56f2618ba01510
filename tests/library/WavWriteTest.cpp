/*
 * Tests writeWavInt24, which writes mono or multichannel 24-bit PCM WAV files from one sample
 * buffer per channel. Unscrambled output is compared byte for byte with headers and chunks built
 * by the WavBytes helpers, covering interleaving and the pad byte after odd data. The default mode
 * scrambles the data bytes; the test reproduces this with scramble() and checks that
 * AudioStreamWav restores the samples on load. Bad arguments, oversized lengths and unopenable
 * paths must raise the listed exceptions.
 */
#include "library/WavWrite.h"

#include "library/AudioStreamWav.h"
#include "library/Scramble.h"

#include "common/TempDir.h"
#include "library/WavBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zo;
using namespace zo::test;

namespace {

const std::uint8_t* bytesOf(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

} // namespace

TEST(WavWrite, Int24FileHasTheCanonicalHeader) {
    TempDir dir;
    const std::string path = dir.str() + "/two.wav";
    const std::string data = packInt24({1, -2});
    // The arguments are the path, one buffer per channel, the frame count and the rate.
    // WavScramble::No keeps the data plain so the bytes can be compared directly.
    writeWavInt24(path, {bytesOf(data)}, 2, 44100, WavScramble::No);
    // 6 data bytes: even, so no pad byte.
    EXPECT_EQ(readFile(path), riff(fmtMono24(44100) + chunk("data", data)));
}

TEST(WavWrite, OddDataGetsAPadByteCountedInTheRiffSize) {
    TempDir dir;
    const std::string path = dir.str() + "/odd.wav";
    const std::string data = packInt24({7});
    writeWavInt24(path, {bytesOf(data)}, 1, 48000, WavScramble::No);
    const std::string file = readFile(path);
    EXPECT_EQ(file, riff(fmtMono24(48000) + chunk("data", data) + std::string(1, '\0')));
    // The 48 bytes are made up of 12 for RIFF, size and WAVE, 24 for the format chunk, 8 for the
    // data chunk header, 3 for the one sample and 1 pad byte.
    EXPECT_EQ(file.size(), 48u);
}

TEST(WavWrite, ChannelsAreInterleaved) {
    TempDir dir;
    const std::string path = dir.str() + "/st.wav";
    const std::string left = packInt24({1, 2, 3});
    const std::string right = packInt24({-1, -2, -3});
    // Block align 6 is two channels of 3 bytes each, and the data alternates left and right per
    // frame.
    writeWavInt24(path, {bytesOf(left), bytesOf(right)}, 3, 48000, WavScramble::No);
    EXPECT_EQ(readFile(path), riff(chunk("fmt ", fmtBody(1, 2, 48000, 6, 24)) +
                                   chunk("data", packInt24({1, -1, 2, -2, 3, -3}))));
}

TEST(WavWrite, ScrambledFileReadsBackAsWritten) {
    // Longer than one write block, so the scrambled part spans blocks.
    TempDir dir;
    for (const std::size_t frames : {0u, 1u, 2u, 4095u, 10001u}) {
        SCOPED_TRACE(frames);
        const std::string path = dir.str() + "/dum-" + std::to_string(frames) + ".wav";
        const auto samples = ramp(frames, -3000000, 613);
        const std::string data = packInt24(samples);
        // No mode is given, so the default applies; the expected bytes below show that the default
        // scrambles.
        writeWavInt24(path, {bytesOf(data)}, std::int64_t(frames), 48000);

        // The data starts after 44 header bytes (12 + 24 + 8).
        const std::string disk = readFile(path).substr(44, data.size());
        std::string expected = data;
        // The expected bytes are scrambled over the count scrambledByteCount gives for this frame
        // count, using the same path the writer was given.
        scramble(reinterpret_cast<std::uint8_t*>(expected.data()),
                 scrambledByteCount(std::int64_t(frames)), path);
        EXPECT_EQ(disk, expected);

        ScratchBuffer scratch;
        AudioStreamWav s(path, 48000.0f);
        s.load(scratch);
        // Loading undoes the scrambling, so the unpacked frames equal the ramp that was written.
        // This holds even for 0 frames.
        EXPECT_EQ(unpackInt24(s.channelData(0), s.frameCount()), samples);
    }
}

TEST(WavWrite, RefusesWhatItCannotWrite) {
    TempDir dir;
    const std::string data = packInt24({1, 2});
    // No channel buffers, a zero rate or a negative frame count are each refused with
    // invalid_argument.
    EXPECT_THROW(writeWavInt24(dir.str() + "/a.wav", {}, 2, 48000), std::invalid_argument);
    EXPECT_THROW(writeWavInt24(dir.str() + "/a.wav", {bytesOf(data)}, 2, 0), std::invalid_argument);
    EXPECT_THROW(writeWavInt24(dir.str() + "/a.wav", {bytesOf(data)}, -1, 48000),
                 std::invalid_argument);
    // a length the reader could not take: nothing is allocated, read or written
    try {
        writeWavInt24(dir.str() + "/a.wav", {bytesOf(data)}, 0x40000000, 48000);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "File \"" + dir.str() + "/a.wav\" would be too large for a Wav file");
    }
    EXPECT_FALSE(boost::filesystem::exists(dir.path() / "a.wav"));

    const std::string noFolder = dir.str() + "/missing/a.wav";
    try {
        // A path in a folder that does not exist fails on opening, and the message quotes the
        // path.
        writeWavInt24(noFolder, {bytesOf(data)}, 2, 48000);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error : Unable to open file \"" + noFolder + "\" for writing.");
    }
}
