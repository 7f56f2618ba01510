// Every kind of broken file and value the instrument reads, with the clear error it must give and
// what must keep working. One table per kind of input:
//
// A named pipe in a file's place is refused at once, without waiting for a writer, and reported
// as a file that cannot be opened.
//
//   sample files      one "Unable to find some samples" report naming the file; the other keys
//                     of the kit load and play, the loader's bookkeeping stays exact
//   rhythm files      a log line naming the file and the MIDI error; the file offers no
//                     pattern but keeps its place, so the others keep their tempo ranges
//   library and       the instance is not created; one message box with the reader's text,
//   settings files    the same text in the log, nothing else
//   state chunks      only well-formed entries change controls; a chunk without the marker or
//                     with a broken header changes nothing
//   host values       the output stays finite and host notes still sound

#include "stress/StressSupport.h"

#include "common/PlantedPipe.h"
#include "host/ChunkData.h"
#include "host/HostValue.h"
#include "host/PluginInstance.h"
#include "library/WavBytes.h"
#include "renderer/SmfWriter.h"
#include "rhythms/MidiFile.h"
#include "support/Folders.h"
#include "support/NewProcess.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace zo;
using namespace zo::test;
using ::testing::HasSubstr;

namespace {

// Every engine of this program logs into a folder of its own, which the rows that promise a
// log line read back.
class LogFolder : public ::testing::Environment {
public:
    // Runs once before the first test. logFolder() never creates its folder, and without it the
    // process would run with no log, so the folder is made here under a temporary XDG_DATA_HOME.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", root.str().c_str(), 1);
        boost::filesystem::create_directories(root.path() / "tombeloRTAS" / "logs");
    }
    // Builds the path from the variable rather than from root, so it is the same file that
    // logFolder() + "tombeloRTAS.log" names in whichever process reads it.
    static std::string text() {
        return readFile(std::string(std::getenv("XDG_DATA_HOME")) +
                        "/tombeloRTAS/logs/tombeloRTAS.log");
    }

private:
    // Lives as long as the environment object, so the log folder outlasts every test.
    TempDir root;
};
// Registered during static initialisation, so googletest runs SetUp before any test and takes
// ownership of the object.
const auto* const kLogFolder = ::testing::AddGlobalTestEnvironment(new LogFolder);

// The full path of a sample file in the data folder, the form in which the expected error texts
// quote it.
std::string samplePath(const TempDir& data, const std::string& file) {
    return data.str() + "/samples-db/t/" + file;
}

// Replaces the first occurrence only. A missing `from` fails the current test, naming the piece,
// and returns the text unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The search resumes one character after each hit, so overlapping pieces count: "aaa" holds "aa"
// twice.
int count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

} // namespace

// ---- sample files

