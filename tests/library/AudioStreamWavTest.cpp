#include "library/AudioStreamWav.h"
#include "library/SampleCache.h"
#include "library/Scramble.h"

#include "common/PlantedPipe.h"
#include "common/TempDir.h"
#include "library/WavBytes.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zo;
using namespace zo::test;

namespace {

// A library sample file's bytes for the given samples: its leading data bytes scrambled for its
// path, as the library stores them.
std::string libraryFile(const std::string& path, const std::vector<std::int32_t>& samples,
                        std::uint32_t rate) {
    std::string data = packInt24(samples);
    scramble(reinterpret_cast<std::uint8_t*>(data.data()),
             scrambledByteCount(std::int64_t(samples.size())), path);
    return riff(fmtMono24(rate) + chunk("data", data));
}

class AudioStreamWavTest : public ::testing::Test {
protected:
    TempDir dir;
    ScratchBuffer scratch;

    std::string put(const std::string& name, const std::string& bytes) {
        return dir.write(name, bytes);
    }

    std::unique_ptr<AudioStreamWav> load(const std::string& path, float rate) {
        auto s = std::make_unique<AudioStreamWav>(path, rate);
        s->load(scratch);
        return s;
    }

    // As the kit loader loads it: through the cache of the folder the environment names.
    std::unique_ptr<AudioStreamWav> loadCached(const std::string& path, float rate) {
        auto s = std::make_unique<AudioStreamWav>(path, rate);
        loadThroughCache(*s, scratch, sampleCacheFolder());
        return s;
    }

    std::vector<std::int32_t> samplesOf(const IAudioStream& s, std::int32_t channel = 0) {
        return unpackInt24(s.channelData(channel), s.frameCount());
    }

