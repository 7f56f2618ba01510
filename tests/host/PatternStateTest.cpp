// The "Pattern" control and the selected pattern in the saved state, over a small rhythm library.

#include "host/PatternState.h"
#include "host/ChunkData.h"
#include "host/HostFixture.h"
#include "host/HostValue.h"
#include "params/PluginAudioData.h"
#include "renderer/SmfWriter.h"
#include "support/Folders.h"
#include "support/NewProcess.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zo;
using namespace zo::host;
using namespace zo::test;

namespace {

// A track name of any length: the meta event's length as a variable-length quantity.
SmfEvent anyTrackName(const std::string& name) {
    SmfEvent e{0, {0xFF, 0x03}};
    for (int shift = 21; shift > 0; shift -= 7)
        if (name.size() >> shift)
            e.bytes.push_back(static_cast<uint8_t>(0x80 | ((name.size() >> shift) & 0x7F)));
    e.bytes.push_back(static_cast<uint8_t>(name.size() & 0x7F));
    e.bytes.insert(e.bytes.end(), name.begin(), name.end());
    return e;
}

std::string rhythmFile(const std::vector<std::string>& patterns) {
    std::vector<std::vector<SmfEvent>> tracks{{timeSignature(4, 2)}};
    for (const auto& name : patterns)
        tracks.push_back({anyTrackName(name), noteOn(0, 36, 100), noteOn(1440, 38, 100)});
    return smfBytes(tracks, 480);
}

// Rows 0-3: "Maqsum - Basic", "Maqsum - Fill", "Saidi - Basic", "Saidi - Fill"; with `baladi`
// a rhythm sorted before them moves them to rows 2-5.
void writeLibrary(const TempDir& dir, bool baladi, const std::vector<std::string>& saidi) {
    dir.write("midi-files/1-Maqsum.mid", rhythmFile({"Maqsum - Basic", "Maqsum - Fill"}));
    dir.write("midi-files/2-Saidi.mid", rhythmFile(saidi));
    if (baladi) dir.write("midi-files/0-Baladi.mid", rhythmFile({"Baladi - Basic", "Baladi - Ka"}));
}

struct Library {
    explicit Library(bool baladi = false, const std::string& saidiFill = "Saidi - Fill")
        : Library(baladi, std::vector<std::string>{"Saidi - Basic", saidiFill}) {}
    // The Saidi file's patterns as given.
    Library(bool baladi, const std::vector<std::string>& saidi) {
        writeLibrary(dir, baladi, saidi);
        instance = std::make_unique<PluginInstance>(dir.str());
    }
    int32_t row() const { return instance->engine()->getActiveRow().row; }
    std::string pattern() const { return PatternName(instance->engine()->getRhythms(), row()); }
    QuietMessages quiet;
    TempDir dir;
    std::unique_ptr<PluginInstance> instance;
};

constexpr int kPattern = 8;
// The state's entries of the drum's shape and the groove, one per control.
constexpr std::size_t kShapeEntries = audio::kLastShapeParam - audio::kFirstShapeParam + 1;

// The state with one more entry at its end, of a key that nothing reads, making the chunk `total`
// bytes long (a multiple of 4, at least 8 more than the state).
std::vector<uint8_t> paddedTo(const std::vector<uint8_t>& state, std::size_t total) {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    EXPECT_TRUE(ChunkDataOf(state.data(), state.size(), &data, &size));
    CChunkWriter writer(std::vector<uint8_t>(data, data + size));
    // Tag, key, zero byte and value: the key's length plus 7 bytes, already a multiple of 4.
    writer.AddLong(std::string(total - kChunkHeaderSize - size - 7, 'x'), 1);
    std::vector<uint8_t> chunk = MakeChunk(writer.Data());
    EXPECT_EQ(chunk.size(), total);
    return chunk;
}

// An instance at row 3 ("Saidi - Fill") with its own values, and the state it saves.
std::vector<uint8_t> stateAtRow3(Library& lib) {
    lib.instance->setControlValue(2, 12345);
    lib.instance->setControlValue(kPattern, PatternHostValue(3));
    lib.instance->engine()->setSwitchAtOnce(true);
    return lib.instance->saveState();
}

// An instance at row 2 with other values, as a restore finds it.
void setOtherValues(Library& lib) {
    lib.instance->setControlValue(2, 777);
    lib.instance->setControlValue(kPattern, PatternHostValue(2));
    lib.instance->engine()->setSwitchAtOnce(false);
}

} // namespace

