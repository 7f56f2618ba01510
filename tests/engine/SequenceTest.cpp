#include "engine/PluginProcess.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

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
    // A song event: the frame it sounds at and its note.
    using Played = std::vector<std::pair<int64_t, int>>;

    // Runs the engine's block step over `total` frames in blocks of `block` frames, the host's
    // transport running from the song's start at `tempoAt(frame)` (or the rhythm on its own
    // counter with the host stopped), and returns where each event sounded. With `musical`
    // the host tells its position in quarter notes as well, summed over the tempo map.
    template <typename TempoAt>
    Played play(MidiFileData& rhythm, int64_t total, int32_t block, TempoAt tempoAt,
                bool hostPlaying = true, bool musical = false) {
        auto& time = clock;
        PluginSequence sequence(&engine, &time, &rhythm, &rate);
        // The switch off for one block and on again: a fresh start, whatever ran before.
        time.internal.playing = false;
        time.host.playing = false;
        time.nowPlaying.isPlaying();
        time.internal.playing = true;
        time.internal.samplePosition = 0;
        time.host.playing = hostPlaying;
        Played played;
        double quarters = 0.0;
        for (int64_t done = 0; done < total; done += block) {
            const auto frames = static_cast<int32_t>(std::min<int64_t>(block, total - done));
            time.host.tempo = tempoAt(done);
            time.host.samplePosition = static_cast<int32_t>(done);
            time.host.hasPpqPosition = musical;
            time.host.ppqPosition = quarters;
            sequence.selectTrack(1);
            updateEventPositions(rhythm, time.host.tempo, rate.get());
            engine.emitted.clear();
            sequence.advance(frames);
            for (const MidiEvent& e : engine.emitted) {
                EXPECT_GE(e.offset, 0);
                EXPECT_LT(e.offset, frames);
                played.emplace_back(done + e.offset, e.data[1]);
            }
            quarters += frames / static_cast<double>(rate.get()) * time.host.tempo / 60.0;
        }
        return played;
    }

    static std::vector<int64_t> framesOf(const Played& played, int note) {
        std::vector<int64_t> frames;
        for (const auto& [frame, n] : played)
            if (n == note) frames.push_back(frame);
        return frames;
    }

    test::TempDir dir;
    RecordingEngine engine{dir.str()};
    SampleRate rate;
    // The host and internal time the sequences under test follow.
    AudioTimeInfoDouble clock;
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
    clock.host.tempo = 120.0;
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
        PluginSequence sequence(&engine, &clock, &rhythm, &rate);
        sequence.selectTrack(1);
        EXPECT_EQ(sequence.getLoopLength(), c.loopLength);
        updateEventPositions(rhythm, 120.0, 44100.0);
        if (c.ticks.size() > 1 && c.ticks[1] == 480) {
            EXPECT_EQ(std::next(rhythm.tracks[1].begin())->position, 22050);
        }
    }

    // Track indices are clamped to the rhythm's tracks; a tempo of 0 gives no loop.
    MidiFileData rhythm = rhythmWith({0, 1800});
    PluginSequence sequence(&engine, &clock, &rhythm, &rate);
    sequence.selectTrack(7);
    EXPECT_EQ(sequence.getTrackIndex(), 1);
    clock.host.tempo = 0.0;
    sequence.selectTrack(1);
    EXPECT_EQ(sequence.getLoopLength(), 0);
}