TEST(BadInput, BrokenSampleFileSilencesOnlyItsOwnKey) {
    const std::string samples = packInt24(std::vector<int32_t>(100, 3000000));
    // Every row that needs a valid layout differs only in its format body, so just the format
    // decides the outcome.
    const auto wav = [&](const std::string& fmt) {
        return riff(chunk("fmt ", fmt) + chunk("data", samples));
    };
    enum Kind { kCannotOpen, kCorrupt, kUnsupported };
    struct Row {
        const char* what;
        std::optional<std::string> bytes; // none: no file at all
        Kind error;
        bool folder = false;
        bool pipe = false;
    };
    // Each row breaks broken.wav alone; before.wav and after.wav stay valid in every row.
    const Row rows[] = {
        {"missing", std::nullopt, kCannotOpen},
        {"a folder in its place", std::nullopt, kCannotOpen, true},
        {"a named pipe in its place", std::nullopt, kCannotOpen, false, true},
        {"empty", "", kCorrupt},
        {"not RIFF", "RIFX" + riff(fmtMono24(48000) + chunk("data", samples)).substr(4), kCorrupt},
        {"data chunk longer than the file", riff(fmtMono24(48000) + chunk("data", samples, 5000)),
         kCorrupt},
        {"chunk id with a control byte",
         riff(chunk(std::string("\x01xyz", 4), "") + fmtMono24(48000) + chunk("data", samples)),
         kCorrupt},
        {"no data chunk", riff(fmtMono24(48000)), kCorrupt},
        {"block align 0", wav(fmtBody(1, 1, 48000, 0, 24)), kCorrupt},
        {"16-bit", wav(fmtBody(1, 1, 48000, 2, 16)), kUnsupported},
        {"float", wav(fmtBody(3, 1, 48000, 4, 32)), kUnsupported},
        // found by fuzzing: converted to 48000 Hz this file would have claimed 16000 times its size
        {"3 Hz", wav(fmtBody(1, 1, 3, 3, 24)), kUnsupported},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir data;
        // A fresh data folder per row, with a three-key kit in which only key 37 uses broken.wav,
        // so keys 36 and 38 show that the rest of the kit still loads.
        writeKitLibrary(
            data, {{"before.wav", 1000, 2000000}, {"after.wav", 1000, -2000000}},
            {{"kit-tombelo", {{36, {"before.wav"}}, {37, {"broken.wav"}}, {38, {"after.wav"}}}}});
        const std::string path = samplePath(data, "broken.wav");
        // A row without bytes, folder or pipe leaves the file missing.
        if (row.bytes) data.write("samples-db/t/broken.wav", *row.bytes);
        if (row.folder) boost::filesystem::create_directories(path);
        // Held in an optional that lives until the end of the iteration, so the pipe is still in
        // place while the engine loads the kit.
        std::optional<PlantedPipe> pipe;
        if (row.pipe) pipe.emplace(path);
        const std::string quoted = "\"" + path + "\"";
        // The text follows the row's kind: a corrupt row gives "File \"<path>\" is corrupt or not
        // a Wav file".
        const std::string error =
            row.error == kCannotOpen ? "Error : Unable to open file " + quoted + " for reading."
            : row.error == kCorrupt  ? "File " + quoted + " is corrupt or not a Wav file"
                                     : "File " + quoted + " uses unsupported encoding.";

        // Installed before the engine exists, so the message it shows is recorded instead of
        // reaching standard error.
        MessageRecorder messages;
        ::testing::internal::CaptureStdout();
        PluginProcess engine(data.str());
        BlockDriver host(engine);
        // Returns from the test when the kit never finishes loading, since every check below needs
        // a loaded kit.
        ASSERT_TRUE(host.untilKitLoaded());
        const std::string out = ::testing::internal::GetCapturedStdout();

        // The same failure must appear exactly once each: as one message, as one standard-output
        // line and as one log line.
        EXPECT_EQ(messages.take(), std::vector<std::string>{kUnableToFindSamples});
        EXPECT_EQ(out, "UnableToFindSomeSamples:" + error + "\n");
        EXPECT_EQ(count(LogFolder::text(), "error - UnableToFindSomeSamples:" + error), 1);
        expectLoaderConsistent(engine.getDataLoad(), "kit-tombelo");
        // Each key gets its own block and its voices are removed afterwards, so a voice still
        // ringing from key 36 cannot give key 37 a peak.
        for (const int note : {36, 37, 38}) {
            host.render(128, {midiMessage(0x90, static_cast<uint8_t>(note), 100)});
            EXPECT_EQ(host.peak() > 0.0f, note != 37) << note;
            engine.noteOff(PluginProcess::kRemoveVoices, note);
        }
    }
}

TEST(BadInput, UnknownKitNameIsReportedOnceAndTheActiveKitPlaysOn) {
    TempDir data;
    writeKitLibrary(data, {{"a.wav", 1000, 2000000}}, {{"kit-tombelo", {{36, {"a.wav"}}}}});
    MessageRecorder messages;
    ::testing::internal::CaptureStdout();
    PluginProcess engine(data.str());
    BlockDriver host(engine);
    ASSERT_TRUE(host.untilKitLoaded());
    // Asked after a good kit has loaded; the second wait lets the loader finish handling this
    // request.
    engine.getDataLoad().requestKit("kit-that-is-not-there");
    ASSERT_TRUE(host.untilKitLoaded());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "UnableToFindSomeSamples:LoaderSetupData::zo::LoaderSetupData::loadKit: The kit "
              "name does not exist : kit-that-is-not-there\n");
    EXPECT_EQ(messages.take(), std::vector<std::string>{kUnableToFindSamples});
    // The kit that was active before the unknown name stays active, and key 36 still sounds below.
    expectLoaderConsistent(engine.getDataLoad(), "kit-tombelo");
    host.render(128, {midiMessage(0x90, 36, 100)});
    EXPECT_GT(host.peak(), 0.0f);
}

