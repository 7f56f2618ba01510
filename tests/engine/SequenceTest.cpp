#include "engine/PluginProcess.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

using namespace zo;

namespace {

// An engine over an empty data folder that records what the sequences emit.
class RecordingEngine : public PluginProcess {
public:
    explicit RecordingEngine(const std::string& folder) : PluginProcess(folder) {}
    void midiEvent(const MidiEvent& event) override { emitted.push_back(event); }
    std::vector<MidiEvent> emitted;
};

MidiEvent noteAt(int32_t tick, uint8_t note = 38) {
    MidiEvent e;
    e.tick = tick;
    e.data[0] = 0x99;
    e.data[1] = note;
    e.data[2] = 100;
    return e;
}

// A rhythm with a conductor track and one pattern track holding notes at these ticks.
MidiFileData rhythmWith(const std::vector<int32_t>& ticks, uint16_t numerator = 4,
                        uint16_t denominator = 4) {
    MidiFileData r;
    r.division = 480;
    r.numerator = numerator;
    r.denominator = denominator;
    r.trackNames = {"Conductor", "Pattern"};
    r.trackNumbers = {1, 2};
    r.tracks.resize(2);
    for (int32_t t : ticks)
        r.tracks[1].push_back(noteAt(t));
    return r;
}

class SequenceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RecordingEngine engine{dir.str()};
    SampleRate rate;
};

} // namespace

TEST(NowPlaying, SwitchAndHostTransport) {
    struct Step {
        bool switchOn;
        bool hostPlaying;
        bool playing;
    };
    // Each row is one block, in order.
    const Step steps[] = {
        {false, true, false},  // switch off: never runs
        {false, false, false}, //
        {true, false, true},   // switch on with the host stopped: runs at once
        {true, false, true},   //
        {true, true, true},    // host starts: still runs
        {true, false, false},  // host stops: stops
        {true, false, false},  // stays stopped
        {true, true, true},    // host starts again
        {true, false, false},  //
        {false, false, false}, // switch off and on again restarts it
        {true, false, true},   //
    };
    AudioTimeInfoDouble time;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        time.internal.playing = steps[i].switchOn;
        time.host.playing = steps[i].hostPlaying;
        EXPECT_EQ(time.nowPlaying.isPlaying(), steps[i].playing);
    }
}

TEST_F(SequenceTest, PositionsAndLoopLengthInWholeBars) {
    engine.timeInfo().host.tempo = 120.0;
    rate.set(44100.0f);
    struct Case {
        std::vector<int32_t> ticks;
        uint16_t numerator, denominator;
        int32_t loopLength;
    };
    const Case cases[] = {
        {{0, 480, 1800}, 4, 4, 88200}, // a quarter is 22050 samples
        {{0, 1920}, 4, 4, 88200},      // exactly one bar
        {{0, 1921}, 4, 4, 176400},     // one tick more: two bars
        {{0, 1680}, 7, 8, 77175},      // 7/8: 3.5 quarters a bar
        {{}, 4, 4, 0},                 // no events: never played
        {{0, 0}, 4, 4, 0},             // last event at tick 0: never played
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loopLength);
        MidiFileData rhythm = rhythmWith(c.ticks, c.numerator, c.denominator);
        PluginSequence sequence(&engine, &engine.timeInfo(), &rhythm, &rate);
        sequence.selectTrack(1);
        EXPECT_EQ(sequence.getLoopLength(), c.loopLength);
        updateEventPositions(rhythm, 120.0, 44100.0);
        if (c.ticks.size() > 1 && c.ticks[1] == 480) {
            EXPECT_EQ(std::next(rhythm.tracks[1].begin())->position, 22050);
        }
    }

    // Track indices are clamped to the rhythm's tracks; a tempo of 0 gives no loop.
    MidiFileData rhythm = rhythmWith({0, 1800});
    PluginSequence sequence(&engine, &engine.timeInfo(), &rhythm, &rate);
    sequence.selectTrack(7);
    EXPECT_EQ(sequence.getTrackIndex(), 1);
    engine.timeInfo().host.tempo = 0.0;
    sequence.selectTrack(1);
    EXPECT_EQ(sequence.getLoopLength(), 0);
}

TEST_F(SequenceTest, BlockAcrossTheLoopEndWrapsWithOffsets) {
    auto& time = engine.timeInfo();
    time.host.tempo = 120.0;
    rate.set(44100.0f);
    // Positions (at 120 BPM, 44100 Hz, a tick is 45.9375 samples): 0 -> 0,
    // 2 -> 91, 1916 -> 88016, 1920 -> 88200 (one bar: never played).
    MidiFileData rhythm = rhythmWith({0, 2, 1916, 1920});
    PluginSequence sequence(&engine, &time, &rhythm, &rate);
    sequence.selectTrack(1);
    updateEventPositions(rhythm, 120.0, 44100.0);
    ASSERT_EQ(sequence.getLoopLength(), 88200);

    time.internal.playing = true;
    time.internal.samplePosition = 88000;
    sequence.advance(512);
    ASSERT_EQ(engine.emitted.size(), 3u);
    EXPECT_EQ(engine.emitted[0].offset, 16);        // 88016 - 88000
    EXPECT_EQ(engine.emitted[1].offset, 200);       // position 0 after the wrap
    EXPECT_EQ(engine.emitted[2].offset, 200 + 91);  // position 91
    EXPECT_EQ(time.internal.samplePosition, 88512);
    EXPECT_EQ(time.positionSource, kPositionInternal);

    // The host's position rules while its transport plays; a negative one
    // still places the events from position 0 on.
    engine.emitted.clear();
    time.host.playing = true;
    time.host.samplePosition = -100;
    sequence.advance(512);
    EXPECT_EQ(time.positionSource, kPositionFromHost);
    ASSERT_EQ(engine.emitted.size(), 2u);
    EXPECT_EQ(engine.emitted[0].offset, 100);
    EXPECT_EQ(engine.emitted[1].offset, 191);

    // Not playing: nothing is emitted and the internal counter restarts.
    engine.emitted.clear();
    time.internal.playing = false;
    sequence.advance(512);
    EXPECT_TRUE(engine.emitted.empty());
    EXPECT_EQ(time.internal.samplePosition, 0);
}

TEST(RowActive, RowsMapToRhythmsAndTracks) {
    RhythmList rhythms(2);
    rhythms[0].trackNames = {"c", "a", "b"};
    rhythms[1].trackNames = {"c", "x"};
    RowActive rows(&rhythms);
    EXPECT_EQ(rows.get().rhythmIndex, 0);
    EXPECT_EQ(rows.get().trackIndex, 1);

    struct Case {
        int32_t row, rhythm, track;
    };
    const Case cases[] = {{1, 0, 2}, {2, 1, 1}, {3, 1, 1}, {-1, 1, 1}, {0, 0, 1}};
    int32_t lastRow = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        rows.select(c.row);
        if (c.row >= 0 && c.row < 3) lastRow = c.row;
        EXPECT_EQ(rows.get().row, lastRow); // rows 3 and -1 change nothing
        EXPECT_EQ(rows.get().rhythmIndex, c.rhythm);
        EXPECT_EQ(rows.get().trackIndex, c.track);
    }
}
