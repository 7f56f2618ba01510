#include "tools/renderer/Commands.h"

#include "engine/PluginProcess.h"
#include "engine/Sequence.h"
#include "params/PluginAudioData.h"
#include "support/Folders.h"
#include "support/Message.h"
#include "tools/import/Importer.h"
#include "tools/import/KitWriter.h"
#include "tools/renderer/EngineHost.h"
#include "tools/renderer/MidiSong.h"
#include "tools/renderer/Progress.h"
#include "tools/renderer/WavOutput.h"

#include <boost/filesystem.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

namespace zo::cli {
namespace {

// Generous: the demo kit loads in well under a second, a full library in a few.
constexpr std::chrono::milliseconds kKitLoadLimit{60000};
// Longest tail after the last event of a MIDI file.
constexpr double kMaxTailSeconds = 10.0;
// The kit model seeds the C library generator that picks alternative takes from the clock; a
// fixed seed makes a render repeatable, and equal settings give equal files.
constexpr unsigned kTakeSeed = 1;

volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void onInterrupt(int) {
    interruptRequested = 1;
}

class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// Ctrl-C and termination end the render between two blocks, so that the partial file is
// removed instead of left behind. The handler does not ask for interrupted system calls to be
// restarted: a call that waits (opening a named pipe, say) fails instead of waiting on, and the
// interruption is noticed at the next check rather than never.
class InterruptGuard {
public:
    InterruptGuard() {
        interruptRequested = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        ::sigaction(SIGINT, &action, &previousInt);
        ::sigaction(SIGTERM, &action, &previousTerm);
    }
    ~InterruptGuard() {
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGTERM, &previousTerm, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    static void check() {
        if (interruptRequested != 0) throw Interrupted();
    }

private:
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
};

// Whole tempos without decimals; tempo-map tempos (60e6 / microseconds) rounded to hundredths.
std::string bpmText(double bpm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", bpm);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string secondsText(int64_t frames, int32_t sampleRate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / sampleRate);
    return text;
}

// Rate, sample format and level of a finished file, the common tail of the summary line.
std::string fileText(const WavOutput& wav, int32_t sampleRate) {
    std::string text = secondsText(wav.frames(), sampleRate) + ", " + std::to_string(sampleRate) +
                       " Hz, " + wav.formatText() + " stereo, ";
    if (wav.peak() <= 0.0f) return text + "silent";
    char level[48];
    std::snprintf(level, sizeof level, "peak %+.1f dBFS", 20.0 * std::log10(wav.peak()));
    text += level;
    if (wav.clipped()) text += " (clipped)";
    return text;
}

std::string stem(const std::string& path) {
    return boost::filesystem::path(path).stem().string();
}

std::unique_ptr<PluginProcess> openEngine(const RenderSettings& settings) {
    if (!settings.dataFolder.empty() && !boost::filesystem::is_directory(settings.dataFolder))
        throw RenderError("the data folder " + settings.dataFolder + " does not exist");
    std::unique_ptr<PluginProcess> engine;
    try {
        if (settings.dataFolder.empty())
            engine = std::make_unique<PluginProcess>();
        else
            engine = std::make_unique<PluginProcess>(settings.dataFolder);
    } catch (const std::exception& e) {
        throw RenderError(std::string("cannot start the engine: ") + e.what());
    }
    // A signal during the start may have cut the opening of the settings file short, which then
    // looks like no settings file: what the engine was built from is not to be trusted, and the
    // user asked to stop anyway.
    InterruptGuard::check();
    return engine;
}

std::string folderHint(const RenderSettings& settings) {
    return settings.dataFolder.empty() ? " (choose a data folder with --data-folder)" : "";
}

void requireRhythms(const PluginProcess& engine, const RenderSettings& settings) {
    if (rowCount(engine.getRhythms()) == 0)
        throw RenderError("no rhythm patterns in " + engine.getDataFolder() + "/midi-files" +
                          folderHint(settings));
}

void requireKit(PluginProcess& engine, const RenderSettings& settings) {
    if (!engine.getDataLoad().setupData().kitData->hasKit(PluginProcess::kDefaultKit))
        throw RenderError(std::string("no sample library with the kit \"") +
                          PluginProcess::kDefaultKit + "\" in " + engine.getDataFolder() +
                          "/samples-db" + folderHint(settings));
}

void waitForKit(EngineHost& host, double tempo, MessageRecorder& messages) {
    host.waitForKit(tempo, kKitLoadLimit,
                    [&messages] { return messages.any() || interruptRequested != 0; });
    InterruptGuard::check();
    const auto texts = messages.takeTexts();
    if (!texts.empty())
        throw RenderError(std::string("the kit \"") + PluginProcess::kDefaultKit +
                          "\" could not be loaded: " + texts.front());
}

void applySound(PluginProcess& engine, const SoundSettings& sound) {
    namespace audio = zo::audio;
    if (sound.volume) engine.setParameter(audio::kMasterVolume, *sound.volume);
    if (sound.reverb) engine.setParameter(audio::kReverb, *sound.reverb);
    if (sound.limiter) engine.setParameter(audio::kLimiter, *sound.limiter);
    if (sound.makeUp) engine.setParameter(audio::kMakeUp, *sound.makeUp);
    if (sound.limiterOff) engine.setParameter(audio::kLimiterOnOff, 0.0f);
    for (const auto& [slot, normalized] : sound.shape)
        engine.setParameter(slot, normalized);
}

void checkLength(int64_t frames, const RenderSettings& settings) {
    if (frames > static_cast<int64_t>(kMaxSeconds * settings.sampleRate))
        throw UsageError("the render would last " + secondsText(frames, settings.sampleRate) +
                         "; the longest is " + bpmText(kMaxSeconds) + " s");
    if (frames > maxWavFrames(settings.format))
        throw UsageError("the render would last " + secondsText(frames, settings.sampleRate) +
                         ", more than a WAV file can hold at this rate and format");
}

int runList(const RenderSettings& settings, std::ostream& out) {
    const auto engine = openEngine(settings);
    requireRhythms(*engine, settings);
    out << formatRowTable(libraryRows(engine->getRhythms()));
    return kExitOk;
}

// What a render plays, whichever command asked for it, as a host would play it: MIDI events at
// frame positions, the host's tempo and transport, how long the rhythm runs and how long the
// render lasts.
struct Performance {
    struct Scheduled {
        int64_t frame;
        MidiEvent event;
    };
    std::vector<Scheduled> events; // by frame
    // The host's tempo and musical position; a block ends where the tempo changes.
    HostTimeline timeline{120.0, 48000};
    // The host's transport runs, its sample position advancing from 0; stopped, it reports 0.
    bool hostPlaying = false;
    // The running host tells its musical position too, as a workstation does.
    bool hostTellsPpq = false;
    // "Start / Stop" is on from the start until this frame, where the block that reaches it
    // ends; unset, it stays off and only the events sound.
    std::optional<int64_t> rhythmEnd;
    // The render lasts `length` frames, then goes on in whole blocks while voices sound, for
    // at most `maxTail` frames more.
    int64_t length = 0;
    int64_t maxTail = 0;
};

// The one render loop: waits for the kit, applies the sound settings, then runs the engine
// block by block into the file.
void perform(const Performance& performance, const RenderSettings& settings, PluginProcess& engine,
             EngineHost& host, WavOutput& wav, MessageRecorder& messages) {
    const HostTimeline& timeline = performance.timeline;
    waitForKit(host, timeline.tempoAt(0), messages);
    applySound(engine, settings.sound);
    const auto& rhythmEnd = performance.rhythmEnd;
    if (rhythmEnd) engine.setParameter(audio::kStartStop, 1.0f);
    std::srand(kTakeSeed);

    const int64_t last = performance.length + performance.maxTail;
    const auto& schedule = performance.events;
    std::vector<MidiEvent> blockEvents;
    blockEvents.reserve(schedule.size());
    std::size_t next = 0;
    Progress progress(stderr, performance.length, Progress::stderrIsTerminal());
    // The host's processing period: a block of the block size, unless cut short.
    int64_t periodEnd = 0;
    for (int64_t position = 0; position < last;) {
        InterruptGuard::check();
        // The period that reaches the rhythm's end ends there, and the rhythm stops with it.
        const bool rhythmRuns = rhythmEnd && position < *rhythmEnd;
        if (rhythmEnd && !rhythmRuns) engine.setParameter(audio::kStartStop, 0.0f);
        if (position >= periodEnd) periodEnd = position + settings.blockSize;
        if (rhythmRuns) periodEnd = std::min(periodEnd, *rhythmEnd);
        // A tempo change splits its period in two, each part with its own tempo, and the periods
        // go on as before.
        int64_t end = periodEnd;
        if (const auto change = timeline.nextChangeAfter(position)) end = std::min(end, *change);
        const int64_t frames = end - position;
        blockEvents.clear();
        for (; next < schedule.size() && schedule[next].frame < end; ++next) {
            MidiEvent event = schedule[next].event;
            event.offset = static_cast<int32_t>(schedule[next].frame - position);
            blockEvents.push_back(event);
        }
        HostTime transport;
        transport.tempo = timeline.tempoAt(position);
        transport.playing = performance.hostPlaying;
        transport.samplePosition = performance.hostPlaying ? static_cast<int32_t>(position) : 0;
        transport.hasPpqPosition = performance.hostTellsPpq;
        if (performance.hostTellsPpq) transport.ppqPosition = timeline.quartersAt(position);
        host.runBlock(static_cast<int32_t>(frames), transport, blockEvents);
        wav.write(host.left(), host.right(), static_cast<int32_t>(frames));
        progress.update(end);
        position = end;
        // Past the length, the render ends with the last sound.
        if (next == schedule.size() && !rhythmRuns && position >= performance.length &&
            engine.getVoices().size() == 0)
            break;
    }
    progress.finish();
    wav.commit();
}

int runRender(const RenderSettings& settings, std::ostream& out, MessageRecorder& messages) {
    const auto engine = openEngine(settings);
    requireRhythms(*engine, settings);
    const RhythmList& rhythms = engine->getRhythms();
    const auto rows = libraryRows(rhythms);
    const RowInfo& row = rows[static_cast<std::size_t>(resolveRow(rows, settings))];
    const MidiFileData& rhythm = rhythms[static_cast<std::size_t>(row.rhythmIndex)];

    const double tempo = settings.tempo.value_or(defaultTempo(row.tempoRange));
    const int32_t rate = settings.sampleRate;
    const int64_t frames =
        settings.seconds ? secondsToFrame(*settings.seconds, rate)
                         : static_cast<int64_t>(std::llround(settings.bars.value_or(kDefaultBars) *
                                                             barLength(rhythm, tempo, rate)));
    checkLength(frames, settings);
    requireKit(*engine, settings);
    EngineHost host(*engine, rate, settings.blockSize);

    WavOutput wav(settings.output, rate, settings.format);
    engine->getRowSelector().select(row.row);

    // The rhythm runs to the last frame; the render ends there, however the last hits ring.
    Performance performance;
    performance.timeline = HostTimeline(tempo, rate);
    performance.hostPlaying = settings.hostTransport;
    performance.hostTellsPpq = settings.hostTransport;
    performance.rhythmEnd = frames;
    performance.length = frames;
    perform(performance, settings, *engine, host, wav, messages);

    std::string length;
    if (settings.seconds) {
        length = "at " + bpmText(tempo) + " BPM";
    } else {
        const int32_t bars = settings.bars.value_or(kDefaultBars);
        length = std::to_string(bars) + (bars == 1 ? " bar" : " bars") + " at " + bpmText(tempo) +
                 " BPM";
    }
    if (settings.hostTransport) length += " (host transport)";
    out << "Wrote " << wav.absolutePath() << ": \"" << row.pattern << "\" (" << row.rhythm << ", "
        << row.meter << "), " << length << ", " << fileText(wav, rate) << '\n';
    return kExitOk;
}

int runPlay(const RenderSettings& settings, std::ostream& out, MessageRecorder& messages) {
    const MidiSong song = readMidiSong(settings.midiFile);
    // Program Changes arrange the rhythm: the instrument's switch is on from the song's start to
    // its end, and each Program Change chooses the pattern of that row from the next bar line.
    const bool arranges = song.programChangeCount > 0;
    if (song.noteCount == 0 && !arranges)
        throw RenderError(settings.midiFile + " has no notes to play");
    const int32_t rate = settings.sampleRate;

    // A host plays a MIDI track with its transport running and tells its musical position in
    // the file's ticks, so that an arranged rhythm keeps to the file's bars through its tempo
    // changes; "Start / Stop" stays off unless the song arranges the rhythm, so only the file's
    // notes sound.
    Performance performance;
    performance.events.reserve(song.events.size());
    for (const SongEvent& e : song.events)
        performance.events.push_back(
            {secondsToFrame(song.tempoMap.secondsAt(e.tick), rate), e.event});
    int64_t lastFrame = performance.events.back().frame;
    // The rhythm stops at the end of the song's longest track.
    const int64_t songEnd = secondsToFrame(song.tempoMap.secondsAt(song.endTick), rate);
    if (arranges) lastFrame = std::max(lastFrame, songEnd);
    performance.timeline = HostTimeline(song.tempoMap, rate);
    performance.hostPlaying = true;
    performance.hostTellsPpq = true;
    if (arranges) performance.rhythmEnd = lastFrame;
    performance.length = lastFrame;
    performance.maxTail = static_cast<int64_t>(kMaxTailSeconds * rate);
    checkLength(performance.length + performance.maxTail, settings);

    const auto engine = openEngine(settings);
    requireKit(*engine, settings);
    EngineHost host(*engine, rate, settings.blockSize);
    WavOutput wav(settings.output, rate, settings.format);
    perform(performance, settings, *engine, host, wav, messages);

    const double low = song.tempoMap.minTempo();
    const double high = song.tempoMap.maxTempo();
    const std::string tempo = low == high ? bpmText(low) : bpmText(low) + " to " + bpmText(high);
    out << "Wrote " << wav.absolutePath() << ": ";
    if (arranges)
        out << song.programChangeCount
            << (song.programChangeCount == 1 ? " pattern change and " : " pattern changes and ");
    out << song.noteCount << (song.noteCount == 1 ? " note of " : " notes of ")
        << boost::filesystem::path(settings.midiFile).filename().string() << " at " << tempo
        << " BPM, " << fileText(wav, rate) << '\n';
    return kExitOk;
}

} // namespace

std::vector<RowInfo> libraryRows(const RhythmList& rhythms) {
    std::vector<RowInfo> rows;
    int32_t row = 0;
    for (std::size_t r = 0; r < rhythms.size(); ++r) {
        const MidiFileData& rhythm = rhythms[r];
        for (std::size_t t = 1; t < rhythm.trackNames.size(); ++t) {
            RowInfo info;
            info.row = row++;
            info.rhythmIndex = static_cast<int32_t>(r);
            info.trackIndex = static_cast<int32_t>(t);
            info.rhythm = stem(rhythm.name);
            info.pattern = rhythm.trackNames[t];
            info.meter = meterText(rhythm);
            info.tempoRange = tempoRangeText(r);
            rows.push_back(std::move(info));
        }
    }
    return rows;
}

std::string formatRowTable(const std::vector<RowInfo>& rows) {
    const std::vector<std::string> header{"Row", "Rhythm", "Pattern", "Meter", "Tempo (BPM)"};
    std::vector<std::vector<std::string>> cells{header};
    for (const RowInfo& row : rows)
        cells.push_back({std::to_string(row.row), row.rhythm, row.pattern, row.meter,
                         row.tempoRange.empty() ? "-" : row.tempoRange});
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& line : cells)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], line[c].size());

    std::string table;
    for (const auto& line : cells) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            // Row numbers right-aligned, text left-aligned; no padding after the last column.
            const std::string pad(widths[c] - line[c].size(), ' ');
            if (c == 0)
                text += pad + line[c];
            else
                text += "  " + line[c] + (c + 1 < line.size() ? pad : "");
        }
        table += text + '\n';
    }
    return table;
}