// ---- rhythm files

TEST(BadInput, BrokenRhythmFileKeepsItsPlaceWithoutPatternsAndALogLine) {
    // A well-formed file. Its first 14 bytes are the header chunk, which the broken rows reuse in
    // front of their own track bytes.
    const std::string good = smfBytes({{trackName("Main")}, {noteOn(0, 36, 100)}}, 96);
    // A track chunk header that the broken rows follow with their own event bytes.
    const std::string track = "MTrk" + std::string("\0\0\0\x08", 4);
    struct Row {
        const char* what;
        std::string bytes;
        int code; // the MIDI error in the log line; 0: not read at all
        bool folder = false;
        bool pipe = false;
    };
    // Each row is placed between two good files, so its effect on the order of rhythms shows.
    const Row rows[] = {
        {"empty", "", kMidiNoHeaderTag},
        {"not a MIDI file", "RIFF\x04\0\0\0WAVE", kMidiNoHeaderTag},
        {"header cut short", std::string("MThd\0\0\0", 7), kMidiBadHeaderLength},
        {"track cut short", good.substr(0, good.size() - 4), kMidiNoDeltaTime},
        {"foreign chunk for a track", good.substr(0, 14) + "XTRK" + good.substr(18),
         kMidiNoTrackTag},
        {"status byte 0xF4", good.substr(0, 14) + track + std::string("\x00\xF4\x00\x00", 4),
         kMidiBadStatus},
        {"data byte without a status",
         good.substr(0, 14) + track + std::string("\x00\x24\x40\x00", 4), kMidiNoRunningStatus},
        {"meta event longer than the file",
         good.substr(0, 14) + track + std::string("\x00\xFF\x03\x7F", 4), kMidiShortMetaData},
        {"a folder named like a rhythm", "", 0, true},
        {"a named pipe named like a rhythm", "", 0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir data;
        data.write("midi-files/1-Good.mid", good);
        data.write("midi-files/3-Good.mid", good);
        // Named to sort between 1-Good.mid and 3-Good.mid.
        const std::string path = data.str() + "/midi-files/2-Broken.mid";
        std::optional<PlantedPipe> pipe;
        if (row.folder)
            boost::filesystem::create_directories(path);
        else if (row.pipe)
            pipe.emplace(path);
        else
            data.write("midi-files/2-Broken.mid", row.bytes);

        MessageRecorder messages;
        PluginProcess engine(data.str());
        const RhythmList& rhythms = engine.getRhythms();
        // A broken file holds its place, so the third file keeps the third tempo range; a
        // folder or a pipe is no rhythm file and takes no place.
        const bool takesPlace = !row.folder && !row.pipe;
        // A broken file holds index 1, so the third file sits at 2 and the list has 3 entries; a
        // folder or pipe moves it to index 1 with 2 entries.
        const std::size_t third = takesPlace ? 2 : 1;
        ASSERT_EQ(rhythms.size(), third + 1);
        EXPECT_THAT(rhythms[0].name, HasSubstr("1-Good.mid"));
        EXPECT_THAT(rhythms[third].name, HasSubstr("3-Good.mid"));
        if (takesPlace) {
            EXPECT_TRUE(rhythms[1].tracks.empty());
        }
        // Two rows in every case, one per good file, because the broken entry offers no pattern.
        ASSERT_EQ(rowCount(rhythms), 2);
        engine.getRowSelector().select(1);
        // The second row belongs to the third file's rhythm, whatever sits in between.
        EXPECT_EQ(engine.getActiveRow().rhythmIndex, static_cast<int32_t>(third));
        // Ending the expected line with the code and a newline pins the exact MIDI error; with
        // code 0 even the prefix must be absent.
        const std::string line = "error - Rhythm file \"" + path + "\" cannot be read, MIDI error ";
        if (row.code != 0)
            EXPECT_EQ(count(LogFolder::text(), line + std::to_string(row.code) + "\n"), 1);
        else
            EXPECT_EQ(count(LogFolder::text(), line), 0);
        // Rhythm errors go to the log only, never to the user.
        EXPECT_TRUE(messages.take().empty());
    }

    // In the first place it leaves the first row to the next rhythm, from the start on.
    TempDir data;
    // A file that stops right after its header tag.
    data.write("midi-files/1-Broken.mid", std::string("MThd"));
    data.write("midi-files/2-Good.mid", good);
    PluginProcess engine(data.str());
    const RowSelection first = engine.getActiveRow();
    EXPECT_EQ(first.row, 0);
    // Row 0 skips the broken first rhythm and starts on the second.
    EXPECT_EQ(first.rhythmIndex, 1);
    EXPECT_EQ(first.trackIndex, 1);
}

// ---- library and settings files: the instance is not created

TEST(BadInput, BrokenLibraryOrSettingsFileFailsTheInstanceWithOneMessage) {
    // The smallest well-formed setup and kit map. Most rows change one piece of these through
    // replaced(), so each row carries a single fault.
    const std::string setup = "<SetupData><VelocityGroup><Name>g</Name></VelocityGroup>"
                              "<Sample><Name>s</Name></Sample></SetupData>";
    const std::string kitMap = "<SetupDataKitMap><Map><KitName>k</KitName>"
                               "<Key><Number>36</Number></Key></Map></SetupDataKitMap>";
    // 100000 opening tags, far beyond the 64 levels named in the expected message.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<x>";
    struct Row {
        const char* what;
        std::string setup;
        std::string kitMap;
        std::optional<std::string> settings; // with a settings file, the engine reads it
        std::string message;                 // the whole text; "{setup}" etc. name the files
        bool pipe = false;                   // the settings file a named pipe
    };
    // A row with settings builds the engine without a folder, so dataFolder() must read the
    // settings file; the other rows pass the data folder directly.
    const Row rows[] = {
        {"setup file not well-formed", "<SetupData><Sample>", kitMap, std::nullopt,
         "{setup}(1): unexpected end of data"},
        // deep enough to exhaust the stack if the XML reader were given it
        {"setup file nested 100000 deep", "<SetupData>" + deep, kitMap, std::nullopt,
         "{setup}(1): elements nested more than 64 levels deep"},
        {"setup file without its root", "<Setup/>", kitMap, std::nullopt,
         "No such node (SetupData)"},
        {"sample defined twice",
         replaced(setup, "</SetupData>", "<Sample><Name>s</Name></Sample></SetupData>"), kitMap,
         std::nullopt, "KitData::zo::KitData::addSample: The sample name already exists : s"},
        {"key number out of range", setup, replaced(kitMap, ">36<", ">200<"), std::nullopt,
         "MapData::zo::MapData::addKey: The key number is out of range : 200"},
        {"kit map naming an unknown part", setup,
         replaced(kitMap, "</Key>",
                  "<Part><VelEnd>1</VelEnd><VelStart>1</VelStart><Name>nope</Name></Part></Key>"),
         std::nullopt, "MapData::zo::MapData::addKeyPart: The part name does not exist : nope"},
        {"settings file without '='", setup, kitMap, "DataFolder\n",
         "{settings}(1): '=' character not found in line"},
        {"settings file with the key twice", setup, kitMap, "DataFolder=/a\nDataFolder=/b\n",
         "{settings}(2): duplicate key name"},
        {"settings file without DataFolder", setup, kitMap, "[Paths]\nDataFolder={data}\n",
         "No such node (DataFolder)"},
        {"settings file a named pipe", setup, kitMap, "", "{settings}: not a regular file", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir data, config;
        const std::string setupPath = data.write("samples-db/tSetupData.xml", row.setup);
        data.write("samples-db/tSetupDataKitMap.xml", row.kitMap);
        // Where settingsFilePath() looks once XDG_CONFIG_HOME points at config.
        const std::string settingsPath = config.str() + "/PelmoraAudio/tombelo/tombelo.ini";
        std::string message = row.message;
        // Each placeholder is replaced once, at its first occurrence, with the real path.
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"{setup}", setupPath},
                                          {"{settings}", settingsPath},
                                          {"{data}", data.str()}})
            if (const auto at = message.find(name); at != std::string::npos)
                message.replace(at, name.size(), value);

        MessageRecorder messages;
        std::unique_ptr<PluginProcess> engine;
        if (row.settings) {
            std::string settings = *row.settings;
            if (const auto at = settings.find("{data}"); at != std::string::npos)
                settings.replace(at, 6, data.str());
            config.write("PelmoraAudio/tombelo/tombelo.ini", settings);
            std::optional<PlantedPipe> pipe;
            // The file written above is removed and a pipe put in its place; the row's empty
            // settings text is never read.
            if (row.pipe) {
                boost::filesystem::remove(settingsPath);
                pipe.emplace(settingsPath);
            }
            ::setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
            ::setenv("XDG_CONFIG_DIRS", (config.str() + "/none").c_str(), 1);
            // A folder resolved by an earlier test would otherwise be reused and the settings file
            // never read.
            resetDataFolderCache();
            EXPECT_ANY_THROW(engine = std::make_unique<PluginProcess>());
            ::unsetenv("XDG_CONFIG_HOME");
            // Later tests see no settings file and resolve their folder afresh.
            resetDataFolderCache();
        } else {
            EXPECT_ANY_THROW(engine = std::make_unique<PluginProcess>(data.str()));
        }
        // Still null because make_unique threw before the assignment.
        EXPECT_EQ(engine, nullptr);
        // The recorder joins title and text, so the title here is "Error".
        EXPECT_EQ(messages.take(), std::vector<std::string>{"Error: " + message});
        // Exactly once, though the log is shared by every test in this process.
        EXPECT_EQ(count(LogFolder::text(), message), 1);
    }
}