    // The error text load() raises for the file.
    std::string loadError(const std::string& path) {
        try {
            load(path, 48000.0f);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

std::string corruptText(const std::string& path) {
    return "File \"" + path + "\" is corrupt or not a Wav file";
}

std::string unsupportedText(const std::string& path) {
    return "File \"" + path + "\" uses unsupported encoding.";
}

} // namespace

TEST(AudioStream, ChannelCountMustMatchTheNames) {
    try {
        AudioStreamInt24 s({"a.wav", "b.wav"}, 48000.0f, 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "IAudioStream::zo::IAudioStream::IAudioStream Channel Count and "
                               "Filenames.size() are not equal!");
    }
    EXPECT_THROW(AudioStreamInt24({"a.wav"}, 48000.0f, -1), std::runtime_error);
    EXPECT_THROW(AudioStreamInt24({}, 48000.0f, 1), std::runtime_error);
}

TEST(AudioStream, IsEmptyBeforeLoad) {
    AudioStreamWav s("/nowhere/a.wav", 44100.5f);
    EXPECT_EQ(s.frameCount(), 0);
    EXPECT_EQ(s.channelCount(), 1);
    EXPECT_EQ(s.byteSize(), 0);
    EXPECT_EQ(s.channelData(0), nullptr);
    EXPECT_FLOAT_EQ(s.sampleRate(), 44100.5f);
    EXPECT_EQ(s.fileNames(), std::vector<std::string>{"/nowhere/a.wav"});

    const AudioStreamInt24 none({}, 48000.0f, 0);
    EXPECT_EQ(none.channelData(0), nullptr);
    EXPECT_EQ(none.byteSize(), 0);
}

TEST(ScratchBuffer, GrowsOnlyAndDropsContentsWhenItGrows) {
    ScratchBuffer s;
    EXPECT_EQ(s.capacity(), 0);
    std::uint8_t* b = s.reserve(10);
    EXPECT_EQ(s.capacity(), 10);
    b[29] = 0x5A; // the last byte of 10 frames
    EXPECT_EQ(s.reserve(4), b);
    EXPECT_EQ(s.capacity(), 10);
    EXPECT_EQ(b[29], 0x5A);
    EXPECT_NE(s.reserve(11), nullptr);
    EXPECT_EQ(s.capacity(), 11);
}

TEST_F(AudioStreamWavTest, FileAtTheEngineRateIsDescrambledByteForByte) {
    const auto samples = ramp(1001);
    const std::string path = dir.str() + "/dum.wav";
    put("dum.wav", libraryFile(path, samples, 48000));

    // What is on disk differs from the samples exactly in the first sixth of the data bytes.
    const std::string disk = readFile(path);
    const std::string plain = packInt24(samples);
    const std::size_t n = scrambledByteCount(1001);
    ASSERT_EQ(n, 500u);
    EXPECT_NE(disk.substr(44, n), plain.substr(0, n));
    EXPECT_EQ(disk.substr(44 + n), plain.substr(n));

    const auto s = load(path, 48000.0f);
    EXPECT_EQ(s->frameCount(), 1001);
    EXPECT_EQ(s->byteSize(), 3 * 1001);
    EXPECT_EQ(samplesOf(*s), samples);
    EXPECT_EQ(s->channelData(7), s->channelData(0));
    EXPECT_EQ(s->channelData(-1), s->channelData(0));
    const IAudioStream& constStream = *s;
    EXPECT_EQ(constStream.channelData(0), s->channelData(0));
}

TEST_F(AudioStreamWavTest, KeyUsesTheNameAfterTheLastBackslash) {
    // On this system a backslash is an ordinary file-name character, so the name "kit\dum.wav"
    // must be scrambled as "dum.wav" is.
    const auto samples = ramp(60);
    const std::string path = dir.str() + "/kit\\dum.wav";
    put("kit\\dum.wav", libraryFile("dum.wav", samples, 44100));
    EXPECT_EQ(samplesOf(*load(path, 44100.0f)), samples);
}

TEST_F(AudioStreamWavTest, FractionalEngineRateMatchesItsIntegerPart) {
    const auto samples = ramp(300);
    const std::string path = dir.str() + "/a.wav";
    put("a.wav", libraryFile(path, samples, 48000));
    const auto s = load(path, 48000.75f);
    EXPECT_EQ(samplesOf(*s), samples);
}

TEST_F(AudioStreamWavTest, OtherRateIsConvertedToTheEngineRate) {
    // A 440 Hz sine at 44100 Hz read for a 48000 Hz engine is the same sine at 48000 Hz.
    const std::size_t n = 44100 / 4;
    const double amplitude = 2000000.0;
    std::vector<std::int32_t> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] =
            std::int32_t(std::lround(amplitude * std::sin(2 * M_PI * 440.0 * double(i) / 44100.0)));
    const std::string path = dir.str() + "/sine.wav";
    put("sine.wav", libraryFile(path, samples, 44100));

    const auto s = load(path, 48000.0f);
    const double exact = double(n) * 48000.0 / 44100.0;
    EXPECT_NEAR(s->frameCount(), exact, 1.0);
    EXPECT_LE(s->frameCount(), std::int32_t(exact + 1.0));
    EXPECT_EQ(s->byteSize(), 3 * std::int64_t(s->frameCount()));
    const auto out = samplesOf(*s);
    double worst = 0;
    for (std::size_t i = 500; i + 500 < out.size(); ++i)
        worst = std::max(
            worst, std::abs(out[i] - amplitude * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0)));
    EXPECT_LT(worst, amplitude * 1e-4);
}

TEST_F(AudioStreamWavTest, ConversionThatCannotRunLeavesTheStreamEmpty) {
    const std::string path = dir.str() + "/a.wav";
    put("a.wav", libraryFile(path, ramp(100), 44100));
    for (const float rate : {0.0f, -48000.0f, std::nanf("")}) {
        SCOPED_TRACE(rate);
        const auto s = load(path, rate);
        EXPECT_EQ(s->frameCount(), 0);
        EXPECT_EQ(s->byteSize(), 0);
    }
}

TEST_F(AudioStreamWavTest, HeaderVariantsThatAreRead) {
    const auto samples = ramp(20);
    const std::string data = packInt24(samples);
    std::string fmt18 = fmtBody(1, 1, 44100, 3, 24) + std::string("\0\0", 2);
    std::string stereoFmt = fmtBody(1, 2, 44100, 3, 24); // channel count is not checked
    struct Case {
        const char* name;
        std::string chunks;
    };
    const Case cases[] = {
        {"list-before-fmt", chunk("LIST", "INFOtest") + fmtMono24(44100) + chunk("data", data)},
        {"odd-chunk-no-pad", chunk("junk", "abc") + fmtMono24(44100) + chunk("data", data)},
        {"empty-chunk", chunk("bext", "") + fmtMono24(44100) + chunk("data", data)},
        {"id-ends-at-zero",
         chunk(std::string("ab\0\xff", 4), "xy") + fmtMono24(44100) + chunk("data", data)},
        {"long-fmt", chunk("fmt ", fmt18) + chunk("data", data)},
        {"fmt-twice",
         chunk("fmt ", fmtBody(3, 2, 8000, 6, 32)) + fmtMono24(44100) + chunk("data", data)},
        {"channels-unchecked", chunk("fmt ", stereoFmt) + chunk("data", data)},
        {"trailing-chunks", fmtMono24(44100) + chunk("data", data) + chunk("LIST", "zz")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unscrambled on disk, so scramble the expected side instead of the file.
        const std::string path = put(std::string(c.name) + ".wav", riff(c.chunks));
        auto expected = data;
        scramble(reinterpret_cast<std::uint8_t*>(expected.data()), scrambledByteCount(20), path);
        const auto s = load(path, 44100.0f);
        ASSERT_EQ(s->frameCount(), 20);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->channelData(0)), 60), expected);
    }
}

