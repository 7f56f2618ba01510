/*
 * Tests the SFZ reader by writing a kit file and small WAV samples into a temporary folder,
 * reading them with readSfz and comparing one text line per instrument against the expected lines.
 * The fixture builds everything: write places the samples under kit/ and the SFZ at kit/kit.sfz,
 * read hands that path to readSfz, and errorOf turns a thrown ImportError into its message.
 * describe prints paths relative to the canonical kit folder, so the expected lines stay short.
 * The tests cover header inheritance, defines and includes, velocity layers and takes, key names,
 * choke groups, the list of ignored opcodes, folder limits and the file:line error messages.
 */
#include "tools/import/SfzReader.h"

#include "common/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace zo::import {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A tiny mono 16-bit PCM WAV file of four frames.
std::string wav() {
    // Numbers are appended little-endian, so 44100 (0xAC44) becomes the bytes 0x44, 0xAC, 0x00,
    // 0x00.
    std::string bytes;
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const auto u16 = [&](uint16_t v) {
        bytes += static_cast<char>(v & 0xff);
        bytes += static_cast<char>(v >> 8);
    };
    const uint32_t frames = 4;
    bytes += "RIFF";
    // The RIFF size counts everything after itself: "WAVE" (4), the fmt chunk with its header (8 +
    // 16) and the data chunk header (8) make 36, plus 4 frames × 2 bytes = 44.
    u32(36 + frames * 2);
    bytes += "WAVEfmt ";
    u32(16);
    u16(1);         // PCM
    u16(1);         // mono
    u32(44100);     // frame rate
    u32(44100 * 2); // bytes per second
    u16(2);         // bytes per frame
    u16(16);        // bits per sample
    bytes += "data";
    u32(frames * 2);
    // The frames hold 0, 1000, 2000 and 3000; the reader only needs the files to exist here.
    for (uint32_t i = 0; i < frames; ++i)
        u16(static_cast<uint16_t>(i * 1000));
    return bytes;
}

class SfzReaderTest : public ::testing::Test {
protected:
    // Writes `sfz` as kit/kit.sfz and a WAV file for each of `samples` (relative to kit/).
    std::string write(const std::string& sfz, const std::vector<std::string>& samples = {}) {
        // Every sample gets the same WAV bytes, and they are written before the SFZ, so the reader
        // finds each one that is named.
        for (const auto& sample : samples)
            dir.write("kit/" + sample, wav());
        return dir.write("kit/kit.sfz", sfz);
    }

    SourceKit read(const std::string& sfz, const std::vector<std::string>& samples = {},
                   bool allowOutside = false) {
        // allowOutside defaults to false, so only tests that pass true may reach samples or
        // includes outside kit/.
        return readSfz(write(sfz, samples), allowOutside);
    }

    // The message of the ImportError reading throws, or "no error".
    std::string errorOf(const std::string& sfz, const std::vector<std::string>& samples = {},
                        bool allowOutside = false) {
        // Only ImportError is caught; any other exception still fails the test, and a read that
        // succeeds yields "no error", which no expected message contains.
        try {
            read(sfz, samples, allowOutside);
        } catch (const ImportError& e) {
            return e.what();
        }
        return "no error";
    }

    // A path as the reader gives it (canonical), for a path relative to the temporary folder.
    std::string canonical(const std::string& relative) const {
        // The reader reports canonical paths, so expected paths go through the same resolution;
        // canonical throws if the path does not exist.
        return boost::filesystem::canonical(dir.path() / relative).string();
    }

