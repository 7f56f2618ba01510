// Switching patterns while the rhythm plays: the new pattern starts at the next bar line of the
// playing one, exactly on its sample, in both transports; at once while stopped or when asked;
// and from a host Program Change.

#include "engine/EngineFixture.h"
#include "renderer/SmfWriter.h"

#include <gtest/gtest.h>

using namespace zo;
using namespace zo::test;

namespace {

// Notes of the rhythm's own events, at absolute sample positions from the first block.
class ArrangeEngine : public PluginProcess {
public:
    explicit ArrangeEngine(const std::string& folder) : PluginProcess(folder) {}
    void midiEvent(const MidiEvent& event) override {
        if ((event.data[0] & 0xF0) == 0x90)
            notes.push_back({blockStart + event.offset, event.data[1]});
        PluginProcess::midiEvent(event);
    }
    struct Note {
        int64_t at;
        int note;
        bool operator==(const Note& o) const { return at == o.at && note == o.note; }
    };
    std::vector<Note> notes;
    int64_t blockStart = 0;
};

// Rows: 0 "A - One" (note 40), 1 "A - Two" (note 50), both one bar of 4/4 with a note on beats 1
// and 4; 2 "B - Waltz" (note 60), one bar of 3/4 with notes on beats 1 and 3. "A - One" starts
// with a Program Change of its own, which must not select anything.
void writeRhythms(const TempDir& dir) {
    const std::vector<SmfEvent> conductor = {timeSignature(4, 2)};
    dir.write(
        "midi-files/a.mid",
        smfBytes({conductor,
                  {trackName("A - One"), {0, {0xC0, 1}}, noteOn(0, 40, 100), noteOn(1440, 40, 100)},
                  {trackName("A - Two"), noteOn(0, 50, 100), noteOn(1440, 50, 100)}},
                 480));
    dir.write("midi-files/b.mid",
              smfBytes({{timeSignature(3, 2)},
                        {trackName("B - Waltz"), noteOn(0, 60, 100), noteOn(960, 60, 100)}},
                       480));
}

struct ArrangeRig {
    ArrangeRig() {
        writeRhythms(dir);
        engine = std::make_unique<ArrangeEngine>(dir.str());
        host = std::make_unique<Host>(*engine, 48000.0f); // a quarter note is 24000 samples
        engine->setParameter(audio::kStartStop, 1.0f);
    }
    // Blocks of `frames` until the absolute position `until`; the host MIDI events at absolute
    // positions go to the blocks that hold them.
    void run(int64_t until, int32_t frames = 512,
             const std::vector<std::pair<int64_t, MidiEvent>>& events = {}) {
        while (engine->blockStart < until) {
            // A host that tells its musical position, `quartersAhead` of its sample position.
            host->ppqPosition.reset();
            if (musical || quartersAhead != 0.0)
                host->ppqPosition = host->hostPosition / 24000.0 + quartersAhead;
            std::vector<MidiEvent> midiEvents;
            for (const auto& [at, event] : events)
                if (at >= engine->blockStart && at < engine->blockStart + frames) {
                    midiEvents.push_back(event);
                    midiEvents.back().offset = static_cast<int32_t>(at - engine->blockStart);
                }
            host->block(frames, midiEvents);
            engine->blockStart += frames;
        }
    }
    TempDir dir;
    bool musical = false;
    double quartersAhead = 0.0;
    std::unique_ptr<ArrangeEngine> engine;
    std::unique_ptr<Host> host;
};

} // namespace

