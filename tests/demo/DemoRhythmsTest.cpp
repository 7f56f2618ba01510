// The demo rhythm library read back through the project's MIDI reader: seven rhythms in the
// rhythm library's order, patterns that loop in whole bars, a drag-out file per pattern, and
// no note that the demo kit cannot play.

#include "DemoData.h"

#include "rhythms/MidiFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace zo;
using namespace zo::test;

namespace {

namespace fs = std::filesystem;

// One row per rhythm file, in the order rhythmFiles sorts them; name is the expected first track
// name and the meter is numerator over denominator.
struct ExpectedRhythm {
    const char* name;
    int numerator, denominator;
    int tempoLow, tempoHigh; // the rhythm library's range for the position
};

const ExpectedRhythm kExpected[] = {
    {"Maqsum", 4, 4, 80, 100},    {"Baladi", 4, 4, 90, 110}, {"Saidi", 4, 4, 70, 120},
    {"Malfuf", 2, 4, 60, 150},    {"Ayoub", 2, 4, 90, 100},  {"Chiftetelli", 8, 4, 85, 105},
    {"Karsilama", 9, 8, 79, 109},
};

const fs::path kMidiFolder = fs::path(kDemoDataDir) / "midi-files";

// The rhythm files in byte order of their names, which is the order the library lists them.
std::vector<fs::path> rhythmFiles() {
    std::vector<fs::path> files;
    // Only regular .mid files directly in the folder count; directory_iterator does not descend
    // into the _as-tracks subfolder.
    for (const auto& entry : fs::directory_iterator(kMidiFolder))
        if (entry.is_regular_file() && entry.path().extension() == ".mid")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

MidiFileData readMidi(const fs::path& path) {
    MidiFileData data;
    try {
        MidiFileIn(path.string(), data).read();
    } catch (int code) {
        ADD_FAILURE() << path << " fails to read with code " << code;
    }
    return data;
}

fs::path patternFile(const fs::path& rhythmFile, std::size_t track) {
    char index[16];
    // Track numbers are zero-padded to two digits: a rhythm file with stem S and track 3 maps to
    // _as-tracks/S03.mid.
    std::snprintf(index, sizeof index, "%02i", int(track));
    return kMidiFolder / "_as-tracks" / (rhythmFile.stem().string() + index + ".mid");
}

// Beats per minute of the first tempo event in the file's bytes, 0 without one.
double tempoOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // FF 51 03 opens the tempo meta event of a standard MIDI file, followed by three bytes of
    // microseconds per quarter note.
    const auto at = bytes.find("\xFF\x51\x03");
    // Six bytes are needed from the match: the three-byte marker and the three-byte value.
    if (at == std::string::npos || at + 6 > bytes.size()) return 0.0;
    const auto byte = [&](std::size_t i) { return double(std::uint8_t(bytes[at + 3 + i])); };
    // Microseconds per quarter convert to beats per minute as 60e6 divided by the value, so 500000
    // gives 120.
    return 60e6 / (byte(0) * 65536 + byte(1) * 256 + byte(2));
}

bool isNoteOn(const MidiEvent& event) {
    // A note-on with velocity 0 acts as a note-off in MIDI, so it is excluded.
    return (event.data[0] & 0xF0) == 0x90 && event.data[2] != 0;
}

} // namespace

TEST(DemoRhythmsTest, SevenRhythmsInLibraryOrderWithTheirMetersAndWholeBarPatterns) {
    const auto files = rhythmFiles();
    ASSERT_EQ(files.size(), std::size(kExpected));
    for (std::size_t r = 0; r < files.size(); ++r) {
        const ExpectedRhythm& expected = kExpected[r];
        SCOPED_TRACE(files[r].filename().string());
        const MidiFileData data = readMidi(files[r]);
        EXPECT_EQ(data.format, 1);
        EXPECT_EQ(data.division, 480);
        ASSERT_FALSE(data.trackNames.empty());
        EXPECT_EQ(data.trackNames[0], expected.name);
        EXPECT_EQ(data.numerator, expected.numerator);
        EXPECT_EQ(data.denominator, expected.denominator);
        EXPECT_TRUE(data.tracks[0].empty()) << "the first track is never a pattern";

        // Track 0 carries the rhythm's name and no events, so the patterns are the remaining
        // tracks, between 4 and 8 of them.
        const std::size_t patterns = data.tracks.size() - 1;
        EXPECT_GE(patterns, 4u);
        EXPECT_LE(patterns, 8u);
        // Ticks per bar at 480 per quarter: 1920 for 4/4, 960 for 2/4, 3840 for 8/4 and 240 × 9 =
        // 2160 for 9/8.
        const int bar = 480 * 4 / expected.denominator * expected.numerator;
        for (std::size_t t = 1; t < data.tracks.size(); ++t) {
            SCOPED_TRACE(data.trackNames[t]);
            // rfind from position 0 can only match at the start, so this checks that the track
            // name begins with the rhythm name and " - ".
            EXPECT_EQ(data.trackNames[t].rfind(std::string(expected.name) + " - ", 0), 0u);
            const auto& events = data.tracks[t];
            ASSERT_FALSE(events.empty());
            // The loop length is taken from the last event: it must close a whole bar.
            const int last = events.back().tick;
            EXPECT_GT(last, 0);
            EXPECT_EQ(last % bar, 0);
            EXPECT_LE(last, 4 * bar);
            int previous = 0, ons = 0, offs = 0;
            for (const auto& event : events) {
                EXPECT_GE(event.tick, previous);
                previous = event.tick;
                const int status = event.data[0];
                // Only note-on 0x99 and note-off 0x89, both on MIDI channel 10, are allowed, and
                // each is counted.
                EXPECT_TRUE(status == 0x99 || status == 0x89) << "status " << status;
                (status == 0x99 ? ons : offs)++;
            }
            // Equal counts mean that the pattern closes every note it opens.
            EXPECT_EQ(ons, offs);
            EXPECT_GT(ons, 0);
        }
    }
}

