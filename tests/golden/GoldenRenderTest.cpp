// Golden renders: short renders of the demo library through the renderer, each checked against
// a checksum of its samples stored in golden-renders.txt. They pin the sound of the whole chain
// (rhythm playback, host MIDI, every stroke, takes, pan, reverb, limiter, rate conversion), so
// that a change meant to keep the sound proves it did, and drift that the comparisons of fast
// paths against plain ones cannot see (both sides moving together) fails here.
//
// When a change is meant to change the sound, regenerate the checksums, listen to the renders
// and commit the new file with the change:
//
//     TOMBELO_UPDATE_GOLDEN=1 build/tests/golden/golden_tests
//
// That writes the checksums of this machine's renders into tests/golden/golden-renders.txt
// (run the program itself, not ctest in parallel: every case rewrites its own line). Every run
// keeps the renders as 32-bit float WAV files in build/tests/golden/renders/ for listening.
//
// The checksum is FNV-1a (64 bits) over the bit patterns of the float samples, interleaved left
// and right. The engine builds without contracted multiply-adds, and its vector mix kernels are
// held bit for bit to the plain loop (engine_tests), so the checksums do not depend on the
// kernel this CPU selects: the plain, AVX2 and AVX-512 kernels give the same ones, and so does
// the build with AddressSanitizer and UndefinedBehaviorSanitizer. They do depend on the C
// library's mathematics (the demo library's generator and the engine use sin, exp and pow) and,
// for the 48 kHz case, on libsoxr's rate conversion; they were made on x86-64 Debian 12, the
// reference build machine.

