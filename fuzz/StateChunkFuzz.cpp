// Restoring the "elck" controls chunk of an instance from arbitrary chunk data, over a rhythm
// library: the demo rhythms, then a file whose tracks repeat one name (and take the name of a
// demo pattern) and a file that cannot be read, which keeps its place without rows.
//
// The chunk data is read here a second time by a plain reading of the entry format, and the
// restore must agree with it: without the marker nothing changes; otherwise controls 2 to 7
// take, in order, the "d_" entries with the empty key (the search wrapping round the list),
// rounded and held to the host range, a NaN leaving its control alone. The bypass never changes.
// Each engine parameter must follow its control as a host change would set it, and saving then
// restoring the result must change nothing.
//
// The selected pattern is always a row of the library, and "Pattern" stands for it: the saved
// file and track names when the library has that track (one of the tracks of that name in that
// file), else the saved row when it exists, else row 0; a restore of data without entries keeps
// the row. The "Pattern At Once" entry, where there is one, sets whether a new pattern starts at
// once.

#include "engine/PluginProcess.h"
#include "fuzz/FuzzSupport.h"
#include "host/ChunkData.h"
#include "host/HostValue.h"
#include "host/PatternState.h"
#include "host/PluginInstance.h"
#include "params/PluginAudioData.h"
#include "rhythms/RhythmLibrary.h"
#include "support/Message.h"
#include "tools/demo-library/Rhythms.h"
#include "tools/demo-library/Smf.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zo;

constexpr int kFirstControl = 2; // 1 is the bypass
constexpr int kLastControl = 7;
constexpr int kPatternControl = 8;
const std::string kRepeatsFile = "8-Repeats.mid";

std::unique_ptr<host::PluginInstance> instance;

struct Entry {
    char tag;
    std::string key;
    double value; // "d_" and "l_" only
};

// The entries in written order, read straight from the format: the marker, then per entry a tag,
// the key up to its zero byte, zero bytes up to a multiple of 4 counted from the data start, and
// a big-endian value; reading stops at an unknown tag or a cut-off entry.
std::vector<Entry> entriesOf(const std::uint8_t* data, std::size_t size) {
    std::vector<Entry> entries;
    if (size < 4 || std::memcmp(data, "\x01\x01\x01\x01", 4) != 0) return entries;
    std::size_t at = 4;
    while (at + 2 <= size) {
        const char tag = char(data[at]);
        const bool known = tag == 'f' || tag == 'l' || tag == 'd' || tag == 's';
        if (data[at + 1] != '_' || !known) break;
        const std::size_t keyStart = at + 2;
        std::size_t keyEnd = keyStart;
        while (keyEnd < size && data[keyEnd] != 0)
            ++keyEnd;
        if (keyEnd == size) break;
        const std::size_t valueAt = (keyEnd + 4) / 4 * 4;
        const std::size_t valueSize = tag == 'd' ? 8 : 4;
        if (valueAt + valueSize > size) break;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < valueSize; ++i)
            bits = bits << 8 | data[valueAt + i];
        Entry entry{tag,
                    std::string(reinterpret_cast<const char*>(data + keyStart), keyEnd - keyStart),
                    0.0};
        if (tag == 'd') {
            std::memcpy(&entry.value, &bits, sizeof entry.value);
        } else if (tag == 'l') {
            entry.value = double(std::int32_t(std::uint32_t(bits)));
        }
        entries.push_back(std::move(entry));
        at = valueAt + valueSize;
    }
    return entries;
}

std::vector<double> unnamedDoubles(const std::vector<Entry>& entries) {
    std::vector<double> values;
    for (const Entry& e : entries)
        if (e.tag == 'd' && e.key.empty()) values.push_back(e.value);
    return values;
}

// The first "l_" entry whose key begins with `prefix`: the rest of its key and its value.
std::optional<std::pair<std::string, double>> firstNamed(const std::vector<Entry>& entries,
                                                         const std::string& prefix) {
    for (const Entry& e : entries)
        if (e.tag == 'l' && e.key.compare(0, prefix.size(), prefix) == 0)
            return std::make_pair(e.key.substr(prefix.size()), e.value);
    return std::nullopt;
}

// The value of the first "l_" entry with this key.
std::optional<double> firstLong(const std::vector<Entry>& entries, const std::string& key) {
    for (const Entry& e : entries)
        if (e.tag == 'l' && e.key == key) return e.value;
    return std::nullopt;
}