TEST_F(AudioStreamWavTest, PartialFinalFrameIsDropped) {
    const auto samples = ramp(10);
    const std::string path = dir.str() + "/p.wav";
    std::string data = packInt24(samples);
    scramble(reinterpret_cast<std::uint8_t*>(data.data()), scrambledByteCount(10), path);
    put("p.wav", riff(fmtMono24(48000) + chunk("data", data + "\x01\x02")));
    const auto s = load(path, 48000.0f);
    EXPECT_EQ(samplesOf(*s), samples);
}

TEST_F(AudioStreamWavTest, BlockAlignSetsTheFrameCount) {
    // Frames are data size / block align, and three bytes are read per frame: with a block align
    // of 6 the first half of the data is read.
    const auto samples = ramp(10);
    const std::string data = packInt24(samples);
    const std::string path =
        put("b.wav", riff(chunk("fmt ", fmtBody(1, 1, 48000, 6, 24)) + chunk("data", data)));
    const auto s = load(path, 48000.0f);
    ASSERT_EQ(s->frameCount(), 5);
    auto expected = data.substr(0, 15);
    scramble(reinterpret_cast<std::uint8_t*>(expected.data()), scrambledByteCount(5), path);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->channelData(0)), 15), expected);
}

TEST_F(AudioStreamWavTest, EmptyDataGivesAnEmptyStream) {
    const std::string path = put("e.wav", riff(fmtMono24(48000) + chunk("data", "")));
    const auto s = load(path, 48000.0f);
    EXPECT_EQ(s->frameCount(), 0);
    EXPECT_EQ(s->byteSize(), 0);
    EXPECT_NE(s->channelData(0), nullptr);
    // converted, it stays empty
    EXPECT_EQ(load(path, 44100.0f)->frameCount(), 0);
}

TEST_F(AudioStreamWavTest, MalformedFilesAreCorrupt) {
    const std::string data = packInt24(ramp(4));
    std::string bigData = chunk("data", data, 13); // claims more than the file holds
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"short", "RIFF\0\0"},
        {"not-riff", "RIFX" + riff(fmtMono24(48000) + chunk("data", data)).substr(4)},
        {"not-wave", riff(fmtMono24(48000) + chunk("data", data)).replace(8, 4, "AVI ")},
        {"no-chunks", riff("")},
        {"no-data", riff(fmtMono24(48000))},
        {"data-before-fmt", riff(chunk("data", data) + fmtMono24(48000))},
        {"only-data", riff(chunk("data", data))},
        {"id-above-z", riff(chunk("{abc", "xy") + fmtMono24(48000) + chunk("data", data))},
        {"id-high-byte",
         riff(fmtMono24(48000) + chunk(std::string("LI\x80T", 4), "") + chunk("data", data))},
        {"id-control", riff(chunk(std::string("\x1f"
                                              "abc",
                                              4),
                                  "") +
                            fmtMono24(48000) + chunk("data", data))},
        {"skip-past-end", riff(fmtMono24(48000) + chunk("LIST", "abc", 100))},
        {"cut-in-fmt", riff(chunk("fmt ", fmtBody(1, 1, 48000, 3, 24).substr(0, 10), 16))},
        {"cut-in-chunk-header", riff(fmtMono24(48000) + "da")},
        {"data-beyond-end", riff(fmtMono24(48000) + bigData)},
        {"data-2gib", riff(fmtMono24(48000) + chunk("data", data, 0x80000000ll))},
        {"block-align-0", riff(chunk("fmt ", fmtBody(1, 1, 48000, 0, 24)) + chunk("data", data))},
        {"block-align-negative",
         riff(chunk("fmt ", fmtBody(1, 1, 48000, 0xFFFD, 24)) + chunk("data", data))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put(std::string(c.name) + ".wav", c.bytes);
        EXPECT_EQ(loadError(path), corruptText(path));
    }
}