#include "common/TempDir.h"
#include "renderer/SmfWriter.h"
#include "tools/renderer/Commands.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zo::test {
namespace {

const std::string kDemoData = TOMBELO_DEMO_DATA_DIR;
const std::string kGoldenFile = TOMBELO_GOLDEN_FILE;
const std::string kOutputDir = TOMBELO_GOLDEN_OUTPUT_DIR;

struct Fingerprint {
    int64_t frames = -1;
    std::string checksum;
};

bool operator==(const Fingerprint& a, const Fingerprint& b) {
    return a.frames == b.frames && a.checksum == b.checksum;
}

std::ostream& operator<<(std::ostream& out, const Fingerprint& f) {
    return out << f.frames << " frames, checksum " << f.checksum;
}

// The frames and checksum of a stereo float WAV file; frames -1 when it cannot be read.
Fingerprint fingerprintOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    if (read != info.frames || info.channels != 2 ||
        (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT)
        return {};
    uint64_t hash = 14695981039346656037ull;
    for (float sample : samples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return {info.frames, text};
}

// golden-renders.txt: one line per render, "name frames checksum"; '#' starts a comment.
std::map<std::string, Fingerprint> readGoldenFile() {
    std::map<std::string, Fingerprint> golden;
    std::ifstream in(kGoldenFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        Fingerprint f;
        if (fields >> name >> f.frames >> f.checksum) golden[name] = f;
    }
    return golden;
}

// Replaces or adds the render's line, keeping the comments and the other lines in place.
void updateGoldenFile(const std::string& name, const Fingerprint& f) {
    std::ifstream in(kGoldenFile);
    std::vector<std::string> lines;
    std::string line;
    bool replaced = false;
    const std::string entry = name + " " + std::to_string(f.frames) + " " + f.checksum;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first;
        if (!line.empty() && line[0] != '#' && fields >> first && first == name) {
            line = entry;
            replaced = true;
        }
        lines.push_back(line);
    }
    in.close();
    if (!replaced) lines.push_back(entry);
    std::ofstream out(kGoldenFile, std::ios::trunc);
    for (const std::string& l : lines)
        out << l << '\n';
}

bool updating() {
    const char* value = std::getenv("TOMBELO_UPDATE_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

// A host-MIDI song through every stroke of the demo kit on every velocity layer, with a tempo
// change, repeated notes (alternative takes), a note-off, and open tek stopped by the closed
// strokes.
std::string everyStrokeSong() {
    constexpr int kDivision = 480;
    const int keys[] = {36, 37, 38, 39, 40, 41, 42, 43, 44, 46};
    const int velocities[] = {30, 70, 100, 127};
    std::vector<SmfEvent> notes;
    int32_t tick = 0;
    for (int key : keys)
        for (int velocity : velocities) {
            notes.push_back(noteOn(tick, key, velocity));
            tick += kDivision / 4;
        }
    for (int repeat = 0; repeat < 4; ++repeat) {
        notes.push_back(noteOn(tick, 38, 100));
        tick += kDivision / 8;
    }
    notes.push_back(noteOn(tick, 46, 110));
    notes.push_back(noteOn(tick + kDivision / 4, 42, 90));
    notes.push_back(noteOn(tick + kDivision / 2, 46, 110));
    notes.push_back(noteOn(tick + 3 * kDivision / 4, 44, 90));
    notes.push_back({tick + kDivision, {0x80, 36, 0}});
    notes.push_back(noteOn(tick + kDivision, 36, 127));
    const std::vector<SmfEvent> conductor{tempoEvent(0, 132.0), tempoEvent(kDivision * 4, 96.0)};
    return smfBytes({conductor, notes}, kDivision);
}

// Program 3 ("Open and Closed") from the start, program 5 ("Fill") a bar later; two bars.
std::string arrangedSong() {
    const SmfEvent endOfSong{7680, {0xFF, 0x01, 0x03, 'e', 'n', 'd'}};
    return smfBytes({{tempoEvent(0, 100.0)}, {{0, {0xC0, 3}}, {1920, {0xC0, 5}}, endOfSong}}, 480);
}

struct Case {
    std::string name;
    std::vector<std::string> args; // after the subcommand and the output, "--float" implied
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        // One pattern (open tek stopped by closed strokes) at two tempos.
        {"pattern-80bpm", {"render", "--row", "3", "--tempo", "80", "--bars", "2"}},
        {"pattern-150bpm", {"render", "--row", "3", "--tempo", "150", "--bars", "2"}},
        // An odd meter, following the host's transport, in blocks that do not divide the bar.
        {"host-transport-9-8",
         {"render", "--row", "36", "--tempo", "109", "--bars", "1", "--host-transport", "--block",
          "333"}},
        {"every-stroke", {"play", "every-stroke.mid"}},
        {"arranged", {"play", "arranged.mid", "--block", "200"}},
        // "Reverb" up and the limiter pushed by the make-up gain; then with the limiter off.
        {"reverb-limiter",
         {"render", "--row", "11", "--tempo", "100", "--bars", "1", "--reverb", "0.7", "--limiter",
          "90%", "--make-up", "80%"}},
        {"reverb-limiter-off",
         {"render", "--row", "11", "--tempo", "100", "--bars", "1", "--reverb", "0.4",
          "--limiter-off", "--volume", "1"}},
        // The kit converted to another rate than the samples'.
        {"rate-48k", {"render", "--row", "6", "--tempo", "100", "--bars", "1", "--rate", "48000"}},
    };
    return all;
}

// ctest lists the cases by name.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class GoldenRender : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenRender, SamplesMatchTheStoredChecksum) {
    const Case& c = GetParam();
    TempDir dir;
    dir.write("every-stroke.mid", everyStrokeSong());
    dir.write("arranged.mid", arrangedSong());
    boost::filesystem::create_directories(kOutputDir);
    const std::string wav = kOutputDir + "/" + c.name + ".wav";

    std::vector<std::string> args = c.args;
    if (args[0] == "play") args[1] = dir.str() + "/" + args[1];
    // 44.1 kHz, the demo samples' own rate, unless the case says otherwise.
    if (std::find(args.begin(), args.end(), "--rate") == args.end())
        args.insert(args.end(), {"--rate", "44100"});
    args.insert(args.end(), {"--data-folder", kDemoData, "--float", "-o", wav});
    std::ostringstream out, err;
    ASSERT_EQ(cli::runMain(args, out, err), cli::kExitOk) << err.str();
    EXPECT_EQ(err.str(), "") << "no warnings";

    const Fingerprint actual = fingerprintOf(wav);
    ASSERT_GT(actual.frames, 0) << wav << " cannot be read";
    if (updating()) {
        updateGoldenFile(c.name, actual);
        std::printf("%s: %lld frames, checksum %s written to %s\n", c.name.c_str(),
                    static_cast<long long>(actual.frames), actual.checksum.c_str(),
                    kGoldenFile.c_str());
        return;
    }
    const auto golden = readGoldenFile();
    const auto stored = golden.find(c.name);
    ASSERT_NE(stored, golden.end()) << "no checksum for " << c.name << " in " << kGoldenFile
                                    << "; TOMBELO_UPDATE_GOLDEN=1 writes it";
    EXPECT_EQ(actual, stored->second)
        << "the render " << wav
        << " differs from the stored one. If the sound is meant to change, regenerate the "
           "checksums with TOMBELO_UPDATE_GOLDEN=1 (see GoldenRenderTest.cpp).";
}

INSTANTIATE_TEST_SUITE_P(, GoldenRender, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

} // namespace
} // namespace zo::test
