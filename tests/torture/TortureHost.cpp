// The host-torture program: loads the built VST3 and LV2 bundles of the plug-in through JUCE's
// plug-in hosting and runs seeded random sessions on them, each in a child process of its own
// under a watchdog (Watchdog.h). Session i of a run with --seed=S has the seed S+i; a failing
// session prints the one command line that replays it.
//
//   tombelo-torture [--format=VST3|LV2|both] [--sessions=N] [--seed=S] [--steps=N]
//                   [--max-state-bytes=N] [--bundle=PATH --uri=URI]
//
// Every run has a home, configuration, data and cache folder of its own (removed at the end), so
// that nothing of the user's is read or written.

#include "TortureSession.h"
#include "Watchdog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace zo::torture;

// Command-line settings for both the parent run and a child session.
struct Options {
    std::vector<std::string> formats{"VST3", "LV2"};
    std::string bundle;
    std::string uri = TOMBELO_TORTURE_LV2_URI;
    uint64_t seed = 0;
    // Set separately so that an explicit --seed=0 is told apart from no seed.
    bool seedGiven = false;
    int sessions = 10;
    int steps = 40;
    // 8 << 20 = 8388608 bytes, the upper bound for the sizes of huge damaged states.
    std::size_t maxStateBytes = 8u << 20;
    // A child: one session, reporting to the board at this path.
    bool session = false;
    std::string board;
};

// rfind(p, 0) matches only at position 0, so "--seed=42" with the prefix "--seed=" leaves "42" in
// `rest`. On a mismatch `rest` is left untouched.
bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
    const std::string p(prefix);
    if (text.rfind(p, 0) != 0) return false;
    rest = text.substr(p.size());
    return true;
}

// Later arguments overwrite earlier ones. Any unknown argument or --format value makes the whole
// parse fail.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (startsWith(arg, "--format=", value)) {
            if (value == "both")
                options.formats = {"VST3", "LV2"};
            else if (value == "VST3" || value == "LV2")
                options.formats = {value};
            else
                return false;
        } else if (startsWith(arg, "--bundle=", value)) {
            options.bundle = value;
        } else if (startsWith(arg, "--uri=", value)) {
            options.uri = value;
        } else if (startsWith(arg, "--seed=", value)) {
            options.seed = std::stoull(value);
            options.seedGiven = true;
        } else if (startsWith(arg, "--sessions=", value)) {
            options.sessions = std::stoi(value);
        } else if (startsWith(arg, "--steps=", value)) {
            options.steps = std::stoi(value);
        } else if (startsWith(arg, "--max-state-bytes=", value)) {
            options.maxStateBytes = std::stoull(value);
        } else if (startsWith(arg, "--board=", value)) {
            options.board = value;
        } else if (arg == "--session") {
            options.session = true;
        } else {
            return false;
        }
    }
    // A bundle path belongs to one format, so --bundle is refused unless exactly one format is
    // chosen. Since the default is both formats, "--bundle=x" alone fails.
    return !(options.bundle.size() && options.formats.size() != 1);
}

std::string bundleFor(const Options& options, const std::string& format) {
    if (!options.bundle.empty()) return options.bundle;
    return format == "LV2" ? TOMBELO_TORTURE_LV2_BUNDLE : TOMBELO_TORTURE_VST3_BUNDLE;
}

// These arguments are the session's whole identity: the same list serves the child's command line
// and the printed replay. --session and --board are added only by the caller.
std::vector<std::string> sessionArguments(const Options& options, const std::string& format,
                                          uint64_t seed) {
    std::vector<std::string> arguments{
        "--format=" + format, "--bundle=" + bundleFor(options, format),
        "--seed=" + std::to_string(seed), "--steps=" + std::to_string(options.steps),
        "--max-state-bytes=" + std::to_string(options.maxStateBytes)};
    if (format == "LV2") arguments.push_back("--uri=" + options.uri);
    return arguments;
}