double defaultTempo(const std::string& tempoRange) {
    const double middle = tempoRangeMiddle(tempoRange);
    return middle > 0.0 ? middle : 120.0;
}

int32_t resolveRow(const std::vector<RowInfo>& rows, const RenderSettings& settings) {
    const auto count = static_cast<int32_t>(rows.size());
    const std::string listHint = "; `tombelo list` lists them";
    if (settings.pattern) {
        std::vector<int32_t> matches;
        for (const RowInfo& row : rows)
            if (row.pattern == *settings.pattern) matches.push_back(row.row);
        if (matches.empty())
            throw UsageError("no pattern is named \"" + *settings.pattern + "\"" + listHint);
        if (matches.size() > 1)
            throw UsageError("several patterns are named \"" + *settings.pattern + "\" (rows " +
                             std::to_string(matches[0]) + " and " + std::to_string(matches[1]) +
                             "); choose one with --row");
        return matches.front();
    }
    const int32_t row = settings.row.value_or(0);
    if (row >= count)
        throw UsageError("row " + std::to_string(row) + " does not exist: the library has " +
                         std::to_string(count) + (count == 1 ? " row (0)" : " rows (0 to ") +
                         (count == 1 ? "" : std::to_string(count - 1) + ")") + listHint);
    return row;
}