TEST(Arrange, NewPatternStartsOnTheNextBarLine) {
    using Note = ArrangeEngine::Note;
    struct Case {
        const char* name;
        bool hostTransport;
        int32_t hostStart;    // the host's song position at the first block
        double quartersAhead; // of the sample position, in the host's musical position
        int32_t from, to;
        int64_t selectAt;           // absolute position (a block start) of the new selection
        int64_t switchAt;           // absolute position of the bar line the new pattern starts on
        std::vector<Note> expected; // every note before 200000
    };
    // clang-format off
    const Case cases[] = {
        // Own transport from 0: bars of 96000; the switch waits for 96000, inside a block.
        {"internal", false, 0, 0.0, 0, 1, 10240, 96000,
         {{0, 40}, {72000, 40}, {96000, 50}, {168000, 50}, {192000, 50}}},
        // Host bars: the song is at 50000 at the first block, so its bar line 96000 is the
        // absolute position 46000.
        {"host", true, 50000, 0.0, 0, 1, 10240, 46000,
         {{22000, 40}, {46000, 50}, {118000, 50}, {142000, 50}}},
        // The host's musical position rules its bars: the song is 2 quarters further on than
        // its sample position (a faster tempo earlier in the song), so its bar line is at 48000.
        {"musical", true, 0, 2.0, 0, 1, 10240, 48000,
         {{24000, 40}, {48000, 50}, {120000, 50}, {144000, 50}}},
        // From 3/4 (bars of 72000) to 4/4: the waltz's bar line 144000 decides; the new pattern
        // then plays where the song is in its own loop (144000 is 48000 into a 4/4 bar).
        {"meter", false, 0, 0.0, 2, 0, 100352, 144000,
         {{0, 60}, {48000, 60}, {72000, 60}, {120000, 60}, {168000, 40}, {192000, 40}}},
        // A selection exactly on a bar line starts there.
        {"on the line", false, 0, 0.0, 0, 1, 96000, 96000,
         {{0, 40}, {72000, 40}, {96000, 50}, {168000, 50}, {192000, 50}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangeRig rig;
        rig.engine->getRowSelector().select(c.from);
        rig.host->hostPlaying = c.hostTransport;
        rig.host->hostPosition = c.hostStart;
        rig.quartersAhead = c.quartersAhead;
        const int32_t frames = c.selectAt % 512 == 0 ? 512 : 1000;
        rig.run(c.selectAt, frames);
        ASSERT_EQ(rig.engine->blockStart, c.selectAt);
        EXPECT_EQ(rig.engine->getPlayingRow(), c.from);
        rig.engine->getRowSelector().select(c.to);
        rig.run(c.selectAt + frames, frames);
        // The old pattern plays on until the block that holds the bar line.
        EXPECT_EQ(rig.engine->getPlayingRow(), c.switchAt < rig.engine->blockStart ? c.to : c.from);
        rig.run(200000, frames);
        auto& notes = rig.engine->notes;
        notes.erase(std::remove_if(notes.begin(), notes.end(),
                                   [](const Note& n) { return n.at >= 200000; }),
                    notes.end());
        EXPECT_EQ(notes, c.expected);
        EXPECT_EQ(rig.engine->getPlayingRow(), c.to);
    }
}

TEST(Arrange, AtOnceWhenStoppedOrAsked) {
    using Note = ArrangeEngine::Note;
    // Stopped: the first block already plays the new pattern.
    {
        ArrangeRig rig;
        rig.engine->setParameter(audio::kStartStop, 0.0f);
        rig.run(4096);
        rig.engine->getRowSelector().select(1);
        rig.run(8192);
        EXPECT_EQ(rig.engine->getPlayingRow(), 1);
        rig.engine->setParameter(audio::kStartStop, 1.0f);
        rig.run(8192 + 512);
        ASSERT_FALSE(rig.engine->notes.empty());
        EXPECT_EQ(rig.engine->notes.front(), (Note{8192, 50}));
    }
    // "At once": the block after the selection starts with the new pattern, at its place in the
    // loop (the note on beat 4 of "A - Two" at 72000).
    {
        ArrangeRig rig;
        rig.engine->setSwitchAtOnce(true);
        EXPECT_TRUE(rig.engine->switchesAtOnce());
        rig.run(10240);
        rig.engine->getRowSelector().select(1);
        rig.run(80000);
        EXPECT_EQ(rig.engine->getPlayingRow(), 1);
        const std::vector<Note> expected = {{0, 40}, {72000, 50}};
        EXPECT_EQ(rig.engine->notes, expected);
    }
}

TEST(Arrange, ProgramChangeSelectsTheRow) {
    ArrangeRig rig;
    rig.engine->setParameter(audio::kStartStop, 0.0f);
    struct Case {
        uint8_t status, program;
        int32_t row;
    };
    // Any channel; a program beyond the last row changes nothing.
    const Case cases[] = {{0xC0, 2, 2}, {0xCF, 1, 1}, {0xC3, 3, 1}, {0xC9, 127, 1}, {0xC0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.program));
        rig.host->block(256, {midiMessage(c.status, c.program, 0)});
        EXPECT_EQ(rig.engine->getActiveRow().row, c.row);
        EXPECT_EQ(rig.engine->getPlayingRow(), c.row);
    }
    // While "A - One" plays, its own Program Change (program 1) selects nothing.
    rig.engine->setParameter(audio::kStartStop, 1.0f);
    rig.run(200000);
    EXPECT_EQ(rig.engine->getActiveRow().row, 0);
    EXPECT_EQ(rig.engine->getPlayingRow(), 0);
    EXPECT_FALSE(rig.engine->notes.empty());
}

// A Program Change 100 frames after the bar line at 96000 (48 kHz, 120 BPM, 4/4, the host telling
// its musical position) came too late for that bar line: the new pattern starts on the next one,
// at 192000, whatever the block size; one on the bar line itself starts there. The rhythm's own
// notes before the switch stay the old pattern's.
TEST(Arrange, ProgramChangeWaitsForTheBarLineAtOrAfterItsFrame) {
    using Note = ArrangeEngine::Note;
    struct Case {
        int64_t programAt;
        int64_t switchAt;
    };
    for (const int32_t frames : {64, 512, 4096}) {
        for (const Case c : {Case{96100, 192000}, Case{96000, 96000}, Case{95999, 96000}}) {
            SCOPED_TRACE(std::to_string(frames) + "-frame blocks, program at " +
                         std::to_string(c.programAt));
            ArrangeRig rig;
            rig.host->hostPlaying = true;
            rig.musical = true;
            rig.run(250000, frames, {{c.programAt, midiMessage(0xC0, 1, 0)}});
            std::vector<Note> expected;
            for (int64_t bar = 0; bar < 250000; bar += 96000)
                for (const int64_t beat : {bar, bar + 72000})
                    if (beat < 250000) expected.push_back({beat, beat < c.switchAt ? 40 : 50});
            EXPECT_EQ(rig.engine->notes, expected);
            EXPECT_EQ(rig.engine->getPlayingRow(), 1);
        }
    }
}