TEST_F(AudioStreamWavTest, OnlyIntegerPcmOf24BitsAtRecordingRatesIsSupported) {
    const std::string data = packInt24(ramp(4));
    struct Case {
        const char* name;
        std::string fmt;
    };
    const Case cases[] = {
        {"float", fmtBody(3, 1, 48000, 4, 32)},
        {"extensible", fmtBody(0xFFFE, 1, 48000, 3, 24)},
        {"pcm16", fmtBody(1, 1, 48000, 2, 16)},
        {"pcm32", fmtBody(1, 1, 48000, 4, 32)},
        {"tag-0", fmtBody(0, 1, 48000, 3, 24)},
        {"short-fmt-no-bits", fmtBody(1, 1, 48000, 3, 24).substr(0, 14)},
        // A tiny rate would make a small file huge once converted (3 Hz: 16000 times).
        {"rate-3", fmtBody(1, 1, 3, 3, 24)},
        {"rate-0", fmtBody(1, 1, 0, 3, 24)},
        {"rate-below-8000", fmtBody(1, 1, 7999, 3, 24)},
        {"rate-above-768000", fmtBody(1, 1, 768001, 3, 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            put(std::string(c.name) + ".wav", riff(chunk("fmt ", c.fmt) + chunk("data", data)));
        EXPECT_EQ(loadError(path), unsupportedText(path));
    }
    const std::string longer = packInt24(ramp(2000));
    for (const std::uint32_t rate : {8000u, 768000u}) {
        SCOPED_TRACE(rate);
        const std::string path = put("edge.wav", riff(fmtMono24(rate) + chunk("data", longer)));
        EXPECT_GT(load(path, 48000.0f)->frameCount(), 0);
    }
}

TEST_F(AudioStreamWavTest, MissingFileOrFolderCannotBeOpened) {
    for (const std::string& path : {dir.str() + "/missing.wav", dir.str()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(loadError(path), "Error : Unable to open file \"" + path + "\" for reading.");
    }
}

TEST_F(AudioStreamWavTest, OneScratchSetServesABatchOfFiles) {
    // A loader thread reads its streams through one scratch buffer; a longer file to convert grows
    // it. A file at the engine's rate is read straight into its stream and leaves the buffer alone.
    ScratchBuffer batch;
    std::vector<std::unique_ptr<AudioStreamWav>> streams;
    const std::size_t lengths[] = {50, 2000, 10};
    for (const std::uint32_t rate : {48000u, 44100u}) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string name = "f" + std::to_string(rate) + "-" + std::to_string(k) + ".wav";
            const std::string path = dir.str() + "/" + name;
            put(name, libraryFile(path, ramp(lengths[k], std::int32_t(k) * 1000, 3000), rate));
            streams.push_back(std::make_unique<AudioStreamWav>(path, 48000.0f));
            streams.back()->load(batch);
        }
        EXPECT_EQ(batch.capacity(), rate == 48000 ? 0 : 2000) << rate;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(samplesOf(*streams[k]), ramp(lengths[k], std::int32_t(k) * 1000, 3000)) << k;
        EXPECT_NEAR(streams[3 + k]->frameCount(), double(lengths[k]) * 48000 / 44100, 1.0) << k;
    }
}

TEST_F(AudioStreamWavTest, HeaderReaderLeavesTheFileAtTheFirstSampleByte) {
    const std::string path =
        put("h.wav", riff(chunk("LIST", "abcd") + chunk("fmt ", fmtBody(1, 1, 22050, 3, 24)) +
                          chunk("data", "XYZ")));
    CFile f = openWavFile(path);
    const WavHeader h = readWavHeader(f.get(), path);
    EXPECT_EQ(h.formatTag, 1);
    EXPECT_EQ(h.channels, 1);
    EXPECT_EQ(h.sampleRate, 22050u);
    EXPECT_EQ(h.byteRate, 22050u * 3);
    EXPECT_EQ(h.blockAlign, 3);
    EXPECT_EQ(h.bitsPerSample, 24);
    EXPECT_EQ(h.dataSize, 3u);
    EXPECT_EQ(std::fgetc(f.get()), 'X');
}

namespace {

// Points the cache at a folder for the test's lifetime.
class CacheFolder {
public:
    explicit CacheFolder(const std::string& home) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) previous = old;
        setenv("XDG_CACHE_HOME", home.c_str(), 1);
    }
    ~CacheFolder() {
        if (previous.empty())
            unsetenv("XDG_CACHE_HOME");
        else
            setenv("XDG_CACHE_HOME", previous.c_str(), 1);
    }

private:
    std::string previous;
};

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!boost::filesystem::exists(folder)) return names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        names.push_back(entry.path().string());
    return names;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void setModified(const std::string& path, const timespec& when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec modifiedOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

} // namespace

