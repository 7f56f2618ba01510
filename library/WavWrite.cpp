/*
 * Builds a WAV file's header in memory, then streams the sample data to disk in blocks that the
 * caller fills through a callback. writeWav patches the RIFF size into the header once the data
 * size is known and writes the header. Blocks of at most kBlockFrames frames go through one
 * Scrambler, which scrambles only the leading bytes, before they are written. writeWavInt24
 * supplies the callback that interleaves the packed 24-bit channel buffers. Any write or close
 * failure removes the partial file before throwing.
 */
#include "library/WavWrite.h"

#include "library/CFile.h"
#include "library/Int24.h"
#include "library/Scramble.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace zo {

namespace {

constexpr std::int64_t kBlockFrames = 4096;
constexpr std::uint16_t kFormatPcm = 1;

void put16(std::string& to, std::uint32_t v) {
    to += char(v & 0xFF);
    to += char((v >> 8) & 0xFF);
}

void put32(std::string& to, std::uint32_t v) {
    put16(to, v & 0xFFFF);
    put16(to, v >> 16);
}

void putChunk(std::string& to, const char* id, std::uint32_t size) {
    to.append(id, 4);
    put32(to, size);
}

// Fills out with the interleaved bytes of frames [first, first + count).
using Interleave = std::function<void(std::int64_t first, std::int64_t count, std::uint8_t* out)>;

void writeWav(const std::string& path, std::uint16_t formatTag, std::size_t channelCount,
              std::uint16_t bitsPerSample, std::int64_t frameCount, std::uint32_t sampleRate,
              WavScramble scrambled, const Interleave& interleave) {
    if (channelCount == 0 || channelCount > 65535 || sampleRate == 0 || frameCount < 0)
        throw std::invalid_argument("WavWrite::zo::writeWav : Invalid format for file \"" + path +
                                    "\"");
    const std::uint32_t frameBytes = std::uint32_t(channelCount) * (bitsPerSample / 8u);
    const std::int64_t dataBytes = frameCount * frameBytes;
    // Keeps dataBytes within 2^31 - 1, so it fits the data chunk's 32-bit size. For mono 24-bit
    // (frameBytes 3) the limit is 715827882 frames.
    if (frameCount > std::numeric_limits<std::int32_t>::max() / std::int64_t(frameBytes))
        throw std::runtime_error("File \"" + path + "\" would be too large for a Wav file");

    // A data chunk of odd size gets one zero byte after it. For example, mono 24-bit with 3 frames
    // gives 9 data bytes, so pad is 1.
    const std::uint32_t pad = std::uint32_t(dataBytes & 1);
    std::string header;
    putChunk(header, "RIFF", 0); // size patched below
    header += "WAVE";
    putChunk(header, "fmt ", 16);
    put16(header, formatTag);
    put16(header, std::uint32_t(channelCount));
    put32(header, sampleRate);
    put32(header, sampleRate * frameBytes);
    put16(header, frameBytes);
    put16(header, bitsPerSample);
    putChunk(header, "data", std::uint32_t(dataBytes));
    // The RIFF size counts everything after its own 8 bytes. With the 44-byte header and 9 data
    // bytes plus 1 pad byte it is 36 + 9 + 1 = 46.
    const auto riffSize = std::uint32_t(header.size() - 8 + std::size_t(dataBytes) + pad);
    for (int i = 0; i < 4; ++i)
        header[std::size_t(4 + i)] = char((riffSize >> (8 * i)) & 0xFF);

    CFile file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("Error : Unable to open file \"" + path + "\" for writing.");
    bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();

    // One Scrambler serves all blocks, so its stream continues across block boundaries. toScramble
    // falls to 0 after the leading bytes. For example, 10000 mono frames scramble 5000 bytes, all
    // within the first 12288-byte block.
    Scrambler scrambler(path);
    auto toScramble = scrambled == WavScramble::Yes ? scrambledByteCount(frameCount) : 0;
    std::vector<std::uint8_t> block(std::size_t(kBlockFrames) * frameBytes);
    for (std::int64_t first = 0; ok && first < frameCount; first += kBlockFrames) {
        const std::int64_t n = std::min(kBlockFrames, frameCount - first);
        const std::size_t bytes = std::size_t(n) * frameBytes;
        interleave(first, n, block.data());
        const std::size_t s = std::min(toScramble, bytes);
        scrambler.apply(block.data(), s);
        toScramble -= s;
        ok = std::fwrite(block.data(), 1, bytes, file.get()) == bytes;
    }
    if (ok && pad) ok = std::fputc(0, file.get()) != EOF;
    // The file is released so that CFile does not close it again. A failing fclose, which may
    // flush buffered data, counts as a write failure.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        std::remove(path.c_str());
        throw std::runtime_error("Error : Unable to write file \"" + path + "\".");
    }
}

} // namespace

void writeWavInt24(const std::string& path, const std::vector<const std::uint8_t*>& channels,
                   std::int64_t frameCount, std::uint32_t sampleRate, WavScramble scrambled) {
    const std::size_t count = channels.size();
    writeWav(path, kFormatPcm, count, 24, frameCount, sampleRate, scrambled,
             [&](std::int64_t first, std::int64_t n, std::uint8_t* out) {
                 for (std::size_t c = 0; c < count; ++c) {
                     // Channel c's sample for frame first + i is copied to out + c * 3 + i * count
                     // * 3. With 2 channels, channel 1's samples land at byte offsets 3, 9, 15,
                     // and so on.
                     const std::uint8_t* src = channels[c] + first * std::int64_t(kInt24Bytes);
                     std::uint8_t* dst = out + c * kInt24Bytes;
                     for (std::int64_t i = 0; i < n; ++i, src += kInt24Bytes)
                         std::memcpy(dst + std::size_t(i) * count * kInt24Bytes, src, kInt24Bytes);
                 }
             });
}

} // namespace zo
