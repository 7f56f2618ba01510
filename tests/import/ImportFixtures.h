#pragma once

// Fixtures of the import tests: source recordings written with libsndfile, and the library's
// sample files read back as the loader reads them (its header reader, then descrambled).

#include "common/TempDir.h"

#include "library/AudioStreamWav.h"
#include "library/Int24.h"
#include "library/LibraryFiles.h"
#include "library/Scramble.h"
#include "library/SetupDataParseXml.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zo::test::import {

// Frames of one recording, interleaved, as 32-bit values for sf_writef_int.
inline std::vector<int> rampFrames(int frames, int channels, int seed) {
    std::vector<int> data(std::size_t(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data[std::size_t(i * channels + c)] =
                int(((i * 7919 + seed * 104729 + c * 15485863) % 65536 - 32768) * 65536 +
                    ((i * 31 + c) % 256) * 256);
    return data;
}

// Writes a recording (format: SF_FORMAT_WAV | SF_FORMAT_PCM_16 and the like) from 32-bit
// left-justified values; returns what a 24-bit reading of it must give, channel by channel.
inline std::vector<std::vector<int32_t>> writeRecording(const std::string& path, int format,
                                                        int channels, int frames, int seed,
                                                        int rate = 44100) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path);
    const auto data = rampFrames(frames, channels, seed);
    sf_writef_int(file, data.data(), frames);
    sf_close(file);
    // Read back at 32 bits: the file's own precision, which for up to 24 bits is exact.
    SF_INFO back{};
    file = sf_open(path.c_str(), SFM_READ, &back);
    std::vector<int> read(std::size_t(frames * channels));
    sf_readf_int(file, read.data(), frames);
    sf_close(file);
    std::vector<std::vector<int32_t>> expected;
    expected.resize(static_cast<std::size_t>(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            expected[std::size_t(c)].push_back(read[std::size_t(i * channels + c)] / 256);
    return expected;
}

// A library sample file's frames as the loader sees them: the header through the library's
// reader, the data descrambled.
struct LibrarySample {
    uint32_t rate = 0;
    std::vector<int32_t> samples;
};
inline LibrarySample readLibrarySample(const std::string& path) {
    WavSource source = openWavSource(path);
    EXPECT_EQ(source.header.channels, 1);
    std::vector<uint8_t> bytes(std::size_t(source.frames) * kInt24Bytes);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), source.file.get()), bytes.size());
    scramble(bytes.data(), scrambledByteCount(source.frames), path);
    LibrarySample sample;
    sample.rate = source.header.sampleRate;
    for (std::size_t i = 0; i < bytes.size(); i += kInt24Bytes)
        sample.samples.push_back(readInt24(&bytes[i]));
    return sample;
}

// The data folder's library read by the library's setup reader, as the engine reads it.
inline std::unique_ptr<SetupData> readLibrary(const std::string& dataFolder) {
    const LibraryFiles files = findLibraryFiles(dataFolder);
    auto setup = std::make_unique<SetupData>();
    SetupDataParseXml(files.setupFiles, files.kitMapFiles, files.sampleFolders, *setup).parse();
    return setup;
}

// Every path under the folder with its size and time, to show that nothing changed.
inline std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> entries;
    if (!std::filesystem::exists(folder)) return entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string line = entry.path().string();
        if (entry.is_regular_file())
            line += " " + std::to_string(entry.file_size()) + " " +
                    std::to_string(entry.last_write_time().time_since_epoch().count());
        entries.insert(line);
    }
    return entries;
}

} // namespace zo::test::import