    // An instrument in one line: key, name, volume, pan, choke group, and each layer's
    // velocities, gain and takes (paths relative to kit/, offset and end when set).
    std::string describe(const Instrument& instrument) const {
        // The trailing slash means only paths inside kit/ lose the prefix; a path outside stays
        // whole.
        const std::string kitFolder = canonical("kit") + "/";
        std::ostringstream out;
        out << instrument.key << " '" << instrument.name << "' " << instrument.volumeDb << "dB pan "
            << instrument.pan << " choke " << instrument.chokeGroup << ":";
        for (const Layer& layer : instrument.layers) {
            out << " " << layer.lowVelocity << "-" << layer.highVelocity;
            // A layer gain is shown only when it is nonzero, e.g. "1-63@-3dB[a.wav]".
            if (layer.gainDb != 0.0) out << "@" << layer.gainDb << "dB";
            out << "[";
            for (size_t i = 0; i < layer.takes.size(); ++i) {
                const SampleRef& take = layer.takes[i];
                std::string path = take.path;
                if (path.compare(0, kitFolder.size(), kitFolder) == 0)
                    path.erase(0, kitFolder.size());
                out << (i ? " " : "") << path;
                // Offset 0 with end -1 means unset; any other pair prints as "(offset..end)", e.g.
                // "(10..1000)".
                if (take.offset != 0 || take.end != -1)
                    out << "(" << take.offset << ".." << take.end << ")";
            }
            out << "]";
        }
        return out.str();
    }

    std::vector<std::string> describe(const SourceKit& kit) const {
        std::vector<std::string> lines;
        for (const Instrument& instrument : kit.instruments)
            lines.push_back(describe(instrument));
        return lines;
    }

    test::TempDir dir;
};

// In the expectations, a takes volume -6 from <global>, pan -20 from <master> (shown as -0.2), and
// key 36, lovel 10 and the name "Low" from <group>. The second <group> drops lovel=10, so c spans
// 1-100. The second <master> drops the master pan, so d gets the global 0.1. The second <global>
// drops everything, so e has 0dB and pan 0.
TEST_F(SfzReaderTest, RegionsInheritFromGroupMasterAndGlobalAndNewHeadersResetTheLevelsBelow) {
    const SourceKit kit = read(R"(
<global> volume=-6 pan=10 global_label=Test Kit
<master> pan=-20
<group> key=36 lovel=10 group_label=Low
<region> sample=a.wav
<region> sample=b.wav key=38 volume=-3 region_label=Own Name
<group> hivel=100
<region> sample=c.wav key=40
<master>
<region> sample=d.wav key=41
<global>
<region> sample=e.wav key=42
)",
                               {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"});
    EXPECT_EQ(kit.name, "Test Kit");
    EXPECT_THAT(describe(kit), ElementsAre("36 'Low' -6dB pan -0.2 choke 0: 10-127[a.wav]",
                                           "38 'Own Name' -3dB pan -0.2 choke 0: 10-127[b.wav]",
                                           "40 'c' -6dB pan -0.2 choke 0: 1-100[c.wav]",
                                           "41 'd' -6dB pan 0.1 choke 0: 1-127[d.wav]",
                                           "42 'e' 0dB pan 0 choke 0: 1-127[e.wav]"));
    EXPECT_TRUE(kit.ignored.empty());
}

// $DIR set in the top file still applies two includes down. Each include is found relative to its
// including file (parts/more/snare.sfz), yet samples resolve relative to the kit folder. The note
// c2 gives key 36, and without global_label the kit takes the file stem "kit".
TEST_F(SfzReaderTest, DefinesAndIncludesAreReadInPlaceWithSamplesRelativeToTheKitFolder) {
    dir.write("kit/parts/drums.sfz", "<region> sample=$DIR/kick.wav key=$KICK\n"
                                     "#include \"more/snare.sfz\"\n");
    dir.write("kit/parts/more/snare.sfz", "#define $SN 1\n"
                                          "<region> sample=$DIR/snare.wav key=$SNARE\n");
    const SourceKit kit = read("#define $DIR samples\n"
                               "#define $KICK c2\n"
                               "#define $SNARE 38\n"
                               "#include \"parts/drums.sfz\"\n",
                               {"samples/kick.wav", "samples/snare.wav"});
    EXPECT_EQ(kit.name, "kit");
    EXPECT_THAT(describe(kit),
                ElementsAre("36 'kick' 0dB pan 0 choke 0: 1-127[samples/kick.wav]",
                            "38 'snare' 0dB pan 0 choke 0: 1-127[samples/snare.wav]"));
}

// The soft layer sorts before the hard one whatever the file order. Takes follow seq_position, and
// hard1, which sets none, sorts before hard2. Random takes follow lorand, so r1 comes first. Key
// 36 is named after its first region in the file, hard2.
TEST_F(SfzReaderTest, VelocityLayersSoftestFirstWithTakesBySequencePositionOrRandomRange) {
    const SourceKit kit =
        read(R"(
<group> key=36 seq_length=2
<region> sample=hard2.wav lovel=64 seq_position=2
<region> sample=soft1.wav hivel=63 seq_position=1
<region> sample=hard1.wav lovel=64
<region> sample=soft2.wav hivel=63 seq_position=2
<group> key=38
<region> sample=r2.wav lorand=0.5 hirand=1
<region> sample=r1.wav lorand=0 hirand=0.5
)",
             {"hard1.wav", "hard2.wav", "soft1.wav", "soft2.wav", "r1.wav", "r2.wav"});
    EXPECT_THAT(describe(kit),
                ElementsAre("36 'hard2' 0dB pan 0 choke 0: 1-63[soft1.wav soft2.wav] "
                            "64-127[hard1.wav hard2.wav]",
                            "38 'r2' 0dB pan 0 choke 0: 1-127[r1.wav r2.wav]"));
    EXPECT_TRUE(kit.ignored.empty());
}