// The log is process-wide and configured once: a settings error of the process's first instance
// must reach it as well, though that instance is never created. Each row runs in a process of
// its own, where nothing has configured the log yet; the log announces itself once per instance.
TEST(BadInput, SettingsErrorOfAProcessFirstInstanceReachesTheLog) {
    // The third row fails nothing and checks that a good instance logs no error.
    const struct {
        const char* what;
        std::string settings;
        std::string message; // empty: the instance is created
    } rows[] = {
        {"settings file without '='", "DataFolder\n", "(1): '=' character not found in line"},
        {"settings file without DataFolder", "[Paths]\nDataFolder=/x\n",
         "No such node (DataFolder)"},
        {"readable settings file", "DataFolder=/nonexistent\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string log = runInNewProcess([&row] {
            // The process ends without destructors: everything it writes stays in this folder,
            // which the body removes itself.
            const std::string folder = std::getenv("XDG_DATA_HOME");
            {
                // Scoped so the recorder and the configuration folder are gone before the log is
                // read.
                TempDir config;
                config.write("PelmoraAudio/tombelo/tombelo.ini", row.settings);
                ::setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
                ::setenv("XDG_CONFIG_DIRS", (config.str() + "/none").c_str(), 1);
                resetDataFolderCache();
                MessageRecorder messages;
                try {
                    // Destroyed at once when construction succeeds; a failed construction reports
                    // through the recorder and the log before throwing.
                    PluginProcess engine;
                } catch (const std::exception&) {
                }
            }
            const std::string text = LogFolder::text();
            boost::filesystem::remove_all(folder);
            return text;
        });
        // "] " closes the running number, so this counts only error lines: one for a failed
        // instance, none for the readable file.
        EXPECT_EQ(count(log, "] error - "), row.message.empty() ? 0 : 1) << log;
        // An empty message matches any text, so the readable row is checked by the counts alone.
        EXPECT_THAT(log, HasSubstr(row.message));
        // One announcement, though configureLog() may run more than once, shows the log was
        // configured once in this process.
        EXPECT_EQ(count(log, "] info - tombeloRTAS\n"), 1) << log;
    }
}

