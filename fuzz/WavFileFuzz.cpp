// The sample reader on arbitrary bytes: header, chunks, data and descrambling, for an engine at
// 48000 Hz, so that files at other rates go through the rate conversion too.
//
// A failure must be a std::runtime_error with one of the reader's two texts for a file that
// opens; anything else escapes and counts as a finding. A success must give a stream of frame
// count x 3 bytes. At the engine's rate those bytes are exactly the file's sample data,
// descrambled, with the frames the data chunk could not fill silent; converted, the channel
// buffer holds at least the frames delivered and stays within a small multiple of the input, so
// that a file cannot claim more memory than its own size justifies.

#include "fuzz/FuzzSupport.h"
#include "library/AudioStreamWav.h"
#include "library/Scramble.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zo;

constexpr float kEngineRate = 48000.0f;
// The lowest file rate the reader converts from; the largest growth is the ratio to it.
constexpr double kLowestFileRate = 8000.0;

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

void checkAtEngineRate(const IAudioStream& stream, const WavHeader& header,
                       const std::uint8_t* sampleData, const std::string& path) {
    const std::int64_t frames = stream.frameCount();
    FUZZ_EXPECT(frames == header.dataSize / std::uint32_t(header.blockAlign),
                std::to_string(frames) + " frames from " + std::to_string(header.dataSize) +
                    " bytes at block align " + std::to_string(header.blockAlign));
    if (frames == 0) return;
    const std::uint8_t* out = stream.channelData(0);
    FUZZ_EXPECT(__sanitizer_get_allocated_size(out) == std::size_t(frames) * 3,
                "buffer of " + std::to_string(__sanitizer_get_allocated_size(out)) + " bytes for " +
                    std::to_string(frames) + " frames");

    std::vector<std::uint8_t> expected(std::size_t(frames) * 3, 0);
    const std::size_t stored = std::min<std::size_t>(expected.size(), header.dataSize);
    std::memcpy(expected.data(), sampleData, stored);
    scramble(expected.data(), scrambledByteCount(frames), path);
    FUZZ_EXPECT(std::memcmp(out, expected.data(), expected.size()) == 0,
                "samples differ from the descrambled data chunk");
}

void checkConverted(const IAudioStream& stream, const WavHeader& header) {
    const std::int64_t frames = stream.frameCount();
    if (frames == 0) return;
    const std::size_t allocated = __sanitizer_get_allocated_size(stream.channelData(0));
    FUZZ_EXPECT(allocated >= std::size_t(frames) * 3,
                std::to_string(allocated) + " bytes for " + std::to_string(frames) + " frames");
    const double inputFrames = double(header.dataSize / std::uint32_t(header.blockAlign));
    const double bound = (kEngineRate / kLowestFileRate * inputFrames + 2.0) * 3.0;
    FUZZ_EXPECT(double(allocated) <= bound, std::to_string(allocated) + " bytes from " +
                                                std::to_string(inputFrames) + " frames at " +
                                                std::to_string(header.sampleRate) + " Hz");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::writeScratchFile("sample.wav", data, size);
    ScratchBuffer scratch;
    AudioStreamWav stream(path, kEngineRate);
    try {
        stream.load(scratch);
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        FUZZ_EXPECT(text == "File " + quoted(path) + " is corrupt or not a Wav file" ||
                        text == "File " + quoted(path) + " uses unsupported encoding.",
                    text);
        FUZZ_EXPECT(stream.frameCount() == 0 && stream.byteSize() == 0, "failed load kept data");
        return 0;
    }

    FUZZ_EXPECT(stream.frameCount() >= 0, std::to_string(stream.frameCount()));
    FUZZ_EXPECT(stream.byteSize() == 3 * std::int64_t(stream.frameCount()),
                std::to_string(stream.byteSize()));

    // The loaded file's header once more, to know where its samples are and at which rate.
    const CFile file = openWavFile(path);
    const WavHeader header = readWavHeader(file.get(), path);
    const auto at = std::size_t(ftello(file.get()));
    if (std::trunc(double(kEngineRate)) == std::trunc(double(header.sampleRate)))
        checkAtEngineRate(stream, header, data + at, path);
    else
        checkConverted(stream, header);
    return 0;
}
