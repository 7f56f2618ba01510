/*
 * Checks readRhythmLibrary and its helpers against small standard MIDI files written into a
 * temporary folder. smf builds each file's bytes, TempDir places them under midi-files, and the
 * tests read back names, meters, the flat row numbering across all rhythms' patterns, tempo ranges
 * by rhythm position and pattern file paths. A file that fails to parse still takes its slot, with
 * no tracks, so later positions do not shift.
 */
#include "rhythms/RhythmLibrary.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zo;

namespace {

// Writes v as n big-endian bytes, highest first; be(480, 2) yields 0x01 then 0xE0.
std::string be(uint32_t v, int n) {
    std::string out;
    for (int shift = 8 * (n - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    return out;
}

// A format-1 file: a first track carrying the meter, then one named track per pattern.
std::string smf(const std::vector<std::string>& patternNames, int numerator = 4, int exponent = 2) {
    // Wraps a body in a track chunk, appending a fixed closing sequence and counting it in the
    // 4-byte length.
    auto track = [](const std::string& body) {
        const std::string all = body + std::string("\x00\xFF\x2F\x00", 4);
        return "MTrk" + be(static_cast<uint32_t>(all.size()), 4) + all;
    };
    // Header chunk: length 6, format 1, one track more than there are patterns to hold the meter
    // track, and 480 ticks per quarter note.
    std::string file = "MThd" + be(6, 4) + be(1, 2) +
                       be(static_cast<uint32_t>(patternNames.size() + 1), 2) + be(480, 2);
    file += track(std::string("\x00\xFF\x58\x04", 4) + char(numerator) + char(exponent) +
                  std::string("\x18\x08", 2));
    for (const auto& name : patternNames)
        file += track(std::string("\x00\xFF\x03", 3) + char(name.size()) + name +
                      std::string("\x00\x99\x24\x64\x83\x60\x89\x24\x00", 9));
    return file;
}

} // namespace

TEST(RhythmLibrary, ScanReadsMidFilesInNameOrder) {
    test::TempDir dir;
    dir.write("midi-files/b.mid", smf({"b1", "b2", "b3"}));
    dir.write("midi-files/a.mid", smf({"a1", "a2", "a3", "a4"}, 7, 3));
    // Only lowercase .mid files with a name before the extension count, so A.MID, c.midi, the bare
    // .mid, notes.txt and the _as-tracks subfolder are all skipped.
    dir.write("midi-files/A.MID", smf({"x"}));
    dir.write("midi-files/c.midi", smf({"x"}));
    dir.write("midi-files/.mid", smf({"x"}));
    dir.write("midi-files/notes.txt", "text");
    dir.write("midi-files/broken.mid", "MThd");
    dir.write("midi-files/_as-tracks/a01.mid", smf({"x"}));

    const RhythmList rhythms = readRhythmLibrary(dir.str());
    ASSERT_EQ(rhythms.size(), 3u); // a.mid, b.mid and the place of broken.mid
    EXPECT_EQ(rhythms[0].name, dir.str() + "/midi-files/a.mid");
    EXPECT_EQ(rhythms[2].name, dir.str() + "/midi-files/broken.mid");
    EXPECT_TRUE(rhythms[2].tracks.empty());
    // Track 0 is the meter track, so pattern names start at index 1.
    EXPECT_EQ(rhythms[1].trackNames[3], "b3");
    // The second meter byte is a power of two: exponent 3 gives 2^3 = 8.
    EXPECT_EQ(meterText(rhythms[0]), "7 / 8");
    EXPECT_EQ(meterText(rhythms[1]), "4 / 4");

    // 4 + 3 patterns; row 4 is the second rhythm's first pattern.
    EXPECT_EQ(rowCount(rhythms), 7);
    struct Case {
        int32_t row, rhythm, track;
    };
    // Track numbers start at 1: row 3 is a's fourth pattern, and row 4 moves on to b.
    for (const Case c : {Case{0, 0, 1}, Case{3, 0, 4}, Case{4, 1, 1}, Case{6, 1, 3}}) {
        SCOPED_TRACE(c.row);
        int32_t r = -1, t = -1;
        ASSERT_TRUE(rowToRhythmTrack(rhythms, c.row, r, t));
        EXPECT_EQ(r, c.rhythm);
        EXPECT_EQ(t, c.track);
    }
    int32_t r = -1, t = -1;
    EXPECT_FALSE(rowToRhythmTrack(rhythms, 7, r, t));
    EXPECT_FALSE(rowToRhythmTrack(rhythms, -1, r, t));
    EXPECT_EQ(tempoRangeText(1), "90 - 110");
    // The name is the rhythm's stem plus the pattern number padded to two digits, so 1 gives b01
    // while 100 stays a100.
    EXPECT_EQ(patternFilePath("/data", rhythms[1], 1), "/data/midi-files/_as-tracks/b01.mid");
    EXPECT_EQ(patternFilePath("/data", rhythms[0], 100), "/data/midi-files/_as-tracks/a100.mid");
}

TEST(RhythmLibrary, RhythmsWithoutPatternsKeepTheirPosition) {
    test::TempDir dir;
    dir.write("midi-files/1.mid", smf({}));
    dir.write("midi-files/2.mid", smf({"only"}));
    const RhythmList rhythms = readRhythmLibrary(dir.str());
    ASSERT_EQ(rhythms.size(), 2u);
    // 1.mid adds no rows but keeps position 0, so row 0 lands on rhythm 1.
    EXPECT_EQ(rowCount(rhythms), 1);
    int32_t r = -1, t = -1;
    ASSERT_TRUE(rowToRhythmTrack(rhythms, 0, r, t));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(tempoRangeText(static_cast<std::size_t>(r)), "90 - 110");

    const char* ranges[] = {"80 - 100", "90 - 110", "70 - 120", "60 - 150",
                            "90 - 100", "85 - 105", "79 - 109", ""};
    // Position 7 is past the seven listed ranges and gives an empty string.
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(tempoRangeText(i), ranges[i]);

    // A missing root, or a midi-files that is a plain file, gives an empty list.
    EXPECT_TRUE(readRhythmLibrary(dir.str() + "/none").empty());
    dir.write("file/midi-files", "not a folder");
    EXPECT_TRUE(readRhythmLibrary(dir.str() + "/file").empty());
}

// Tempo ranges go by position: a file that cannot be read must not move the rhythms after it
// to other ranges, and must offer none of what it held before the error.
TEST(RhythmLibrary, UnreadableFileKeepsItsPlaceWithoutPatterns) {
    // The 14-byte header, the 20-byte meter track and the 29-byte first pattern track end at 63,
    // so 80 cuts 17 bytes into the second pattern.
    const std::string cutAfterFirstPattern = smf({"kept", "lost"}).substr(0, 80);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"header only", "MThd"},
        {"cut inside its second pattern", cutAfterFirstPattern},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        dir.write("midi-files/1-one.mid", smf({"one"}));
        dir.write("midi-files/2-broken.mid", c.bytes);
        dir.write("midi-files/3-x.mid", smf({"x"}));
        dir.write("midi-files/4-y.mid", smf({"y1", "y2"}));

        const RhythmList rhythms = readRhythmLibrary(dir.str());
        ASSERT_EQ(rhythms.size(), 4u);
        EXPECT_EQ(rhythms[1].name, dir.str() + "/midi-files/2-broken.mid");
        EXPECT_TRUE(rhythms[1].trackNames.empty());
        EXPECT_TRUE(rhythms[1].tracks.empty());
        ASSERT_EQ(rowCount(rhythms), 4);

        // Rhythm 1 holds no rows, yet rhythm 2 still gets the third range, not the second.
        const struct {
            int32_t rhythm, track;
            const char* range;
        } expected[] = {
            {0, 1, "80 - 100"}, {2, 1, "70 - 120"}, {3, 1, "60 - 150"}, {3, 2, "60 - 150"}};
        for (int32_t row = 0; row < 4; ++row) {
            int32_t r = -1, t = -1;
            ASSERT_TRUE(rowToRhythmTrack(rhythms, row, r, t));
            const auto& e = expected[row];
            EXPECT_EQ(r, e.rhythm) << "row " << row;
            EXPECT_EQ(t, e.track) << "row " << row;
            EXPECT_EQ(tempoRangeText(static_cast<std::size_t>(r)), e.range) << "row " << row;
        }
    }
}