// ---- state chunks

TEST(BadInput, BrokenStateChunkChangesOnlyWhatItHoldsWhole) {
    // One double entry per value, each without a name.
    const auto data = [](const std::vector<double>& values) {
        host::CChunkWriter w;
        for (const double v : values)
            w.AddDouble("", v);
        return w.Data();
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int32_t top = std::numeric_limits<int32_t>::max();
    const int32_t bottom = std::numeric_limits<int32_t>::min();
    std::vector<uint8_t> noMarker = data({1, 2, 3, 4, 5, 6});
    // Overwrites the first byte, so the data no longer starts with the marker.
    noMarker[0] = 2;
    std::vector<uint8_t> cutShort = data({10, 20, 30});
    // Drops the last byte, leaving the third entry incomplete.
    cutShort.resize(cutShort.size() - 1);
    const std::vector<uint8_t> oneEntry = data({7});
    std::vector<uint8_t> unknownTag = data({1, 2, 3});
    unknownTag[16] = 'q'; // the second entry's tag

    struct Row {
        const char* what;
        std::vector<uint8_t> chunk; // header and data
        bool accepted;
        std::vector<std::optional<int32_t>> controls; // 2 to 7; none: unchanged
    };
    // Puts the header in front of the data.
    const auto whole = [](const std::vector<uint8_t>& d) { return host::MakeChunk(d); };
    std::vector<uint8_t> sizeTooLarge = whole(data({1, 2, 3, 4, 5, 6}));
    // Bytes 0 to 3 hold the size, byte 3 the lowest (the row below sets it to 8), so this claims
    // one byte more than the chunk has.
    sizeTooLarge[3] += 1;
    std::vector<uint8_t> sizeBelowHeader = whole(data({1}));
    sizeBelowHeader[0] = sizeBelowHeader[1] = sizeBelowHeader[2] = 0;
    sizeBelowHeader[3] = 8;
    const std::nullopt_t same = std::nullopt;
    // Whole entries repeat over the six controls: {10, 20} fills them as 10, 20, 10, 20, 10, 20.
    // NaN leaves its control alone, infinities and huge values clamp to the int32 limits, and 2.5
    // rounds to 3.
    const Row rows[] = {
        {"data without the marker", whole(noMarker), true, {same, same, same, same, same, same}},
        {"data shorter than the marker",
         whole({1, 1, 1}),
         true,
         {same, same, same, same, same, same}},
        {"chunk shorter than its header",
         std::vector<uint8_t>(40, 0),
         false,
         {same, same, same, same, same, same}},
        {"size field beyond the chunk", sizeTooLarge, false, {same, same, same, same, same, same}},
        {"size field below the header",
         sizeBelowHeader,
         false,
         {same, same, same, same, same, same}},
        {"last entry cut short", whole(cutShort), true, {10, 20, 10, 20, 10, 20}},
        {"unknown tag ends the entries", whole(unknownTag), true, {1, 1, 1, 1, 1, 1}},
        {"one entry for six controls", whole(oneEntry), true, {7, 7, 7, 7, 7, 7}},
        {"NaN, infinities and huge values",
         whole(data({nan, inf, -inf, 1e300, -1e300, 2.5})),
         true,
         {same, top, bottom, top, bottom, 3}},
    };
    TempDir folder;
    MessageRecorder quiet;
    // One instance serves every row, on an empty folder; the recorder catches whatever it reports
    // about that folder.
    host::PluginInstance instance(folder.str());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Defaults before each row, so an entry of `same` means the default value.
        for (int i = 2; i <= 7; ++i)
            instance.setControlValue(i, instance.controlDefault(i));
        // Control 1 must keep its value whatever the chunk holds.
        const int32_t bypass = instance.controlValue(1);
        EXPECT_EQ(instance.restoreState(row.chunk.data(), row.chunk.size()), row.accepted);
        EXPECT_EQ(instance.controlValue(1), bypass);
        for (int i = 2; i <= 7; ++i) {
            // Control 2 takes entry 0, control 7 entry 5.
            const auto& want = row.controls[static_cast<std::size_t>(i - 2)];
            EXPECT_EQ(instance.controlValue(i), want ? *want : instance.controlDefault(i)) << i;
            // The engine follows its control, whatever the chunk held.
            const float normalized =
                instance.engine()->getAudioData()->param(std::size_t(i))->getNormalized();
            // Holds even after NaN or huge values.
            EXPECT_TRUE(normalized >= 0.0f && normalized <= 1.0f) << i;
        }
    }
}