TEST(DemoRhythmsTest, EveryPatternHasItsOwnFileAtTheRhythmsMeterAndTempo) {
    const auto files = rhythmFiles();
    ASSERT_EQ(files.size(), std::size(kExpected));
    for (std::size_t r = 0; r < files.size(); ++r) {
        const MidiFileData rhythm = readMidi(files[r]);
        // The rhythm file's own tempo sits at the middle of its range: 80 to 100 gives 90, and 79
        // to 109 gives 94.
        EXPECT_NEAR(tempoOf(files[r]), 0.5 * (kExpected[r].tempoLow + kExpected[r].tempoHigh),
                    0.01);
        for (std::size_t t = 1; t < rhythm.tracks.size(); ++t) {
            const fs::path path = patternFile(files[r], t);
            SCOPED_TRACE(path.filename().string());
            ASSERT_TRUE(fs::is_regular_file(path));
            const MidiFileData single = readMidi(path);
            // A pattern file holds a leading track and the pattern as track 1, whose name and
            // events must equal track t of the rhythm.
            ASSERT_EQ(single.tracks.size(), 2u);
            EXPECT_EQ(single.numerator, rhythm.numerator);
            EXPECT_EQ(single.denominator, rhythm.denominator);
            EXPECT_EQ(single.division, rhythm.division);
            EXPECT_EQ(single.trackNames[1], rhythm.trackNames[t]);
            const double tempo = tempoOf(path);
            EXPECT_GE(tempo, kExpected[r].tempoLow);
            // A pattern file's tempo only has to fall inside the rhythm's range, not at its
            // middle.
            EXPECT_LE(tempo, kExpected[r].tempoHigh);

            const auto& mine = single.tracks[1];
            const auto& theirs = rhythm.tracks[t];
            ASSERT_EQ(mine.size(), theirs.size());
            // The sizes were asserted equal, so stepping through both lists together cannot run
            // past either end.
            for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
                EXPECT_EQ(a->tick, b->tick);
                EXPECT_EQ(a->data, b->data);
            }
        }
    }
}

TEST(DemoRhythmsTest, EveryNoteOfEveryPatternSoundsInTheDemoKit) {
    DemoLibrary library;
    ASSERT_NE(library.kitMap(), nullptr);
    int notes = 0;
    for (const auto& file : rhythmFiles()) {
        const MidiFileData rhythm = readMidi(file);
        for (std::size_t t = 1; t < rhythm.tracks.size(); ++t)
            for (const auto& event : rhythm.tracks[t]) {
                if (!isNoteOn(event)) continue;
                ++notes;
                const int key = event.data[1], velocity = event.data[2];
                SCOPED_TRACE(rhythm.trackNames[t] + ", key " + std::to_string(key) + ", velocity " +
                             std::to_string(velocity));
                std::vector<int32_t> types;
                library.model().getType(kDemoKit, key, types);
                ASSERT_FALSE(types.empty());
                EXPECT_NE(types.front(), 0);
                ChannelList channels;
                int32_t start = -1, end = -1;
                // The velocity-aware lookup reports the matching range through start and end,
                // which start at -1.
                library.model().getChannels(kDemoKit, key, velocity, channels, start, end);
                EXPECT_FALSE(channels.empty());
                EXPECT_LE(start, velocity);
                EXPECT_GE(end, velocity);
                // start > 0 rules out the -1 that is left when no range was reported.
                EXPECT_GT(start, 0);
            }
    }
    // At least one note must have been checked, so an empty folder cannot pass.
    EXPECT_GT(notes, 0);
}