// A converted file is kept in the cache and served from it while the file keeps its size and
// modification time; a changed file, and an entry that is damaged in any way, is converted
// afresh and its entry written anew. Files at the engine's rate are not cached, and the sample
// reader by itself neither reads nor writes the cache.
TEST_F(AudioStreamWavTest, ConvertedSamplesAreCachedAndStaleOrDamagedEntriesRewritten) {
    const CacheFolder cacheHome(dir.str() + "/cache");
    const std::string folder = dir.str() + "/cache/tombelo";
    const std::string path = dir.str() + "/a.wav";
    put("a.wav", libraryFile(path, ramp(5000), 44100));
    loadCached(path, 44100.0f);
    load(path, 48000.0f); // the reader alone converts without the cache
    EXPECT_TRUE(filesIn(folder).empty());

    const auto first = samplesOf(*loadCached(path, 48000.0f));
    ASSERT_GT(first.size(), 5000u);
    ASSERT_EQ(filesIn(folder).size(), 1u);
    const std::string entry = filesIn(folder)[0];
    const std::string goodEntry = fileBytes(entry);

    // Other samples of the same size and time: the cache answers with the first conversion.
    const timespec when = modifiedOf(path);
    put("a.wav", libraryFile(path, ramp(5000, -3000000, 911), 44100));
    setModified(path, when);
    EXPECT_EQ(samplesOf(*loadCached(path, 48000.0f)), first);

    // A newer file: converted again, and the entry follows it.
    put("a.wav", libraryFile(path, ramp(5000, -3000000, 911), 44100));
    setModified(path, {when.tv_sec + 5, when.tv_nsec});
    const auto second = samplesOf(*loadCached(path, 48000.0f));
    EXPECT_NE(second, first);
    ASSERT_EQ(filesIn(folder).size(), 1u);
    const std::string secondEntry = fileBytes(entry);
    EXPECT_NE(secondEntry, goodEntry);
    EXPECT_EQ(samplesOf(*loadCached(path, 48000.0f)), second);

    const auto flipped = [](std::string bytes, std::size_t at) {
        bytes[at] = char(bytes[at] ^ 0x40);
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"a sample byte changed", flipped(secondEntry, secondEntry.size() - 7)},
        {"the key changed", flipped(secondEntry, 20)},
        {"the tag changed", flipped(secondEntry, 0)},
        {"cut short", secondEntry.substr(0, secondEntry.size() - 1)},
        {"cut inside the header", secondEntry.substr(0, 10)},
        {"a byte too many", secondEntry + "x"},
        {"empty", ""},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(samplesOf(*loadCached(path, 48000.0f)), second);
        EXPECT_EQ(fileBytes(entry), secondEntry);
    }
    EXPECT_EQ(filesIn(folder).size(), 1u); // no temporary file left behind
}

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