// ---- values from the host

TEST(BadInput, UnusableHostValuesKeepTheOutputFiniteAndNotesSounding) {
    TempDir data;
    writeKitLibrary(data, {{"a.wav", 20000, 4000000}}, {{"kit-tombelo", {{36, {"a.wav"}}}}});
    data.write("midi-files/1-Beat.mid",
               smfBytes({{trackName("Main")}, {noteOn(0, 36, 100), noteOn(96, 36, 100)}}, 96));
    struct Row {
        const char* what;
        double tempo;
        int32_t position;
        std::vector<uint8_t> midi; // one message, sent before the test note
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {"tempo 0", 0.0, 0, {}},
        {"negative tempo", -120.0, 0, {}},
        {"tempo NaN", nan, 0, {}},
        {"infinite tempo", std::numeric_limits<double>::infinity(), 0, {}},
        {"huge tempo", 1e300, 0, {}},
        {"tiny tempo", 1e-300, 0, {}},
        {"position at the bottom", 120.0, std::numeric_limits<int32_t>::min(), {}},
        {"position at the top", 120.0, std::numeric_limits<int32_t>::max() - 100, {}},
        {"note with the top bit set", 120.0, 0, {0x90, 0xA4, 0x64}},
        {"velocity with the top bit set", 120.0, 0, {0x90, 0x24, 0xE4}},
        {"status 0xF4", 120.0, 0, {0xF4, 0x24, 0x64}},
        {"data byte without a status", 120.0, 0, {0x24, 0x64, 0x00}},
        {"sustain with a strange value", 120.0, 0, {0xB0, 0x40, 0xFF}},
    };
    MessageRecorder quiet;
    host::PluginInstance instance(data.str());
    // Control 7 is at 1.0 while the rows run and at 0.0 for the host-note check below, then set
    // back.
    instance.setControlValue(7, host::toHostValue(1.0));
    std::vector<float> left(512), right(512);
    // Returns -1 as soon as any sample is not finite, otherwise the largest magnitude over both
    // channels, so a check for a value of at least 0 catches NaN and infinity.
    const auto render = [&](double tempo, int32_t position) {
        instance.setSampleRate(48000);
        instance.setTransport(tempo, true, position);
        float* out[2] = {left.data(), right.data()};
        instance.render(out, out, 512);
        float peak = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return -1.0f;
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        return peak;
    };
    auto engine = instance.engine();
    // Renders blocks at a normal tempo until the loader's thread has finished the kit, up to
    // 100000 blocks.
    for (int i = 0; i < 100000 && !engine->isKitLoaded(); ++i)
        render(120.0, 0);
    ASSERT_TRUE(engine->isKitLoaded());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Twenty blocks per row; the row's MIDI message goes only into the first.
        for (int block = 0; block < 20; ++block) {
            if (!row.midi.empty() && block == 0)
                instance.addMidi(0, row.midi.data(), static_cast<int>(row.midi.size()));
            // Added as unsigned so that the top position plus 19 × 512 = 9728 wraps to a negative
            // value instead of overflowing a signed int.
            const auto position = static_cast<int32_t>(static_cast<uint32_t>(row.position) +
                                                       static_cast<uint32_t>(block) * 512u);
            ASSERT_GE(render(row.tempo, position), 0.0f) << block;
        }
        // A host note still sounds afterwards.
        for (int note = 0; note < 128; ++note)
            engine->noteOff(PluginProcess::kRemoveVoices, note);
        const uint8_t note[3] = {0x90, 36, 100};
        instance.setControlValue(7, host::toHostValue(0.0));
        instance.addMidi(0, note, 3);
        EXPECT_GT(render(120.0, 0), 0.0f);
        instance.setControlValue(7, host::toHostValue(1.0));
    }
}
