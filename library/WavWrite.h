#pragma once

// Writing the library's own sample files: the demo-library generator and the tests write scrambled
// mono 24-bit files with writeWavInt24, which AudioStreamWav reads back. Each file holds a "fmt "
// chunk and a "data" chunk, the data chunk padded to an even size as RIFF requires. Channels are
// interleaved block by block, so memory stays small whatever the length.
//
// Failures are std::runtime_error (file cannot be created or written, or the data would pass
// the reader's 2 GiB limit) or std::invalid_argument (no channels, more than 65535, or a sample
// rate of 0); a file that could not be written in full is removed.
//
// Any thread but the audio thread: writes a file.

#include <cstdint>
#include <string>
#include <vector>

namespace zo {

enum class WavScramble { No, Yes };

// 24-bit integer PCM (format tag 1) from packed 24-bit channel buffers (Int24.h), each holding
// frameCount samples. With WavScramble::Yes the first scrambledByteCount(frameCount) data
// bytes are scrambled for the file's name, as AudioStreamWav expects of a library file.
void writeWavInt24(const std::string& path, const std::vector<const std::uint8_t*>& channels,
                   std::int64_t frameCount, std::uint32_t sampleRate,
                   WavScramble scrambled = WavScramble::Yes);

} // namespace zo