TEST(PatternControl, ComesAfterTheSevenAndChoosesTheRow) {
    Library lib;
    PluginInstance& instance = *lib.instance;
    ASSERT_GT(instance.controlCount(), kPattern);
    EXPECT_EQ(instance.controlName(kPattern), "Pattern");
    EXPECT_EQ(instance.controlName(7), "Start / Stop");
    const auto* control =
        dynamic_cast<const CPluginControl_Linear*>(instance.process().GetControl(kPattern));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetID(), FourCC("ptrn"));
    EXPECT_EQ(control->GetMin(), INT32_MIN);
    EXPECT_EQ(control->GetMax(), INT32_MAX);
    EXPECT_EQ(instance.controlDefault(kPattern), PatternHostValue(0));
    EXPECT_EQ(instance.controlText(kPattern), "Maqsum - Basic");

    struct Case {
        int32_t value;
        int32_t row;
        const char* text;
    };
    // Steps of 1/127; the ones past the last row choose the last row.
    const Case cases[] = {
        {PatternHostValue(3), 3, "Saidi - Fill"},
        {PatternHostValue(1), 1, "Maqsum - Fill"},
        {toHostValue(2.4f / 127.0f), 2, "Saidi - Basic"},
        {PatternHostValue(90), 3, "Saidi - Fill"},
        {INT32_MIN, 0, "Maqsum - Basic"},
        {INT32_MAX, 3, "Saidi - Fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        instance.setControlValue(kPattern, c.value);
        EXPECT_EQ(lib.row(), c.row);
        EXPECT_EQ(instance.controlText(kPattern), c.text);
    }
}

TEST(PatternControl, FollowsARowSelectedElsewhere) {
    Library lib;
    PluginInstance& instance = *lib.instance;
    // Without a host attached the control takes the row at once.
    instance.engine()->getRowSelector().select(2);
    instance.followSelectedPattern();
    EXPECT_EQ(instance.controlValue(kPattern), PatternHostValue(2));
    EXPECT_EQ(instance.controlText(kPattern), "Saidi - Basic");

    // A host attached gets the change, as from the editor; a Program Change selects the row.
    RecordingHost host;
    instance.setControlEditSink(&host);
    instance.setSampleRate(48000.0);
    const uint8_t programChange[2] = {0xC4, 1};
    instance.addMidi(0, programChange, 2);
    std::vector<float> l(64), r(64);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    instance.render(in, out, 64);
    EXPECT_EQ(lib.row(), 1);
    instance.followSelectedPattern();
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"set 8 " + std::to_string(PatternHostValue(1))}));
    // Once the host has applied it, as it does, there is nothing more to follow.
    instance.setControlValue(kPattern, PatternHostValue(1));
    EXPECT_EQ(lib.row(), 1);
    instance.followSelectedPattern();
    EXPECT_EQ(host.calls.size(), 1u);
    instance.setControlEditSink(nullptr);
}

TEST(PatternState, KeepsTheSixControlEntriesAndAddsThePattern) {
    Library lib;
    PluginInstance& instance = *lib.instance;
    instance.setControlValue(2, 12345);
    instance.setControlValue(kPattern, PatternHostValue(3));
    instance.engine()->setSwitchAtOnce(true);
    const std::vector<uint8_t> state = instance.saveState();

    // The six controls' entries come first, byte for byte as a state without the pattern has them.
    CChunkWriter six;
    for (int i = 2; i <= 7; ++i)
        six.AddDouble("", instance.controlValue(i));
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(ChunkDataOf(state.data(), state.size(), &data, &size));
    ASSERT_GT(size, six.Data().size());
    EXPECT_TRUE(std::equal(six.Data().begin(), six.Data().end(), data));
    const auto entries = ParseChunkEntries(data, size);
    // Then the drum's shape and the groove, after everything else.
    ASSERT_EQ(entries.size(), 11u + kShapeEntries);
    EXPECT_EQ(entries[11].key, "tune");
    EXPECT_EQ(entries[6].key, "ptrn");
    EXPECT_EQ(entries[7].key, "Pattern File:2-Saidi.mid");
    EXPECT_EQ(entries[8].key, "Pattern Track:Saidi - Fill");
    EXPECT_EQ(entries[9].key, "Pattern Row");
    EXPECT_EQ(entries[9].value, 3.0);
    EXPECT_EQ(entries[10].key, "Pattern At Once");
    EXPECT_EQ(entries[10].value, 1.0);

    // A reader that knows only the six controls finds their values in order.
    CChunkReader reader(data, size);
    for (int i = 2; i <= 7; ++i) {
        double value = 0.0;
        ASSERT_TRUE(reader.Find("", ChunkEntryType::kDouble, &value));
        EXPECT_EQ(value, instance.controlValue(i)) << i;
    }

    // A new instance gets everything back.
    Library again;
    ASSERT_TRUE(again.instance->restoreState(state.data(), state.size()));
    EXPECT_EQ(again.instance->controlValue(2), 12345);
    EXPECT_EQ(again.pattern(), "Saidi - Fill");
    EXPECT_EQ(again.instance->controlValue(kPattern), PatternHostValue(3));
    EXPECT_TRUE(again.instance->engine()->switchesAtOnce());
}