// The cases expect c4 = 60 with octaves from -1 to 9: f#3 = 48 + 6 = 54, db2 = 36 + 1 = 37, cb4 =
// 59, g9 = 127. Anything outside 0..127 (g#9, cb-1, c10) or not wholly a key gives -1.
TEST(SfzKeyTest, NumbersAndNoteNames) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"36", 36},  {"0", 0},     {"127", 127}, {"c4", 60},   {"C4", 60},  {"f#3", 54},
        {"db2", 37}, {"c-1", 0},   {"g9", 127},  {"b3", 59},   {"cb4", 59}, {"e#4", 65},
        {"128", -1}, {"-1", -1},   {"h4", -1},   {"c#", -1},   {"g#9", -1}, {"c4x", -1},
        {"", -1},    {"36.0", -1}, {"c10", -1},  {"cb-1", -1},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(parseSfzKey(text), key) << text;
}

// lokey=c4 and hikey=d4 give keys 60..62, each named after the sample with "(key N)".
// pitch_keytrack=0 keeps every key at the recorded pitch, so nothing is listed as ignored.
TEST_F(SfzReaderTest, RegionOverSeveralKeysBecomesOneInstrumentPerKey) {
    const SourceKit kit =
        read("<region> sample=tom.wav lokey=c4 hikey=d4 pitch_keytrack=0\n", {"tom.wav"});
    EXPECT_THAT(describe(kit), ElementsAre("60 'tom (key 60)' 0dB pan 0 choke 0: 1-127[tom.wav]",
                                           "61 'tom (key 61)' 0dB pan 0 choke 0: 1-127[tom.wav]",
                                           "62 'tom (key 62)' 0dB pan 0 choke 0: 1-127[tom.wav]"));
    // The second read below passes no samples and relies on the tom.wav written by the first read.
    EXPECT_TRUE(kit.ignored.empty());
    // Played with the pitch following the key, the other keys would sound transposed.
    EXPECT_THAT(read("<region> sample=tom.wav lokey=60 hikey=61 pitch_keycenter=60\n").ignored,
                ElementsAre(HasSubstr("pitch_keycenter")));
}