namespace {

int runImport(const RenderSettings& settings, std::ostream& out) {
    using namespace zo::import;
    const auto started = std::chrono::steady_clock::now();
    KeyMap map;
    if (!settings.keyMap.empty()) {
        try {
            map = parseKeyMap(settings.keyMap);
        } catch (const ImportError& e) {
            throw UsageError(std::string("--map: ") + e.what());
        }
    } else if (!settings.keyMapFile.empty()) {
        map = readKeyMapFile(settings.keyMapFile);
    }
    const ReadSource source = readAnySource(settings.importSource, settings.allowOutside);
    const std::vector<int32_t> keys = chooseKeys(source.kit, map);
    if (settings.listOnly) {
        out << describeKit(source.kit, keys, source.format);
        return kExitOk;
    }
    WriteOptions options;
    options.dataFolder = settings.dataFolder.empty() ? zo::dataFolder() : settings.dataFolder;
    options.kitName = settings.kitName;
    options.force = settings.force;
    options.beforeEachRecording = [] { InterruptGuard::check(); };
    writeKit(source.kit, keys, options);
    std::size_t takes = 0;
    for (const auto& instrument : source.kit.instruments)
        for (const auto& layer : instrument.layers)
            takes += layer.takes.size();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    out << "imported \"" << settings.kitName << "\" from the " << formatName(source.format) << " \""
        << source.kit.name << "\": " << source.kit.instruments.size() << " instruments, " << takes
        << " recordings, into " << options.dataFolder << "/samples-db/"
        << libraryPrefix(settings.kitName) << " (" << time << ")\n";
    for (const auto& text : source.kit.ignored)
        out << "  ignored: " << text << "\n";
    return kExitOk;
}

} // namespace

int runMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Engine messages (message boxes in the plug-in) are kept instead of printed: the ones that
    // come with a failure are part of its error line, and a loader failure ends the kit wait.
    MessageRecorder messages;
    InterruptGuard interrupts;
    int code = kExitOk;
    std::string failure;
    try {
        const auto settings = parseCommandLine(args, out);
        if (!settings) return kExitOk;
        switch (settings->command) {
        case Command::kList:
            code = runList(*settings, out);
            break;
        case Command::kRender:
            code = runRender(*settings, out, messages);
            break;
        case Command::kPlay:
            code = runPlay(*settings, out, messages);
            break;
        case Command::kImport:
            code = runImport(*settings, out);
            break;
        }
    } catch (const UsageError& e) {
        failure = e.what();
        code = kExitUsage;
    } catch (const Interrupted& e) {
        failure = e.what();
        code = kExitInterrupted;
    } catch (const std::exception& e) {
        // A wait cut short by the signal fails with an error of its own; the signal is the cause.
        failure = interruptRequested != 0 ? Interrupted().what() : e.what();
        code = interruptRequested != 0 ? kExitInterrupted : kExitFailure;
    } catch (...) {
        failure = "unexpected failure";
        code = kExitFailure;
    }
    if (!failure.empty()) {
        err << "tombelo: error: " << failure << std::endl;
    } else {
        // Nothing failed, yet the engine had something to say.
        for (const std::string& text : messages.takeTexts())
            err << "tombelo: warning: " << text << std::endl;
    }
    return code;
}

} // namespace zo::cli