// A state saved again after it was restored is the state restored: with a "Pattern" value that a
// host set anywhere within a row's step, and with a row selected elsewhere (the rhythm list, a
// Program Change) that the control has not followed yet.
TEST(PatternState, SavedAgainAfterARestoreIsTheSameState) {
    const int32_t withinRow2 = toHostValue(2.4f / 127.0f);
    ASSERT_NE(withinRow2, PatternHostValue(2));
    struct Case {
        const char* name;
        int32_t value;      // "Pattern" set by the host
        int32_t selected;   // then this row selected elsewhere; -1 for none
        int32_t savedValue; // "Pattern" after the restore
    };
    const Case cases[] = {
        {"a value within the row's step", withinRow2, -1, withinRow2},
        {"a row selected elsewhere", PatternHostValue(1), 3, PatternHostValue(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library saved;
        saved.instance->setControlValue(kPattern, c.value);
        if (c.selected >= 0) saved.instance->engine()->getRowSelector().select(c.selected);
        const std::vector<uint8_t> state = saved.instance->saveState();

        Library lib;
        lib.instance->setControlValue(kPattern, PatternHostValue(0));
        ASSERT_TRUE(lib.instance->restoreState(state.data(), state.size()));
        EXPECT_EQ(lib.row(), c.selected >= 0 ? c.selected : 2);
        EXPECT_EQ(lib.instance->controlValue(kPattern), c.savedValue);
        EXPECT_EQ(lib.instance->saveState(), state);
    }
}

TEST(PatternState, RestoresByNameThenRowThenTheFirstRow) {
    Library saved;
    saved.instance->setControlValue(kPattern, PatternHostValue(3)); // "Saidi - Fill"
    const std::vector<uint8_t> state = saved.instance->saveState();

    // A state from before the pattern was saved: the six controls only.
    CChunkWriter six;
    for (int32_t v : {111, 222, 333, 444, 555, 666})
        six.AddDouble("", v);
    const std::vector<uint8_t> oldState = MakeChunk(six.Data());

    struct Case {
        const char* name;
        bool baladi;
        const char* saidiFill;
        const std::vector<uint8_t>& state;
        int32_t row;
        const char* pattern;
    };
    const Case cases[] = {
        // Two rows came before it: the name finds it at row 5.
        {"rows moved", true, "Saidi - Fill", state, 5, "Saidi - Fill"},
        // The track is gone: row 3 as saved.
        {"renamed", true, "Saidi - Break", state, 3, "Maqsum - Fill"},
        {"renamed, same rows", false, "Saidi - Break", state, 3, "Saidi - Break"},
        // Before patterns were saved: the first row, as every reopened song had it.
        {"old state", true, "Saidi - Fill", oldState, 0, "Baladi - Basic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib(c.baladi, c.saidiFill);
        lib.instance->setControlValue(kPattern, PatternHostValue(2));
        ASSERT_TRUE(lib.instance->restoreState(c.state.data(), c.state.size()));
        EXPECT_EQ(lib.row(), c.row);
        EXPECT_EQ(lib.pattern(), c.pattern);
        EXPECT_EQ(lib.instance->controlValue(kPattern), PatternHostValue(c.row));
    }

    // A saved row beyond the library falls back to row 0; the old state's six values restore.
    CChunkWriter far(six.Data());
    far.AddLong("Pattern Row", 40);
    const std::vector<uint8_t> farState = MakeChunk(far.Data());
    Library lib;
    lib.instance->setControlValue(kPattern, PatternHostValue(2));
    ASSERT_TRUE(lib.instance->restoreState(farState.data(), farState.size()));
    EXPECT_EQ(lib.row(), 0);
    for (int i = 2; i <= 7; ++i)
        EXPECT_EQ(lib.instance->controlValue(i), 111 * (i - 1)) << i;
}

// A name that several tracks of the file share: the saved track index tells them apart, as long
// as that index still holds the name; otherwise the first track of that name.
TEST(PatternState, RestoresARepeatedNameByItsTrack) {
    const std::vector<std::string> saidi{"Saidi - Basic", "Saidi - Fill", "Saidi - Fill"};
    Library saved(false, saidi);
    saved.instance->setControlValue(kPattern, PatternHostValue(4)); // the second "Saidi - Fill"
    ASSERT_EQ(saved.row(), 4);
    const std::vector<uint8_t> state = saved.instance->saveState();

    struct Case {
        const char* name;
        bool baladi;
        std::vector<std::string> saidi;
        int32_t row;
    };
    const Case cases[] = {
        {"same library", false, saidi, 4},
        // Two rows came before it: still its own track, now at row 6.
        {"rows moved", true, saidi, 6},
        // Track 3 now has another name: the first "Saidi - Fill" (track 1, row 2).
        {"file changed", false, {"Saidi - Fill", "Saidi - Fill", "Saidi - Basic"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib(c.baladi, c.saidi);
        ASSERT_TRUE(lib.instance->restoreState(state.data(), state.size()));
        EXPECT_EQ(lib.row(), c.row);
        EXPECT_EQ(lib.pattern(), "Saidi - Fill");
        EXPECT_EQ(lib.instance->controlValue(kPattern), PatternHostValue(c.row));
    }
}

// The longest names the state keeps: a file name as long as the file system allows and a track
// name of kMaxSavedPatternName bytes. Such a state restores by name and stays far below the limit;
// a longer track name is left out and the row finds the pattern.
TEST(PatternState, TheLongestNamesStayFarBelowTheSizeLimit) {
    const std::string longFile = std::string(251, 'S') + ".mid";
    for (const std::size_t nameLength : {kMaxSavedPatternName, kMaxSavedPatternName + 1}) {
        SCOPED_TRACE(nameLength);
        const std::string longName(nameLength, 'F');
        TempDir dir;
        dir.write("midi-files/1-Maqsum.mid", rhythmFile({"Maqsum - Basic", "Maqsum - Fill"}));
        dir.write("midi-files/" + longFile, rhythmFile({"Saidi - Basic", longName}));
        QuietMessages quiet;
        PluginInstance saved(dir.str());
        saved.setControlValue(kPattern, PatternHostValue(3));
        const std::vector<uint8_t> state = saved.saveState();
        EXPECT_LT(state.size(), kMaxChunkSize / 4);
        const uint8_t* data = nullptr;
        std::size_t size = 0;
        ASSERT_TRUE(ChunkDataOf(state.data(), state.size(), &data, &size));
        const bool named = nameLength <= kMaxSavedPatternName;
        EXPECT_EQ(ParseChunkEntries(data, size).size(), (named ? 11u : 9u) + kShapeEntries);

        // A library where the file's rows moved: only the names find the pattern.
        dir.write("midi-files/0-Baladi.mid", rhythmFile({"Baladi - Basic", "Baladi - Ka"}));
        PluginInstance restored(dir.str());
        ASSERT_TRUE(restored.restoreState(state.data(), state.size()));
        EXPECT_EQ(restored.engine()->getActiveRow().row, named ? 5 : 3);
    }
}

// A chunk over kMaxChunkSize is refused whole, however sound its entries: the instance keeps its
// controls, its pattern and its switch. Up to the limit a state restores.
TEST(PatternState, AStateOverTheSizeLimitChangesNothing) {
    Library source;
    const std::vector<uint8_t> state = stateAtRow3(source);
    std::vector<uint8_t> longBuffer = state; // bytes past the size field count too
    longBuffer.resize(kMaxChunkSize + 1);
    const struct {
        const char* name;
        std::vector<uint8_t> chunk;
        bool restored;
    } cases[] = {
        {"as saved", state, true},
        {"at the limit", paddedTo(state, kMaxChunkSize), true},
        {"one entry over", paddedTo(state, kMaxChunkSize + 4), false},
        {"16 MB", paddedTo(state, 16 << 20), false},
        {"long buffer", longBuffer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        setOtherValues(lib);
        const std::vector<uint8_t> before = lib.instance->saveState();
        EXPECT_EQ(lib.instance->restoreState(c.chunk.data(), c.chunk.size()), c.restored);
        if (c.restored) {
            EXPECT_EQ(lib.instance->controlValue(2), 12345);
            EXPECT_EQ(lib.pattern(), "Saidi - Fill");
            EXPECT_TRUE(lib.instance->engine()->switchesAtOnce());
        } else {
            EXPECT_EQ(lib.instance->saveState(), before);
            EXPECT_EQ(lib.pattern(), "Saidi - Basic");
            EXPECT_FALSE(lib.instance->engine()->switchesAtOnce());
        }
    }
}

TEST(PatternState, ARefusedStateIsLogged) {
    const std::string log = runInNewProcess([] {
        TempDir home;
        ::setenv("XDG_DATA_HOME", home.str().c_str(), 1);
        boost::filesystem::create_directories(logFolder());
        Library lib;
        const std::vector<uint8_t> chunk = paddedTo(lib.instance->saveState(), 1 << 20);
        lib.instance->restoreState(chunk.data(), chunk.size());
        return readFile(logFolder() + "tombeloRTAS.log");
    });
    EXPECT_THAT(log, ::testing::HasSubstr("error - CEffectProcess::SetChunk: a state chunk of "
                                          "1048576 bytes is larger than 65536 bytes; refused"));
}
