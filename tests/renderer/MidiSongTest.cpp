#include "tools/renderer/MidiSong.h"
#include "common/TempDir.h"
#include "renderer/SmfWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zo::cli {
namespace {

using test::noteOn;
using test::smfBytes;
using test::tempoEvent;

struct TempoCase {
    std::string name;
    std::vector<TempoChange> changes;
    int64_t tick;
    double seconds;
    double tempoAtThatTime;
};

TEST(TempoMap, TicksBecomeSecondsThroughEveryTempoChange) {
    constexpr int32_t k60 = 1000000, k90 = 666667, k240 = 250000;
    const std::vector<TempoCase> cases{
        {"120 BPM until the first change", {}, 960, 1.0, 120.0},
        {"change at tick 0", {{0, k60}}, 480, 1.0, 60.0},
        {"before a later change", {{960, k60}}, 480, 0.25 * 2, 120.0},
        {"across a later change", {{960, k60}}, 1440, 1.0 + 1.0, 60.0},
        {"changes given out of order",
         {{1440, k240}, {480, k60}},
         1920,
         0.25 * 2 + 2.0 + 0.25,
         240.0},
        {"of two changes at one tick the last wins", {{0, k60}, {0, k90}}, 480, 0.666667, 90.0},
    };
    constexpr int32_t kRate = 48000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempoMap map(480, c.changes);
        EXPECT_NEAR(map.secondsAt(c.tick), c.seconds, 1e-9);
        // A host playing the file tells the tempo and the position in the file's quarter notes
        // from the frame where the tick falls; that frame is rounded, so the position within
        // half a frame at that tempo.
        const HostTimeline host(map, kRate);
        const int64_t frame = secondsToFrame(c.seconds, kRate);
        EXPECT_NEAR(host.tempoAt(frame), c.tempoAtThatTime, 1e-3);
        EXPECT_NEAR(host.quartersAt(frame), c.tick / 480.0, 0.5 / kRate * c.tempoAtThatTime / 60);
    }
}

TEST(HostTimeline, TempoChangesTakeEffectOnTheFrameOfTheirTick) {
    // At 8000 Hz with 19200 ticks per quarter: 120 BPM; 90 BPM from quarter 2 (1 s, frame 8000);
    // 60 BPM one tick later, which falls on the same frame (a tick at 90 BPM is 0.28 frames), so
    // it holds from frame 8000; 240 BPM from quarter 4.
    constexpr int32_t kQuarter = 19200;
    const TempoMap map(
        kQuarter, {{2 * kQuarter, 666667}, {2 * kQuarter + 1, 1000000}, {4 * kQuarter, 250000}});
    const HostTimeline host(map, 8000);
    const double sixty = 1.0 + 0.666667 / kQuarter; // when 60 BPM begins, in seconds
    const double fast = sixty + (2.0 * kQuarter - 1) / kQuarter;
    const int64_t fastFrame = std::llround(fast * 8000);
    struct Case {
        int64_t frame;
        double tempo;
        double quarters;
    };
    const std::vector<Case> cases{
        {0, 120.0, 0.0},
        {7999, 120.0, 7999 / 8000.0 * 2},
        {8000, 60.0, 2.0 + 1.0 / kQuarter + (1.0 - sixty)},
        {8800, 60.0, 2.0 + 1.0 / kQuarter + (1.1 - sixty)},
        {fastFrame, 240.0, 4.0 + (fastFrame / 8000.0 - fast) * 4},
        {fastFrame + 8000, 240.0, 4.0 + (fastFrame / 8000.0 + 1.0 - fast) * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_DOUBLE_EQ(host.tempoAt(c.frame), c.tempo);
        EXPECT_NEAR(host.quartersAt(c.frame), c.quarters, 1e-9);
    }
    EXPECT_EQ(host.nextChangeAfter(0), 8000);
    EXPECT_EQ(host.nextChangeAfter(8000), fastFrame);
    EXPECT_EQ(host.nextChangeAfter(fastFrame), std::nullopt);
    EXPECT_EQ(HostTimeline(100.0, 8000).nextChangeAfter(0), std::nullopt);
}

TEST(MidiSong, MergesAllTracksInTimeAndKeepsTheTempoOfAnyTrack) {
    test::TempDir dir;
    // Tempo in the last track, notes in the first two, each track in its own order.
    const std::string path =
        dir.write("song.mid", smfBytes({{noteOn(960, 38, 100), noteOn(1920, 38, 0)},
                                        {noteOn(0, 40, 90), noteOn(1440, 42, 127)},
                                        {tempoEvent(960, 60.0)}},
                                       480));
    const MidiSong song = readMidiSong(path);

    EXPECT_EQ(song.ticksPerQuarter, 480);
    EXPECT_EQ(song.noteCount, 3) << "a note-on of velocity 0 is no note";
    std::vector<std::pair<int64_t, int>> order;
    for (const SongEvent& e : song.events)
        order.emplace_back(e.tick, e.event.data[1]);
    EXPECT_EQ(order,
              (std::vector<std::pair<int64_t, int>>{{0, 40}, {960, 38}, {1440, 42}, {1920, 38}}));
    EXPECT_DOUBLE_EQ(song.tempoMap.secondsAt(1440), 1.0 + 1.0);
    EXPECT_DOUBLE_EQ(song.tempoMap.minTempo(), 60.0);
    EXPECT_DOUBLE_EQ(song.tempoMap.maxTempo(), 120.0);
}

TEST(MidiSong, UnplayableFilesAreRefusedWithTheirName) {
    test::TempDir dir;
    std::string smpte = smfBytes({{noteOn(0, 38, 100)}}, 480);
    smpte[12] = static_cast<char>(0xE7); // -25 frames per second
    smpte[13] = 40;                      // 40 ticks per frame
    const std::vector<std::pair<std::string, std::string>> files{
        {dir.write("smpte.mid", smpte), "SMPTE"},
        {dir.write("text.mid", std::string("not a midi file")), "not a Standard MIDI File"},
        {dir.write("cut.mid", smfBytes({{noteOn(0, 38, 100)}}, 480).substr(0, 20)), "cut.mid"},
        {dir.str() + "/missing.mid", "cannot be opened"},
    };
    for (const auto& [path, reason] : files) {
        SCOPED_TRACE(path);
        try {
            readMidiSong(path);
            ADD_FAILURE() << "accepted";
        } catch (const MidiSongError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(path));
            EXPECT_THAT(e.what(), ::testing::HasSubstr(reason));
        }
    }
}

} // namespace
} // namespace zo::cli
