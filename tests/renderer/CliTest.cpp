// The tombelo program itself, run as a user runs it, on the generated demo library.

#include "common/TempDir.h"
#include "renderer/SmfWriter.h"
#include "rhythms/RhythmLibrary.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace zo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kDemoData = TOMBELO_DEMO_DATA_DIR;
const std::string kProgram = TOMBELO_PROGRAM;

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples; // interleaved
    int64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

Audio readWav(const std::string& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

// Frame of the first sample at or after `from` where the two differ (either channel); -1 if
// none. A missing frame counts as silence.
int64_t firstDifference(const Audio& a, const Audio& b, int64_t from = 0) {
    const int64_t frames = std::max(a.frames(), b.frames());
    auto at = [](const Audio& x, int64_t i) {
        return i < static_cast<int64_t>(x.samples.size()) ? x.samples[static_cast<std::size_t>(i)]
                                                          : 0.0f;
    };
    for (int64_t f = from; f < frames; ++f)
        if (at(a, 2 * f) != at(b, 2 * f) || at(a, 2 * f + 1) != at(b, 2 * f + 1)) return f;
    return -1;
}

float peak(const Audio& audio) {
    float p = 0.0f;
    for (float s : audio.samples)
        p = std::max(p, std::fabs(s));
    return p;
}

class Cli : public ::testing::Test {
protected:
    Cli() {
        boost::filesystem::create_directories(dir.path() / "config");
        boost::filesystem::create_directories(dir.path() / "out");
    }

    // The machine's own settings file must not redirect the data folder: the program gets an
    // empty configuration, so that without --data-folder it finds the demo library beside it.
    // `wrapper` runs the program, e.g. under a time limit.
    Outcome runTombelo(const std::vector<std::string>& args, const std::string& wrapper = "") {
        const std::string config = quoted((dir.path() / "config").string());
        std::string command = wrapper + (wrapper.empty() ? "" : " ") +
                              "env XDG_CONFIG_HOME=" + config + " XDG_CONFIG_DIRS=" + config +
                              " XDG_DATA_HOME=" + config + " " + quoted(kProgram);
        for (const auto& a : args)
            command += " " + quoted(a);
        const std::string out = (dir.path() / "stdout").string();
        const std::string err = (dir.path() / "stderr").string();
        command += " >" + quoted(out) + " 2>" + quoted(err);
        const int status = std::system(command.c_str());
        Outcome result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    std::string output(const std::string& name) const {
        return (dir.path() / "out" / name).string();
    }

    TempDir dir;
};

const RhythmList& demoRhythms() {
    static const RhythmList rhythms = readRhythmLibrary(kDemoData);
    return rhythms;
}

TEST_F(Cli, FailuresExitNonZeroWithOneLineAndLeaveNoFile) {
    dir.write("no-kit/midi-files/1-Only.mid", readFile(demoRhythms().at(0).name));
    boost::filesystem::create_directories(dir.path() / "empty");
    const std::string notMidi = dir.write("notes.txt", std::string("two notes"));
    const std::string out = output("x.wav");
    const std::string data = "--data-folder=" + kDemoData;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"render", data, "--row", "100000", "-o", out}, 2, "does not exist: the library has"},
        {{"render", data, "--pattern", "No Such Pattern", "-o", out}, 2, "tombelo list"},
        {{"render", "--data-folder", (dir.path() / "missing").string(), "-o", out},
         1,
         "missing does not exist"},
        {{"list", "--data-folder", (dir.path() / "empty").string()}, 1, "no rhythm patterns"},
        {{"render", "--data-folder", (dir.path() / "no-kit").string(), "-o", out},
         1,
         "no sample library"},
        {{"render", data, "-o", output("no/such/folder/x.wav")}, 1, "cannot write"},
        {{"render", data, "-o", (dir.path() / "out").string()}, 1, "it is a folder"},
        {{"render", data, "--limiter", "130%", "-o", out}, 2, "--limiter: 130% is out of range"},
        {{"render", data, "--tempo", "fast", "-o", out}, 2, "--tempo: \"fast\" is not a number"},
        {{"play", data, notMidi, "-o", out}, 1, "not a Standard MIDI"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        const Outcome r = runTombelo(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_THAT(r.err, StartsWith("tombelo: error: "));
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Wrote")));
        EXPECT_TRUE(boost::filesystem::is_empty(dir.path() / "out")) << "a file was left behind";
    }
}

TEST_F(Cli, ListShowsEveryPatternOfTheDemoLibraryAligned) {
    const RhythmList& rhythms = demoRhythms();
    ASSERT_GT(rowCount(rhythms), 0);
    const Outcome r = runTombelo({"list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<std::string> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(rowCount(rhythms)) + 1);
    const std::size_t patternColumn = lines[0].find("Pattern");
    ASSERT_NE(patternColumn, std::string::npos);

    std::size_t i = 1;
    for (std::size_t r = 0; r < rhythms.size(); ++r) {
        for (std::size_t t = 1; t < rhythms[r].trackNames.size(); ++t, ++i) {
            const std::string& line = lines[i];
            SCOPED_TRACE(line);
            std::istringstream fields(line);
            std::size_t row = 0;
            fields >> row;
            EXPECT_EQ(row, i - 1);
            EXPECT_EQ(line.compare(patternColumn, rhythms[r].trackNames[t].size(),
                                   rhythms[r].trackNames[t]),
                      0);
            EXPECT_THAT(line, HasSubstr(boost::filesystem::path(rhythms[r].name).stem().string()));
            EXPECT_THAT(line, HasSubstr(meterText(rhythms[r])));
            EXPECT_THAT(line, HasSubstr(tempoRangeText(r)));
        }
    }
}

TEST_F(Cli, ListKeepsTheTempoRangesOfTheRhythmsAfterAnUnreadableFile) {
    const std::string library = (dir.path() / "library").string();
    auto rhythm = [](const std::string& name) {
        return smfBytes({{timeSignature(4, 2)}, {trackName(name), noteOn(0, 36, 100)}}, 96);
    };
    dir.write("library/midi-files/1-one.mid", rhythm("One"));
    dir.write("library/midi-files/2-broken.mid", std::string("MThd"));
    dir.write("library/midi-files/3-x.mid", rhythm("X"));
    dir.write("library/midi-files/4-y.mid", rhythm("Y"));
    const Outcome r = runTombelo({"list", "--data-folder", library});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<std::string> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << r.out; // the header and three patterns; nothing of 2-broken
    EXPECT_THAT(lines[1], ::testing::AllOf(HasSubstr("1-one"), HasSubstr("80 - 100")));
    EXPECT_THAT(lines[2], ::testing::AllOf(HasSubstr("3-x"), HasSubstr("70 - 120")));
    EXPECT_THAT(lines[3], ::testing::AllOf(HasSubstr("4-y"), HasSubstr("60 - 150")));
}

TEST_F(Cli, PlayRefusesANamedPipeAtOnce) {
    const std::string pipe = (dir.path() / "song.mid").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Held by `timeout`: a program that waits for a writer would never end by itself.
    const Outcome r = runTombelo({"play", pipe, "-o", output("song.wav")}, "timeout -s KILL 30");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "tombelo: error: " + pipe + " cannot be opened (error 79)\n");
    EXPECT_TRUE(boost::filesystem::is_empty(dir.path() / "out"));
}

// Whether the process has a handler of its own for the signal.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

// A named pipe wherever the program reads a file is refused at once: a settings file, a sample
// file of the kit (the kit does not load, and says why) or an entry of the converted-sample cache
// (only the conversion's time is lost; the pipe is replaced by a real entry).
TEST_F(Cli, NamedPipesAreRefusedWhereverTheProgramReads) {
    // The demo library with its files linked rather than copied, so that one can be replaced.
    const std::string data = (dir.path() / "data").string();
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(kDemoData)) {
        const auto relative = entry.path().lexically_relative(kDemoData);
        if (relative.begin()->string() != "samples-db" &&
            relative.begin()->string() != "midi-files")
            continue;
        const auto to = boost::filesystem::path(data) / relative;
        if (boost::filesystem::is_directory(entry.path()))
            boost::filesystem::create_directories(to);
        else if (entry.path().extension() == ".wav")
            boost::filesystem::create_symlink(entry.path(), to);
        else
            boost::filesystem::copy_file(entry.path(), to);
    }
    const std::string cache = (dir.path() / "cache").string();
    const std::string settings = (dir.path() / "config/PelmoraAudio/tombelo/tombelo.ini").string();
    boost::filesystem::create_directories(boost::filesystem::path(settings).parent_path());
    std::string sample;
    for (const auto& entry :
         boost::filesystem::directory_iterator(boost::filesystem::path(data) / "samples-db/Demo"))
        if (entry.path().extension() == ".wav") sample = entry.path().string();
    ASSERT_FALSE(sample.empty());
    // A first render at 48000 Hz fills the cache.
    // Held by `timeout`: a program that waits on a pipe would never end by itself. The limit
    // leaves room for a slow machine (or sanitizers) to convert the whole kit.
    const std::string timed = "timeout -s KILL 120 env XDG_CACHE_HOME=" + quoted(cache);
    const std::vector<std::string> render48{"render", "--data-folder", data, "--bars",       "1",
                                            "--rate", "48000",         "-o", output("a.wav")};
    ASSERT_EQ(runTombelo(render48, timed).exitCode, 0);
    std::vector<std::string> entries;
    for (const auto& entry : boost::filesystem::directory_iterator(cache + "/tombelo"))
        entries.push_back(entry.path().string());
    ASSERT_FALSE(entries.empty());

    struct Case {
        const char* what;
        std::string pipe; // replaced by a named pipe
        std::vector<std::string> args;
        int exitCode;
        std::string error; // empty: none
    };
    const std::vector<Case> cases{
        {"settings file", settings, {"list"}, 1, settings + ": not a regular file"},
        {"sample file",
         sample,
         {"render", "--data-folder", data, "--bars", "1", "--rate", "44100", "-o", output("b.wav")},
         1,
         "could not be loaded: Unable to find some samples"},
        {"cache entry", entries.front(), render48, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto link = boost::filesystem::is_symlink(c.pipe)
                              ? std::optional(boost::filesystem::read_symlink(c.pipe))
                              : std::nullopt;
        boost::filesystem::remove(c.pipe);
        ASSERT_EQ(::mkfifo(c.pipe.c_str(), 0600), 0);
        const Outcome r = runTombelo(c.args, timed);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.error.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_THAT(r.err,
                        ::testing::AllOf(StartsWith("tombelo: error: "), HasSubstr(c.error)));
        struct stat left {};
        ASSERT_EQ(::lstat(c.pipe.c_str(), &left), 0);
        if (c.exitCode == 0) {
            EXPECT_TRUE(S_ISREG(left.st_mode)) << "the pipe was not replaced";
        } else {
            boost::filesystem::remove(c.pipe);
            if (link) boost::filesystem::create_symlink(*link, c.pipe);
        }
    }
}

// A termination request ends a render at any stage, the wait for the kit included: at once,
// with one line, and without leaving a file behind. With an empty cache at 96000 Hz the kit
// takes a while to convert, so the earlier requests land in its wait and the later ones in the
// rendering of many bars.
TEST_F(Cli, TerminationEndsARenderAtAnyStageAndLeavesNoFile) {
    for (const int delayMs : {0, 300, 1000, 2500}) {
        SCOPED_TRACE("terminated " + std::to_string(delayMs) + " ms after the start");
        TempDir cache, out;
        const std::string config = (dir.path() / "config").string();
        const std::string err = (dir.path() / "stderr").string();
        std::vector<std::string> args{"env",
                                      "XDG_CONFIG_HOME=" + config,
                                      "XDG_CONFIG_DIRS=" + config,
                                      "XDG_DATA_HOME=" + config,
                                      "XDG_CACHE_HOME=" + cache.str(),
                                      kProgram,
                                      "render",
                                      "--rate",
                                      "96000",
                                      "--bars",
                                      "1000",
                                      "-o",
                                      out.str() + "/song.wav"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, "env", &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        ASSERT_EQ(spawned, 0);

        // Before its handler is in place a request would simply kill the program.
        using Clock = std::chrono::steady_clock;
        for (const auto until = Clock::now() + std::chrono::seconds(30);
             !catches(pid, SIGTERM) && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(catches(pid, SIGTERM));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGTERM);

        int status = 0;
        bool ended = false;
        for (const auto until = Clock::now() + std::chrono::seconds(20);
             !ended && Clock::now() < until;) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ADD_FAILURE() << "the program went on after a termination request";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_EQ(readFile(err), "tombelo: error: interrupted\n");
        EXPECT_TRUE(boost::filesystem::is_empty(out.path()));
    }
}

TEST_F(Cli, RenderWritesTheRequestedLengthOfTheFirstPattern) {
    const MidiFileData& rhythm = demoRhythms().at(0);
    auto bar = [&rhythm](double tempo, double rate) {
        return rhythm.numerator * 4.0 / rhythm.denominator * 60.0 / tempo * rate;
    };
    struct Case {
        std::vector<std::string> options;
        int64_t frames;
        int rate;
        int format;
    };
    // The first rhythm's tempo range is "80 - 100", so its default tempo is 90 BPM.
    const std::vector<Case> cases{
        {{"--bars", "1"}, std::llround(bar(90.0, 48000.0)), 48000, SF_FORMAT_PCM_24},
        {{"--bars", "2", "--tempo", "120", "--rate", "44100", "--block", "100"},
         std::llround(2 * bar(120.0, 44100.0)),
         44100,
         SF_FORMAT_PCM_24},
        {{"--seconds", "0.25", "--float"}, 12000, 48000, SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.options)
            line += " " + a;
        SCOPED_TRACE(line);
        std::vector<std::string> args{"render", "-o", output("r.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = runTombelo(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith("Wrote " + output("r.wav") + ": \"" +
                                      rhythm.trackNames.at(1) + "\""));

        const Audio audio = readWav(output("r.wav"));
        EXPECT_EQ(audio.channels, 2);
        EXPECT_EQ(audio.rate, c.rate);
        EXPECT_EQ(audio.format, SF_FORMAT_WAV | c.format);
        EXPECT_EQ(audio.frames(), c.frames);
        if (c.options.front() == "--bars") {
            EXPECT_GT(peak(audio), 0.01f) << "a bar sounds";
        }
    }
}

TEST_F(Cli, HostTransportRendersTheSameSamplesAsTheInternalOne) {
    const std::vector<std::string> common{"--bars", "2", "--float", "--block", "256"};
    std::vector<std::string> internal{"render", "-o", output("internal.wav")};
    std::vector<std::string> host{"render", "--host-transport", "-o", output("host.wav")};
    internal.insert(internal.end(), common.begin(), common.end());
    host.insert(host.end(), common.begin(), common.end());
    ASSERT_EQ(runTombelo(internal).exitCode, 0);
    ASSERT_EQ(runTombelo(host).exitCode, 0);

    const Audio a = readWav(output("internal.wav"));
    const Audio b = readWav(output("host.wav"));
    ASSERT_GT(peak(a), 0.01f);
    EXPECT_EQ(a.frames(), b.frames());
    EXPECT_EQ(firstDifference(a, b), -1);
}

// The shape and groove options at their defaults render the instrument's own sound; moved, they
// change it, and the render stays the same whatever the block size (tuned voices, swing and the
// humanized notes included).
TEST_F(Cli, ShapeOptionsChangeTheSoundOnlyWhenMovedAndNotWithTheBlockSize) {
    const std::vector<std::string> moved{"--tune",     "-300", "--swing",  "40%",
                                         "--humanize", "50%",  "--stroke", "ka:pan=80,level=-4",
                                         "--dynamics", "120"};
    struct Render {
        const char* name;
        std::vector<std::string> options;
        const char* block;
    };
    const Render renders[] = {
        {"plain.wav", {}, "256"},
        {"defaults.wav",
         {"--tune", "0", "--swing", "0", "--humanize", "0", "--dynamics", "100", "--stroke",
          "dum:level=0,pan=0,tune=0,mute=off"},
         "256"},
        {"moved.wav", moved, "256"},
        {"moved-64.wav", moved, "64"},
    };
    for (const Render& r : renders) {
        std::vector<std::string> args{"render",  "--bars", "2",  "--float",
                                      "--block", r.block,  "-o", output(r.name)};
        args.insert(args.end(), r.options.begin(), r.options.end());
        ASSERT_EQ(runTombelo(args).exitCode, 0) << r.name;
    }
    const Audio plain = readWav(output("plain.wav"));
    const Audio defaults = readWav(output("defaults.wav"));
    const Audio moved256 = readWav(output("moved.wav"));
    const Audio moved64 = readWav(output("moved-64.wav"));
    ASSERT_GT(peak(plain), 0.01f);
    EXPECT_EQ(firstDifference(plain, defaults), -1);
    EXPECT_NE(firstDifference(plain, moved256), -1);
    EXPECT_EQ(moved256.frames(), moved64.frames());
    EXPECT_EQ(firstDifference(moved256, moved64), -1);
}

TEST_F(Cli, PlayPutsEveryNoteAtItsTempoMapTime) {
    // Two different keys the demo patterns play, outside the hi-hat choke group.
    std::set<int> keys;
    for (const auto& rhythm : demoRhythms())
        for (const auto& track : rhythm.tracks)
            for (const auto& e : track)
                if ((e.data[0] & 0xF0) == 0x90 && e.data[2] > 0 && e.data[1] != 42 &&
                    e.data[1] != 44 && e.data[1] != 46)
                    keys.insert(e.data[1]);
    ASSERT_GE(keys.size(), 2u);
    const int first = *keys.begin();
    const int second = *std::next(keys.begin());

    // 120 BPM until tick 960 (1 s), then 90 BPM from a tempo event in another track: tick 480
    // is 0.5 s (frame 24000), tick 1440 is 1 s + 2/3 s (frame 80000).
    const std::vector<SmfEvent> conductor{tempoEvent(960, 90.0)};
    dir.write("both.mid",
              smfBytes({conductor, {noteOn(480, first, 100), noteOn(1440, second, 100)}}, 480));
    dir.write("one.mid", smfBytes({conductor, {noteOn(480, first, 100)}}, 480));
    const Outcome both = runTombelo(
        {"play", (dir.path() / "both.mid").string(), "--float", "-o", output("both.wav")});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    EXPECT_THAT(both.out, HasSubstr("2 notes of both.mid at 90 to 120 BPM"));
    ASSERT_EQ(
        runTombelo({"play", (dir.path() / "one.mid").string(), "--float", "-o", output("one.wav")})
            .exitCode,
        0);

    // A recording may open with a few frames that round to silence; a note placed in the wrong
    // block or at the wrong tempo is hundreds of frames off.
    constexpr int64_t kOnsetSlack = 16;
    const Audio withBoth = readWav(output("both.wav"));
    const Audio withFirst = readWav(output("one.wav"));
    const int64_t firstOnset = firstDifference(withBoth, Audio{});
    EXPECT_GE(firstOnset, 24000);
    EXPECT_LE(firstOnset, 24000 + kOnsetSlack);
    const int64_t secondOnset = firstDifference(withBoth, withFirst);
    EXPECT_GE(secondOnset, 80000);
    EXPECT_LE(secondOnset, 80000 + kOnsetSlack);
    EXPECT_LE(withBoth.frames(), 80000 + 10 * 48000 + 512) << "the tail is at most 10 s";
}

TEST_F(Cli, PlayArrangesTheRhythmWithProgramChanges) {
    // At 120 BPM a 4/4 bar is 96000 frames. Program 1 at the start; program 5 on beat 3 of bar 2
    // (frame 144000) waits for bar 3 (frame 192000); the song ends after bar 3 (frame 288000).
    ASSERT_GE(rowCount(demoRhythms()), 6);
    ASSERT_EQ(demoRhythms().at(0).numerator, 4);
    ASSERT_EQ(demoRhythms().at(0).denominator, 4);
    const SmfEvent endOfSong{5760, {0xFF, 0x01, 0x03, 'e', 'n', 'd'}};
    dir.write(
        "song.mid",
        smfBytes({{tempoEvent(0, 120.0)}, {{0, {0xC0, 1}}, {2880, {0xC3, 5}}, endOfSong}}, 480));
    const Outcome played = runTombelo(
        {"play", (dir.path() / "song.mid").string(), "--float", "-o", output("song.wav")});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_THAT(played.out, HasSubstr("2 pattern changes and 0 notes of song.mid at 120 BPM"));
    const Outcome rendered = runTombelo({"render", "--row", "1", "--bars", "3", "--tempo", "120",
                                         "--host-transport", "--float", "-o", output("row1.wav")});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

    const Audio song = readWav(output("song.wav"));
    const Audio row1 = readWav(output("row1.wav"));
    ASSERT_EQ(row1.frames(), 288000);
    ASSERT_GT(peak(row1), 0.01f);
    // Row 1 from the first frame to the bar line, then the fill.
    const int64_t change = firstDifference(song, row1);
    EXPECT_GE(change, 192000);
    EXPECT_LT(change, 288000);
    // The rhythm stops with the song: after its end only the last hits ring out.
    EXPECT_GT(song.frames(), 288000);
    EXPECT_LE(song.frames(), 288000 + 10 * 48000 + 512);
}

// Frames where the sound starts after at least `gap` frames of digital silence (or at the start).
std::vector<int64_t> onsetsAfterSilence(const Audio& audio, int64_t gap) {
    std::vector<int64_t> onsets;
    int64_t lastSound = -gap - 1;
    for (int64_t f = 0; f < audio.frames(); ++f) {
        const std::size_t i = static_cast<std::size_t>(2 * f);
        if (audio.samples[i] == 0.0f && audio.samples[i + 1] == 0.0f) continue;
        if (f - lastSound > gap) onsets.push_back(f);
        lastSound = f;
    }
    return onsets;
}

// A workstation playing a MIDI file tells the rhythm its position in the file's quarter notes,
// so the loop keeps to the file's bars after a tempo change instead of running on at the new
// tempo from where the samples had got to.
TEST_F(Cli, PlayKeepsTheArrangedRhythmOnTheFileBarsThroughATempoChange) {
    // A library of two one-bar 4/4 patterns of one Dum each, on beat 1 ("Downbeat", row 0) and on
    // beat 2 ("Second Beat", row 1); a Dum dies away within a bar, so every onset is one stroke.
    const std::string data = (dir.path() / "data").string();
    const std::vector<SmfEvent> downbeat{trackName("Downbeat"), noteOn(0, 36, 100),
                                         noteOn(1920, 36, 0)};
    const std::vector<SmfEvent> secondBeat{trackName("Second Beat"), noteOn(480, 36, 100),
                                           noteOn(1920, 36, 0)};
    dir.write("data/midi-files/1-Bars.mid",
              smfBytes({{timeSignature(4, 2)}, downbeat, secondBeat}, 480));
    boost::filesystem::create_directory_symlink(kDemoData + "/samples-db", data + "/samples-db");

    // 120 BPM for two bars (96000 frames each), 100 BPM from bar 3 (115200 frames each): the
    // file's bars start at frames 0, 96000, 192000, 307200, 422400, 537600, and the song ends at
    // 652800. Row 0 from the start, row 1 from bar 5, whose Dum sounds a beat (28800) later.
    const SmfEvent endOfSong{11520, {0xFF, 0x01, 0x03, 'e', 'n', 'd'}};
    const std::string song =
        dir.write("song.mid", smfBytes({{tempoEvent(0, 120.0), tempoEvent(3840, 100.0)},
                                        {{0, {0xC0, 0}}, {7680, {0xC0, 1}}, endOfSong}},
                                       480));
    const std::vector<int64_t> expected{0, 96000, 192000, 307200, 422400 + 28800, 537600 + 28800};

    // Blocks that divide the bars, that do not, and that hold the tempo change.
    for (const char* block : {"512", "333", "4096"}) {
        SCOPED_TRACE(std::string("--block ") + block);
        const Outcome r = runTombelo({"play", song, "--data-folder", data, "--block", block,
                                      "--float", "-o", output("song.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("2 pattern changes and 0 notes of song.mid at 100 to 120"));
        EXPECT_EQ(onsetsAfterSilence(readWav(output("song.wav")), 4800), expected);
    }
}

} // namespace
} // namespace zo::test