std::string fileNameOf(const MidiFileData& rhythm) {
    return std::filesystem::path(rhythm.name).filename().string();
}

// Whether the row plays a track of that name from that file.
bool rowIsNamed(const RhythmList& rhythms, int32_t row, const std::string& file,
                const std::string& track) {
    int32_t r = 0, t = 0;
    if (!rowToRhythmTrack(rhythms, row, r, t)) return false;
    const MidiFileData& rhythm = rhythms[std::size_t(r)];
    return fileNameOf(rhythm) == file && rhythm.trackNames[std::size_t(t)] == track;
}

// Whether the library has a row of that file and track name.
bool libraryHas(const RhythmList& rhythms, const std::string& file, const std::string& track) {
    for (int32_t row = 0; row < rowCount(rhythms); ++row)
        if (rowIsNamed(rhythms, row, file, track)) return true;
    return false;
}

void checkRestoredPattern(const std::vector<Entry>& entries) {
    const auto engine = instance->engine();
    const RhythmList& rhythms = engine->getRhythms();
    const RowSelection selected = engine->getActiveRow();
    int32_t rhythmIndex = -1, trackIndex = -1;
    FUZZ_EXPECT(rowToRhythmTrack(rhythms, selected.row, rhythmIndex, trackIndex) &&
                    rhythmIndex == selected.rhythmIndex && trackIndex == selected.trackIndex,
                "the selection (row " + std::to_string(selected.row) + ", rhythm " +
                    std::to_string(selected.rhythmIndex) + ", track " +
                    std::to_string(selected.trackIndex) + ") is not a row of the library");
    // The saved value stays where it selects the row (a host may set any value within its step).
    const int32_t pattern = instance->controlValue(kPatternControl);
    FUZZ_EXPECT(host::PatternHostValue(host::PatternRowOf(pattern, rowCount(rhythms))) ==
                    host::PatternHostValue(selected.row),
                "\"Pattern\" is " + std::to_string(pattern) + ", which does not select row " +
                    std::to_string(selected.row));

    const auto file = firstNamed(entries, "Pattern File:");
    const auto track = firstNamed(entries, "Pattern Track:");
    const auto row = firstLong(entries, "Pattern Row");
    const bool rowExists = row && *row >= 0.0 && *row < double(rowCount(rhythms));
    if (entries.empty()) {
        FUZZ_EXPECT(selected.row == 0,
                    "a restore without entries moved the row to " + std::to_string(selected.row));
    } else if (file && track && libraryHas(rhythms, file->first, track->first)) {
        FUZZ_EXPECT(rowIsNamed(rhythms, selected.row, file->first, track->first),
                    "row " + std::to_string(selected.row) + " is not \"" + track->first + "\" of " +
                        file->first);
    } else {
        const int32_t expected = rowExists ? int32_t(*row) : 0;
        FUZZ_EXPECT(selected.row == expected, "row " + std::to_string(selected.row) +
                                                  " restored, expected " +
                                                  std::to_string(expected));
    }

    const auto atOnce = firstLong(entries, "Pattern At Once");
    const bool expectedAtOnce = atOnce && *atOnce != 0.0;
    FUZZ_EXPECT(engine->switchesAtOnce() == expectedAtOnce,
                "a new pattern starts " +
                    std::string(engine->switchesAtOnce() ? "at once" : "at the next bar"));
}

int32_t hostValueOf(double saved) {
    const double lowest = std::numeric_limits<int32_t>::min();
    const double highest = std::numeric_limits<int32_t>::max();
    const double rounded = std::floor(saved + 0.5);
    return int32_t(rounded < lowest ? lowest : rounded > highest ? highest : rounded);
}

std::vector<int32_t> controlValues() {
    std::vector<int32_t> values;
    for (int i = 1; i <= kLastControl; ++i)
        values.push_back(instance->controlValue(i));
    return values;
}

void checkEngineFollowsControls() {
    const auto engineData = instance->engine()->getAudioData();
    audio::PluginAudioData reference;
    for (int i = kFirstControl; i <= kLastControl; ++i) {
        audio::AudioParam* expected = reference.param(std::size_t(i));
        expected->set(host::fromHostValue(instance->controlValue(i)));
        const audio::AudioParam* actual = engineData->param(std::size_t(i));
        FUZZ_EXPECT(actual->getNormalized() == expected->getNormalized() &&
                        actual->getPlain() == expected->getPlain(),
                    "parameter " + std::to_string(i) + " is " +
                        std::to_string(actual->getNormalized()) + " for control value " +
                        std::to_string(instance->controlValue(i)));
    }
}