// default_path's trailing backslash acts as a folder separator, and a sample value may contain
// spaces up to the next opcode. The region inside the block comment is never read, and a header
// may follow a value with no space between them.
TEST_F(SfzReaderTest, SamplePathsWithSpacesBackslashesDefaultPathOffsetEndAndComments) {
    const SourceKit kit =
        read(R"(<control> default_path=Sub Dir\ // the samples' folder
/* a comment
   over lines <region> sample=nothing.wav */
<region> sample=My Kick 01.wav key=36 offset=10 end=1000 // trailing comment
<region>sample=Snare\Top.wav key=38<region> key=40 sample=hat.wav
)",
             {"Sub Dir/My Kick 01.wav", "Sub Dir/Snare/Top.wav", "Sub Dir/hat.wav"});
    EXPECT_THAT(
        describe(kit),
        ElementsAre("36 'My Kick 01' 0dB pan 0 choke 0: 1-127[Sub Dir/My Kick 01.wav(10..1000)]",
                    "38 'Top' 0dB pan 0 choke 0: 1-127[Sub Dir/Snare/Top.wav]",
                    "40 'hat' 0dB pan 0 choke 0: 1-127[Sub Dir/hat.wav]"));
}

// Each unsupported opcode or header is listed once, where it first appears: ampeg_release and
// trigger=release appear twice but are listed once. Release regions, the generated *sine and the
// region at key -1 yield no instrument, which leaves only keys 36 and 39.
TEST_F(SfzReaderTest, WhatTheModelCannotExpressIsListedOnceInTheOrderMet) {
    const SourceKit kit = read(R"(
<control> set_cc1=64
<global> ampeg_release=0.5 amp_velcurve_127=1
<curve> curve_index=1 v000=0
<effect> type=reverb
<region> sample=a.wav key=36 ampeg_release=0.2 loop_mode=one_shot tune=-10 transpose=2
<unknown> whatever=1
<region> sample=a.wav key=37 trigger=release ampeg_attack=0
<region> sample=a.wav key=38 trigger=release
<midi> foo=1
<sample> name=x.wav data=abc
<region> sample=a.wav key=39 amp_velcurve_127=0.5 amp_velcurve_1=0
<region> sample=*sine key=40
<region> sample=a.wav lokey=-1 hikey=-1 on_locc64=64
)",
                               {"a.wav"});
    EXPECT_THAT(kit.ignored,
                ElementsAre("set_cc1", "ampeg_release", "amp_velcurve_127", "<curve>", "<effect>",
                            "loop_mode", "tune", "transpose", "<unknown>", "ampeg_attack",
                            "trigger=release (only regions played on the stroke itself are "
                            "imported)",
                            "<midi>", "<sample>", "amp_velcurve_1",
                            "sample=*sine (a generated sound, not a recording)", "on_locc64",
                            "lokey=-1 (a region no key plays)"));
    // The release regions, the generated sound and the region off the keyboard play nothing.
    EXPECT_THAT(describe(kit), ElementsAre("36 'a' 0dB pan 0 choke 0: 1-127[a.wav]",
                                           "39 'a' 0dB pan 0 choke 0: 1-127[a.wav]"));
}

// A group that cuts itself off (group=5 off_by=5) becomes kit choke group 1 on both 42 and 46.
// group=7 alone stays at 0, and group=8's one-way off_by=7 is listed and not applied. Instruments
// come out ordered by key, so 46 follows 45.
TEST_F(SfzReaderTest, SelfChokingGroupsBecomeChokeGroupsAndOneWayCutOffsAreListed) {
    const SourceKit kit = read(R"(
<group> group=5 off_by=5
<region> sample=a.wav key=42
<region> sample=a.wav key=46
<group> group=7
<region> sample=a.wav key=44
<group> group=8 off_by=7
<region> sample=a.wav key=45
)",
                               {"a.wav"});
    EXPECT_THAT(describe(kit), ElementsAre("42 'a' 0dB pan 0 choke 1: 1-127[a.wav]",
                                           "44 'a' 0dB pan 0 choke 0: 1-127[a.wav]",
                                           "45 'a' 0dB pan 0 choke 0: 1-127[a.wav]",
                                           "46 'a' 0dB pan 0 choke 1: 1-127[a.wav]"));
    EXPECT_THAT(kit.ignored, ElementsAre("off_by=7 on group=8 (a one-way cut-off; the kit's "
                                         "choke groups cut off both ways)"));
}