TEST_F(SequenceTest, BlockAcrossTheLoopEndWrapsWithOffsets) {
    auto& time = clock;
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
    EXPECT_EQ(engine.emitted[0].offset, 16);       // 88016 - 88000
    EXPECT_EQ(engine.emitted[1].offset, 200);      // position 0 after the wrap
    EXPECT_EQ(engine.emitted[2].offset, 200 + 91); // position 91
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

// One bar of 4/4 with its downbeat on note 36. The host plays at 120 BPM up to bar 3 (4.0 s) and
// at 100 BPM from there. A host that tells its musical position keeps the pattern on its bars:
// downbeats at 4.0 s and 6.4 s. One that gives samples only gets the sample position modulo
// the loop at the current tempo, which puts them at 4.8 s and 7.2 s.
TEST_F(SequenceTest, MusicalPositionKeepsTheLoopOnTheHostsBarsThroughATempoChange) {
    rate.set(48000.0f);
    const auto tempoMap = [](int64_t frame) { return frame < 192000 ? 120.0 : 100.0; };
    for (const int32_t block : {512, 1000}) {
        SCOPED_TRACE(block);
        MidiFileData rhythm = rhythmWith({480, 960, 1919});
        rhythm.tracks[1].push_front(noteAt(0, 36));
        EXPECT_EQ(framesOf(play(rhythm, 384000, block, tempoMap, true, true), 36),
                  (std::vector<int64_t>{0, 96000, 192000, 307200}));
        EXPECT_EQ(framesOf(play(rhythm, 384000, block, tempoMap, true, false), 36),
                  (std::vector<int64_t>{0, 96000, 230400, 345600}));
    }
}

// At a constant tempo the musical position is the sample position: every event lands where the
// samples alone put it, also at a tempo whose bar is not a whole number of samples, where the
// loop (truncated to whole samples) drifts against the bars, and before the song's start.
TEST_F(SequenceTest, MusicalPositionAtAConstantTempoPlaysAsTheSamplePosition) {
    rate.set(48000.0f);
    for (const double tempo : {120.0, 133.333, 97.0}) {
        SCOPED_TRACE(tempo);
        MidiFileData rhythm = rhythmWith({0, 7, 480, 961, 1443, 1919});
        const auto constant = [tempo](int64_t) { return tempo; };
        const Played musical = play(rhythm, 4000000, 512, constant, true, true);
        EXPECT_EQ(musical, play(rhythm, 4000000, 512, constant, true, false));
        EXPECT_GT(musical.size(), 100u);
    }

    // A pre-roll: the host starts 1.5 quarter notes before the song.
    auto& time = clock;
    MidiFileData rhythm = rhythmWith({0, 240, 1919});
    PluginSequence sequence(&engine, &time, &rhythm, &rate);
    time.internal.playing = true;
    time.host.playing = true;
    time.host.tempo = 120.0;
    sequence.selectTrack(1);
    updateEventPositions(rhythm, 120.0, 48000.0);
    Played fromSamples, fromQuarters;
    for (const bool musical : {false, true}) {
        engine.emitted.clear();
        time.host.samplePosition = -36000;
        time.host.hasPpqPosition = musical;
        time.host.ppqPosition = -1.5;
        sequence.advance(48000);
        for (const MidiEvent& e : engine.emitted)
            (musical ? fromQuarters : fromSamples).emplace_back(e.offset, e.data[1]);
    }
    EXPECT_EQ(fromQuarters, fromSamples);
    // The pattern's last event before the song's start, then its first at the start.
    ASSERT_EQ(fromQuarters.size(), 2u);
    EXPECT_EQ(fromQuarters[0].first, 36000 - 50);
    EXPECT_EQ(fromQuarters[1].first, 36000);
}

// A loop shorter than a block is played once per pass, with the right offsets: the same song
// events sound whatever the block size, on the host's position and on the internal counter.
TEST_F(SequenceTest, LoopShorterThanTheBlockPlaysEveryPass) {
    rate.set(8000.0f);
    // At 400 BPM and 8000 Hz a bar is 4800 samples; a tick is 2.5 samples.
    const auto fast = [](int64_t) { return 400.0; };
    const int64_t total = 81920;
    MidiFileData rhythm = rhythmWith({0, 960, 1919});
    std::vector<int64_t> expected;
    for (int64_t pass = 0; pass * 4800 < total; ++pass)
        for (const int64_t position : {0, 2400, 4797})
            if (pass * 4800 + position < total) expected.push_back(pass * 4800 + position);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 52u);

    for (const bool hostPlaying : {true, false})
        for (const int32_t block : {512, 4800, 8192, 20000}) {
            SCOPED_TRACE(testing::Message() << block << (hostPlaying ? " host" : " internal"));
            std::vector<int64_t> frames;
            for (const auto& [frame, note] : play(rhythm, total, block, fast, hostPlaying))
                frames.push_back(frame);
            EXPECT_EQ(frames, expected);
        }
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