// Nothing planted in the cache folder is written through or waited on: a named pipe or a link
// where the entry goes, links where a temporary file of a predictable name would go. Entries are
// private to the user, in a folder of mode 0700, and a looser folder of ours is tightened.
TEST_F(AudioStreamWavTest, CacheEntriesArePrivateAndNothingPlantedIsFollowedOrWaitedOn) {
    const CacheFolder cacheHome(dir.str() + "/cache");
    const std::string folder = dir.str() + "/cache/tombelo";
    const std::string path = put("a.wav", libraryFile(dir.str() + "/a.wav", ramp(5000), 44100));
    const auto converted = samplesOf(*loadCached(path, 48000.0f)); // fills the entry
    ASSERT_EQ(filesIn(folder).size(), 1u);
    const std::string entry = filesIn(folder)[0];
    EXPECT_EQ(modeOf(dir.str() + "/cache") & 07777, 0700u);
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    EXPECT_EQ(modeOf(entry) & 07777, 0600u);

    const std::string victim = put("victim.txt", "not to be overwritten");
    for (const bool pipeAtEntry : {true, false}) {
        SCOPED_TRACE(pipeAtEntry ? "a named pipe at the entry" : "a link at the entry");
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        boost::filesystem::remove(entry);
        std::optional<PlantedPipe> pipe;
        if (pipeAtEntry)
            pipe.emplace(entry);
        else
            boost::filesystem::create_symlink(victim, entry);
        // The names earlier versions wrote through: the entry's path, ".tmp", the process id and
        // a running number.
        std::vector<std::string> links;
        for (int i = 0; i < 100; ++i) {
            links.push_back(entry + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(i));
            boost::filesystem::create_symlink(victim, links.back());
        }

        EXPECT_EQ(samplesOf(*loadCached(path, 48000.0f)), converted);
        EXPECT_EQ(readFile(victim), "not to be overwritten");
        EXPECT_TRUE(S_ISREG(modeOf(entry))) << "the entry was replaced";
        EXPECT_EQ(modeOf(entry) & 07777, 0600u);
        EXPECT_EQ(modeOf(folder) & 07777, 0700u);
        EXPECT_EQ(samplesOf(*loadCached(path, 48000.0f)), converted);
        for (const std::string& link : links)
            boost::filesystem::remove(link);
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{entry}) << "no temporary file left";
    }
}

// Two processes converting the same file at once, each over and over with the entry removed in
// between, both fill the same entry at the same times: each gets the same samples every time,
// and what stays is one whole entry.
TEST_F(AudioStreamWavTest, TwoProcessesFillingTheSameEntryBothGetTheSameSamples) {
    const CacheFolder cacheHome(dir.str() + "/cache");
    const std::string folder = dir.str() + "/cache/tombelo";
    const std::string path =
        put("a.wav", libraryFile(dir.str() + "/a.wav", ramp(60000, -4000000, 131), 44100));
    const auto converted = samplesOf(*loadCached(path, 48000.0f));
    ASSERT_EQ(filesIn(folder).size(), 1u);
    const std::string entry = filesIn(folder)[0];

    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            for (int round = 0; round < 40 && status == 0; ++round) {
                if (round % 2 == child) ::unlink(entry.c_str());
                try {
                    if (samplesOf(*loadCached(path, 48000.0f)) != converted) status = 1;
                } catch (...) {
                    status = 2;
                }
            }
            std::_Exit(status);
        }
        children.push_back(pid);
    }
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(60);
    for (const pid_t pid : children) {
        int status = -1;
        while (::waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Clock::now() >= until) {
            ADD_FAILURE() << "a process did not end";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    // Whatever is left is a whole entry, served as it stands.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{entry});
    const std::string stored = readFile(entry);
    EXPECT_EQ(samplesOf(*loadCached(path, 48000.0f)), converted);
    EXPECT_EQ(readFile(entry), stored);
}