// The two 64-127 regions become takes b and c of one layer. The layer keeps b's -1 dB and the
// instrument stays at 0dB; both simplifications are listed.
TEST_F(SfzReaderTest, DifferingVolumesAndStackedRegionsOfOneKey) {
    const SourceKit kit = read(R"(
<region> sample=a.wav key=36 hivel=63 volume=-3
<region> sample=b.wav key=36 lovel=64 volume=-1
<region> sample=c.wav key=36 lovel=64 volume=-2
)",
                               {"a.wav", "b.wav", "c.wav"});
    EXPECT_THAT(describe(kit),
                ElementsAre("36 'a' 0dB pan 0 choke 0: 1-63@-3dB[a.wav] 64-127@-1dB[b.wav c.wav]"));
    EXPECT_THAT(kit.ignored,
                ElementsAre("regions stacked on one key and velocity range (played together in "
                            "SFZ) become alternating takes",
                            "volume differing between takes of one velocity layer (the layer "
                            "keeps its first take's volume)"));
}

// The backslash path is reported with slashes. With allowOutside the sample is kept as a canonical
// path, and an include outside kit/ is read as well (key 37). An absolute sample path gets its own
// error unless outside paths are allowed.
TEST_F(SfzReaderTest, SamplesAndIncludesOutsideTheKitFolderOnlyWhenAllowed) {
    dir.write("outside/x.wav", wav());
    dir.write("outside/part.sfz", "<region> sample=../outside/x.wav key=37\n");
    const std::string sfz = "<region> sample=..\\outside\\x.wav key=36\n";
    EXPECT_THAT(errorOf(sfz), HasSubstr("kit.sfz:1: sample '../outside/x.wav' lies outside"));
    const SourceKit kit = read(sfz, {}, true);
    ASSERT_EQ(kit.instruments.size(), 1u);
    EXPECT_EQ(kit.instruments[0].layers.at(0).takes.at(0).path, canonical("outside/x.wav"));

    const std::string include = "#include \"../outside/part.sfz\"\n";
    EXPECT_THAT(errorOf(include), HasSubstr("kit.sfz:1: #include \"../outside/part.sfz\" lies "
                                            "outside the kit's folder"));
    EXPECT_EQ(read(include, {}, true).instruments.at(0).key, 37);

    const std::string absolute = "<region> sample=" + canonical("outside/x.wav") + " key=36\n";
    EXPECT_THAT(errorOf(absolute), HasSubstr("kit.sfz:1: sample '" + canonical("outside/x.wav") +
                                             "' is an absolute path"));
    EXPECT_EQ(read(absolute, {}, true).instruments.at(0).layers.at(0).takes.at(0).path,
              canonical("outside/x.wav"));
}

TEST_F(SfzReaderTest, IncludeCycleIsAnErrorAtTheIncludingLine) {
    dir.write("kit/a.sfz", "<region> sample=a.wav key=36\n#include \"b.sfz\"\n");
    dir.write("kit/b.sfz", "\n\n#include \"a.sfz\"\n");
    EXPECT_THAT(errorOf("#include \"a.sfz\"\n", {"a.wav"}), HasSubstr("b.sfz:3: #include cycle: "));
    dir.write("kit/self.sfz", "#include \"self.sfz\"\n");
    EXPECT_THAT(errorOf("#include \"self.sfz\"\n"), HasSubstr("self.sfz:1: #include cycle"));
    // A chain of includes without a cycle, but deeper than any kit needs.
    for (int i = 0; i < 20; ++i)
        dir.write("kit/chain" + std::to_string(i) + ".sfz",
                  "#include \"chain" + std::to_string(i + 1) + ".sfz\"\n");
    dir.write("kit/chain20.sfz", "<region> sample=a.wav key=36\n");
    EXPECT_THAT(errorOf("#include \"chain0.sfz\"\n", {"a.wav"}),
                HasSubstr("#include nests deeper"));
}