// The demo rhythms, then a file whose tracks repeat a name and borrow one from the demo, then a
// file that is no rhythm file at all.
void writeRhythmLibrary(const std::string& data) {
    demo::writeRhythms(data);
    demo::SmfTrack conductor;
    conductor.timeSignature(4, 4);
    std::vector<std::vector<std::uint8_t>> tracks{conductor.chunk(0)};
    for (const char* name : {"Same", "Maqsum - Basic", "Same", "Other", "Same"}) {
        demo::SmfTrack track;
        track.trackName(name);
        track.channelMessage(0, 0x90, 36, 100);
        track.channelMessage(240, 0x80, 36, 0);
        tracks.push_back(track.chunk(1920));
    }
    const std::vector<std::uint8_t> repeats = demo::smfFile(480, tracks);
    std::ofstream(data + "/midi-files/" + kRepeatsFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(repeats.data()), std::streamsize(repeats.size()));
    std::ofstream(data + "/midi-files/9-Broken.mid", std::ios::binary) << "MThd";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string root = fuzz::scratchFolder();
    writeRhythmLibrary(root + "/data");
    ::setenv("XDG_DATA_HOME", (root + "/no-data").c_str(), 1);
    setMessageHandler([](const std::string&, const std::string&) {});
    instance = std::make_unique<host::PluginInstance>(root + "/data");
    std::atexit([] { instance.reset(); });
    // The library must be the one written, or the pattern checks check nothing.
    const RhythmList& rhythms = instance->engine()->getRhythms();
    FUZZ_EXPECT(rhythms.size() == 9 && rowCount(rhythms) > 5 &&
                    fileNameOf(rhythms[7]) == kRepeatsFile && rhythms[8].tracks.empty(),
                std::to_string(rhythms.size()) + " rhythms, " + std::to_string(rowCount(rhythms)) +
                    " rows");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every input starts from a fresh instance's controls and pattern, so that a finding
    // reproduces alone.
    for (int i = kFirstControl; i <= kPatternControl; ++i)
        instance->setControlValue(i, instance->controlDefault(i));
    instance->engine()->getRowSelector().select(0);
    instance->engine()->setSwitchAtOnce(false);
    const std::vector<int32_t> before = controlValues();

    const std::vector<std::uint8_t> chunk =
        host::MakeChunk(std::vector<std::uint8_t>(data, data + size));
    FUZZ_EXPECT(instance->restoreState(chunk.data(), chunk.size()), "a whole chunk was refused");

    std::vector<int32_t> expected = before;
    const std::vector<Entry> entries = entriesOf(data, size);
    const std::vector<double> saved = unnamedDoubles(entries);
    for (int i = kFirstControl; i <= kLastControl && !saved.empty(); ++i) {
        const double v = saved[std::size_t(i - kFirstControl) % saved.size()];
        if (!std::isnan(v)) expected[std::size_t(i - 1)] = hostValueOf(v);
    }
    const std::vector<int32_t> after = controlValues();
    for (int i = 1; i <= kLastControl; ++i)
        FUZZ_EXPECT(after[std::size_t(i - 1)] == expected[std::size_t(i - 1)],
                    "control " + std::to_string(i) + " is " +
                        std::to_string(after[std::size_t(i - 1)]) + ", expected " +
                        std::to_string(expected[std::size_t(i - 1)]));
    checkEngineFollowsControls();
    checkRestoredPattern(entries);

    const RowSelection restored = instance->engine()->getActiveRow();
    const std::vector<std::uint8_t> state = instance->saveState();
    FUZZ_EXPECT(instance->restoreState(state.data(), state.size()), "the saved state was refused");
    const int32_t again = instance->engine()->getActiveRow().row;
    FUZZ_EXPECT(again == restored.row, "restoring the saved state moved the pattern from row " +
                                           std::to_string(restored.row) + " to row " +
                                           std::to_string(again));
    FUZZ_EXPECT(controlValues() == after && instance->saveState() == state,
                "restoring the saved state changed it");
    return 0;
}