std::string self() {
    // The running executable's path, so that each child is this same program.
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Folders of the run's own for everything the plug-in reads or writes about its user.
std::filesystem::path makePrivateHome() {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. Each XDG
    // variable gets a folder named after itself inside home.
    char pattern[] = "/tmp/tombelo-torture-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(pattern);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
        const std::filesystem::path folder = home / name;
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    ::setenv("HOME", home.c_str(), 1);
    return home;
}

// Totals for one format, summed over its sessions.
struct FormatFigures {
    int sessions = 0;
    uint64_t calls = 0;
    int failed = 0;
};

bool runSessionWatched(const Options& options, const std::string& format, uint64_t seed,
                       const std::filesystem::path& home, FormatFigures& figures) {
    // Every child reports to the same board file in the run's home.
    std::vector<std::string> arguments{self(), "--session", "--board=" + (home / "board").string()};
    const std::vector<std::string> own = sessionArguments(options, format, seed);
    arguments.insert(arguments.end(), own.begin(), own.end());
    const auto start = std::chrono::steady_clock::now();
    const SessionOutcome outcome =
        runWatched(arguments, (home / "board").string(), (home / "session.log").string(), 1800.0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++figures.sessions;
    figures.calls += outcome.calls;
    std::printf("%s seed %llu: %llu calls, %.1f s, %s\n", format.c_str(),
                static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(outcome.calls), seconds,
                outcome.findings.empty() ? "ok" : "FAILED");
    if (!outcome.findings.empty()) {
        ++figures.failed;
        for (const std::string& finding : outcome.findings)
            std::printf("  finding: %s\n", finding.c_str());
        std::printf("  the session's last output:\n%s", outcome.logTail.c_str());
        // The replay leaves out --session and --board, so it runs as a parent. With --sessions=1
        // and --seed=S+i, its only session gets exactly the failing seed.
        std::string replay = self();
        for (const std::string& argument : own)
            replay += " " + argument;
        std::printf("  replay: %s --sessions=1\n", replay.c_str());
    }
    std::fflush(stdout);
    // runAll ignores this result; failures are counted in `figures`.
    return outcome.findings.empty();
}

int runAll(const Options& options) {
    const std::filesystem::path home = makePrivateHome();
    std::printf("torture: %d sessions per format, seed %llu, %d steps each, states up to %zu "
                "bytes\n",
                options.sessions, static_cast<unsigned long long>(options.seed), options.steps,
                options.maxStateBytes);
    std::vector<std::pair<std::string, FormatFigures>> figures;
    for (const std::string& format : options.formats) {
        FormatFigures own;
        for (int i = 0; i < options.sessions; ++i)
            runSessionWatched(options, format, options.seed + uint64_t(i), home, own);
        figures.emplace_back(format, own);
    }
    // The home is removed before the summary, once every session of every format has ended.
    std::filesystem::remove_all(home);
    int failed = 0;
    for (const auto& [format, own] : figures) {
        std::printf("%s: %d sessions, %llu host calls, %d failed\n", format.c_str(), own.sessions,
                    static_cast<unsigned long long>(own.calls), own.failed);
        failed += own.failed;
    }
    // Exit code 1 if any session in any format failed.
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--format=VST3|LV2|both] [--sessions=N] [--seed=S] [--steps=N]\n"
                     "          [--max-state-bytes=N] [--bundle=PATH (one format)] [--uri=URI]\n",
                     argv[0]);
        return 2;
    }
    // Without --seed, the clock gives a seed below 1000000000. A child always receives --seed, so
    // it keeps its parent's value.
    if (!options.seedGiven)
        options.seed = static_cast<uint64_t>(
            std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);
    // Without --session this is the parent, which only starts children.
    if (!options.session) return runAll(options);

    openBoard(options.board);
    // Keeps JUCE initialised for the rest of the session.
    juce::ScopedJuceInitialiser_GUI juce;
    SessionOptions session;
    // A child's command line always carries exactly one --format, so front() is that format.
    session.format = options.formats.front();
    session.bundle = bundleFor(options, session.format);
    session.uri = options.uri;
    session.seed = options.seed;
    session.steps = options.steps;
    session.maxStateBytes = options.maxStateBytes;
    // The session's result becomes the child's exit code.
    return runSession(session);
}