// This calls readSfz directly on a path that was never written; the message starts with that path.
TEST_F(SfzReaderTest, UnreadableFileIsAnError) {
    const std::string none = dir.str() + "/none.sfz";
    try {
        readSfz(none, false);
        ADD_FAILURE() << "no error";
    } catch (const ImportError& e) {
        EXPECT_THAT(e.what(), HasSubstr(none + ": cannot read"));
    }
}

// Every case gets an a.wav, and messages are matched by substring. key=h2 is reported as lokey,
// because key sets lokey. The last two cases have no line number: a kit whose only region is a
// release region fails like an empty file.
TEST_F(SfzReaderTest, BadSourcesAreErrorsNamingFileAndLine) {
    struct Case {
        std::string sfz;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"<region>\nsample=missing.wav key=36\n", "kit.sfz:2: sample 'missing.wav' does not exist"},
        {"<region> key=36\n\n", "kit.sfz:1: region has no sample="},
        {"<region> sample=a.wav\n", "kit.sfz:1: region sets no key"},
        {"<region> sample=a.wav lokey=30 hikey=40\n",
         "kit.sfz:1: region covers keys 30..40 (11 keys)"},
        {"<region> sample=a.wav\nlokey=40 hikey=39\n", "kit.sfz:1: region's hikey (39) is below"},
        {"<region> sample=a.wav key=h2\n", "kit.sfz:1: lokey=h2 is not a key"},
        {"<group> volume=loud\n<region> sample=a.wav key=36\n",
         "kit.sfz:1: volume=loud is not a number"},
        {"<region> sample=a.wav key=36 pan=150\n", "kit.sfz:1: pan=150 is not a number from -100"},
        {"<region> sample=a.wav key=36 lovel=64 hivel=10\n", "kit.sfz:1: region's hivel (10)"},
        {"<region> sample=a.wav key=36 offset=100 end=50\n", "kit.sfz:1: end=50 comes before"},
        {"<region> sample=a.wav key=36 seq_position=0\n", "kit.sfz:1: seq_position=0"},
        {"<region> sample=a.wav key=36 lorand=2\n", "kit.sfz:1: lorand=2"},
        {"<region> sample=a.wav\nkey 36\n", "kit.sfz:2: 'key' is not followed by '='"},
        {"<region> sample=a.wav key=36\n/* open\n\n", "kit.sfz:2: comment '/*' is never closed"},
        {"<region sample=a.wav key=36\n", "kit.sfz:1: header '<region sample=a.wav key=36'"},
        {"key=36 <region> sample=a.wav\n", "kit.sfz:1: opcode 'key' comes before any header"},
        {"<region> sample=a.wav key=$KICK\n", "kit.sfz:1: '$KICK' is not defined"},
        {"\n#define KICK 36\n", "kit.sfz:2: #define needs a $NAME"},
        {"#include missing.sfz\n", "kit.sfz:1: #include needs a file name in quotes"},
        {"#include \"missing.sfz\"\n", "kit.sfz:1: #include \"missing.sfz\": no such file"},
        {"#pragma once\n", "kit.sfz:1: unknown directive '#pragma'"},
        {"<region> sample=a.wav key=36 trigger=release\n", "kit.sfz: no region to import"},
        {"", "kit.sfz: no region to import"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(errorOf(c.sfz, {"a.wav"}), HasSubstr(c.error)) << c.sfz;
}

} // namespace
} // namespace zo::import
