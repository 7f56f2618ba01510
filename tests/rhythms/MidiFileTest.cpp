/*
 * Tests the reading of a Standard MIDI File from a path into a MidiFileData record: header values,
 * a number and name for each track, the meter from time signatures, and each track's channel
 * messages as MidiEvents at absolute ticks. The helpers build file bytes by hand, from big-endian
 * fields, variable-length quantities, chunks and meta events, so that malformed files can be made
 * byte by byte. A failure reaches the caller as an int code thrown by the reader, which readPath
 * turns into a return value. Beyond the codes, the tests check that events read before a failure
 * stay in the record. They also check that a forged length allocates no large block and that
 * anything but a regular file is refused without blocking.
 */
#include "rhythms/MidiFile.h"

#include "common/AllocationWatch.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <list>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace zo {
namespace {

// Each int is cut to a char, so values above 127 give the byte with the same low eight bits.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

// Most significant byte first, count bytes in all: bigEndian(6, 4) gives 00 00 00 06.
std::string bigEndian(std::uint32_t value, int count) {
    std::string out;
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

// Seven bits per byte, highest group first, with the top bit set on every byte but the last: 200
// gives 0x81 0x48.
std::string vlq(std::uint32_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0)
        out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

// A header chunk of length 6 holding format, track count and division as 16-bit fields.
std::string header(int format, int trackCount, int division) {
    return "MThd" + bigEndian(6, 4) + bigEndian(format, 2) + bigEndian(trackCount, 2) +
           bigEndian(division, 2);
}

// The chunk length is the size of events, which must already carry their own delta times.
std::string track(const std::string& events) {
    return "MTrk" + bigEndian(static_cast<std::uint32_t>(events.size()), 4) + events;
}

// A meta event at delta time 0.
std::string meta(int type, const std::string& data) {
    // The length is written as a variable-length quantity, as the file format requires for meta
    // events.
    return bytes({0x00, 0xFF, type}) + vlq(static_cast<std::uint32_t>(data.size())) + data;
}

// Both constants start with a zero delta, so they add no ticks where they are inserted.
const std::string kEndOfTrack = bytes({0x00, 0xFF, 0x2F, 0x00});
const std::string kNoteOn = bytes({0x00, 0x90, 0x3C, 0x64});

// (tick, status, first data byte, second data byte)
using Row = std::tuple<int, int, int, int>;

// Flattens events into tuples so that a whole track compares in one EXPECT_EQ.
std::vector<Row> rows(const std::list<MidiEvent>& events) {
    std::vector<Row> out;
    for (const MidiEvent& e : events)
        out.emplace_back(e.tick, e.data[0], e.data[1], e.data[2]);
    return out;
}

// Copies the event's object bytes, padding included, so a comparison covers every byte in the
// event, not only its named fields.
std::vector<std::uint8_t> raw(const MidiEvent& event) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(&event);
    return std::vector<std::uint8_t>(first, first + sizeof event);
}

// dir holds the written files; path keeps the last one written so tests can compare it with the
// name the reader records.
class MidiFileTest : public ::testing::Test {
protected:
    // Reads a file into data; returns the code raised, or 0.
    static int readPath(const std::string& path, MidiFileData& data) {
        try {
            MidiFileIn reader(path, data);
            // Constructor and read() are both inside the try, so a code thrown while opening is
            // returned like one thrown while parsing.
            reader.read();
        } catch (int code) {
            return code;
        }
        return 0;
    }

    int read(const std::string& contents, MidiFileData& data) {
        // Each call overwrites rhythm.mid.
        path = dir.write("rhythm.mid", contents);
        return readPath(path, data);
    }

    MidiFileData readGood(const std::string& contents) {
        MidiFileData data;
        // A raised code fails the test, yet the record is still returned for the remaining checks.
        EXPECT_EQ(read(contents, data), 0);
        return data;
    }

    test::TempDir dir;
    std::string path;
};

// Deltas add up: the first event at delta 0x10 is tick 16 and the second, 0x20 later, is tick 48.
// With no name event the track is called "Track 1", with no time signature the meter is 4/4, and
// the record's name is the path.
TEST_F(MidiFileTest, FormatZeroFileFillsRecordWithAbsoluteTicks) {
    const MidiFileData data =
        readGood(header(0, 1, 96) + track(bytes({0x10, 0x99, 0x3C, 0x64}) +
                                          bytes({0x20, 0x89, 0x3C, 0x40}) + kEndOfTrack));

    EXPECT_EQ(data.format, 0);
    EXPECT_EQ(data.trackCount, 1);
    EXPECT_EQ(data.division, 96);
    EXPECT_EQ(data.name, path);
    EXPECT_EQ(data.numerator, 4);
    EXPECT_EQ(data.denominator, 4);
    EXPECT_EQ(data.trackNumbers, std::vector<std::uint16_t>{1});
    EXPECT_EQ(data.trackNames, std::vector<std::string>{"Track 1"});
    ASSERT_EQ(data.tracks.size(), 1u);
    ASSERT_EQ(data.tracks[0].size(), 2u);

    // Every byte outside status, data and tick must be zero, size aside.
    MidiEvent noteOn;
    noteOn.data = {0x99, 0x3C, 0x64, 0};
    noteOn.tick = 16;
    MidiEvent noteOff;
    noteOff.data = {0x89, 0x3C, 0x40, 0};
    noteOff.tick = 48;
    // size is checked on its own before the byte comparison, which includes it.
    EXPECT_EQ(data.tracks[0].front().size, 32);
    EXPECT_EQ(raw(data.tracks[0].front()), raw(noteOn));
    EXPECT_EQ(raw(data.tracks[0].back()), raw(noteOff));
}

// Only a 0x03 event names a track; the earlier 0x01 text event does not. An unnamed track is
// called "Track N" with N its position from 1. Meta events add no events, so the first two tracks
// stay empty.
TEST_F(MidiFileTest, TracksAreNumberedAndNamedFromTheirOwnNameEvent) {
    const MidiFileData data = readGood(
        header(1, 3, 480) + track(meta(0x03, "Conductor") + kEndOfTrack) + track(kEndOfTrack) +
        track(meta(0x01, "a longer text event") + meta(0x03, "Maqsum") + kNoteOn + kEndOfTrack));

    EXPECT_EQ(data.trackNumbers, (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(data.trackNames, (std::vector<std::string>{"Conductor", "Track 2", "Maqsum"}));
    ASSERT_EQ(data.tracks.size(), 3u);
    EXPECT_TRUE(data.tracks[0].empty());
    EXPECT_TRUE(data.tracks[1].empty());
    EXPECT_EQ(rows(data.tracks[2]), (std::vector<Row>{{0, 0x90, 0x3C, 0x64}}));
}

// The meter starts at 4/4 and each usable time signature replaces it in file order, so the last
// track's wins. The second byte is a power of two: 3 gives 8, 15 gives 32768. A power of 16, which
// would not fit 16 bits, is ignored, as is a signature of fewer than two bytes; the trailing 24
// and 8 are not needed.
TEST_F(MidiFileTest, MeterComesFromTheLastUsableTimeSignature) {
    struct Case {
        const char* what;
        std::vector<std::string> signatures; // one track each, after a track of notes
        int numerator;
        int denominator;
    };
    const Case cases[] = {
        {"none", {}, 4, 4},
        {"seven eighths", {bytes({7, 3, 24, 8})}, 7, 8},
        {"a later track overrides", {bytes({7, 3}), bytes({9, 4})}, 9, 16},
        {"largest denominator", {bytes({3, 15})}, 3, 32768},
        {"one data byte is ignored", {bytes({7, 3}), bytes({5})}, 7, 8},
        {"no data is ignored", {bytes({7, 3}), ""}, 7, 8},
        {"denominator beyond 16 bits is ignored", {bytes({7, 3}), bytes({9, 16})}, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The track of notes comes first, so each signature track follows it.
        std::string file =
            header(1, static_cast<int>(c.signatures.size()) + 1, 96) + track(kNoteOn + kEndOfTrack);
        for (const std::string& signature : c.signatures)
            file += track(meta(0x58, signature) + kEndOfTrack);
        const MidiFileData data = readGood(file);
        EXPECT_EQ(data.numerator, c.numerator);
        EXPECT_EQ(data.denominator, c.denominator);
    }
}

// A header length of 8 declares two extra bytes, here "MT", that must be skipped and not taken as
// the start of the track chunk.
TEST_F(MidiFileTest, ExtraHeaderBytesAreSkipped) {
    const std::string longHeader =
        "MThd" + bigEndian(8, 4) + bigEndian(0, 2) + bigEndian(1, 2) + bigEndian(96, 2) + "MT";
    const MidiFileData data = readGood(longHeader + track(kNoteOn + kEndOfTrack));

    EXPECT_EQ(data.trackNames, std::vector<std::string>{"Track 1"});
    ASSERT_EQ(data.tracks.size(), 1u);
    EXPECT_EQ(rows(data.tracks[0]), (std::vector<Row>{{0, 0x90, 0x3C, 0x64}}));
}

// Status and data are kept as read and unused data slots hold 0xFF. Running status reuses the last
// channel status for a bare data byte, also for one-byte messages: 0x05 0x08 is delta 5 and
// program 8 under 0xC5, and the next event at delta 0 is again tick 5. Velocity 0 is not turned
// into a note-off.
TEST_F(MidiFileTest, ChannelMessagesAreStoredAsTheyStand) {
    struct Case {
        const char* what;
        std::string events;
        std::vector<Row> expected;
    };
    const Case cases[] = {
        {"running status repeats the note-on",
         bytes({0x00, 0x93, 0x3C, 0x64, 0x10, 0x3E, 0x50, 0x10, 0x40, 0x00}),
         {{0, 0x93, 0x3C, 0x64}, {16, 0x93, 0x3E, 0x50}, {32, 0x93, 0x40, 0x00}}},
        {"velocity 0 stays a note-on", bytes({0x00, 0x90, 0x3C, 0x00}), {{0, 0x90, 0x3C, 0x00}}},
        {"channel 16 note-off stays a note-off",
         bytes({0x00, 0x8F, 0x3C, 0x40}),
         {{0, 0x8F, 0x3C, 0x40}}},
        {"one-byte messages, also under running status",
         bytes({0x00, 0xC5, 0x07, 0x05, 0x08, 0x00, 0xD0, 0x40}),
         {{0, 0xC5, 0x07, 0xFF}, {5, 0xC5, 0x08, 0xFF}, {5, 0xD0, 0x40, 0xFF}}},
        {"other two-byte messages",
         bytes({0x00, 0xA0, 0x3C, 0x10, 0x00, 0xB1, 0x07, 0x64, 0x00, 0xE2, 0x00, 0x40, 0x00, 0x7F,
                0x7F}),
         {{0, 0xA0, 0x3C, 0x10},
          {0, 0xB1, 0x07, 0x64},
          {0, 0xE2, 0x00, 0x40},
          {0, 0xE2, 0x7F, 0x7F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiFileData data = readGood(header(0, 1, 96) + track(c.events + kEndOfTrack));
        ASSERT_EQ(data.tracks.size(), 1u);
        EXPECT_EQ(rows(data.tracks[0]), c.expected);
    }
}

// System exclusive events of both kinds, and meta events other than name and time signature, are
// skipped without adding events or changing name or meter. The second read puts a bare data byte
// after such an event and expects kMidiNoRunningStatus, showing that the event cleared the running
// status.
TEST_F(MidiFileTest, SysexAndOtherMetaEventsLeaveNoTraceAndEndRunningStatus) {
    const struct {
        const char* what;
        std::string event;
    } cases[] = {
        {"system exclusive", bytes({0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7})},
        {"system exclusive escape", bytes({0x00, 0xF7, 0x02, 0x01, 0x02})},
        {"text", meta(0x01, "hello")},
        {"tempo", meta(0x51, bytes({0x07, 0xA1, 0x20}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiFileData data =
            readGood(header(0, 1, 96) + track(kNoteOn + c.event + kEndOfTrack));
        EXPECT_EQ(data.trackNames, std::vector<std::string>{"Track 1"});
        EXPECT_EQ(data.numerator, 4);
        EXPECT_EQ(data.denominator, 4);
        ASSERT_EQ(data.tracks.size(), 1u);
        EXPECT_EQ(rows(data.tracks[0]), (std::vector<Row>{{0, 0x90, 0x3C, 0x64}}));

        MidiFileData after;
        EXPECT_EQ(read(header(0, 1, 96) +
                           track(kNoteOn + c.event + bytes({0x00, 0x3E, 0x40}) + kEndOfTrack),
                       after),
                  kMidiNoRunningStatus);
    }
}

TEST_F(MidiFileTest, ZeroTracksGiveAnEmptyRecordWithHeaderValues) {
    // With zero tracks nothing after the header is read, so trailing text does not matter.
    const MidiFileData data = readGood(header(1, 0, 480) + "anything after the tracks");

    EXPECT_EQ(data.format, 1);
    EXPECT_EQ(data.trackCount, 0);
    EXPECT_EQ(data.division, 480);
    EXPECT_EQ(data.name, path);
    EXPECT_EQ(data.numerator, 4);
    EXPECT_EQ(data.denominator, 4);
    EXPECT_TRUE(data.trackNumbers.empty());
    EXPECT_TRUE(data.trackNames.empty());
    EXPECT_TRUE(data.tracks.empty());
}

// A 0xC3 with no data byte before the end is still kept, with both data slots 0xFF. The code
// reported is the missing next delta time, and the record keeps both events.
TEST_F(MidiFileTest, MessageCutInItsOnlyDataByteIsKeptBeforeTheFailure) {
    MidiFileData data;
    EXPECT_EQ(read(header(0, 1, 96) + track(kNoteOn + bytes({0x00, 0xC3})), data),
              kMidiNoDeltaTime);
    ASSERT_EQ(data.tracks.size(), 1u);
    EXPECT_EQ(rows(data.tracks[0]),
              (std::vector<Row>{{0, 0x90, 0x3C, 0x64}, {0, 0xC3, 0xFF, 0xFF}}));
}

// 0x87 FF FF FF 7F is 7 * 2^28 plus four groups of 127, which is 2^31 - 1 = INT32_MAX, the largest
// delta accepted. Leading 0x80 bytes add nothing, so 100 of them and 0x05 give 5, and the name
// length 0x80 0x80 0x03 gives 3.
TEST_F(MidiFileTest, VariableLengthQuantitiesCoverTheSignedRangeAtAnyLength) {
    // substr(1) drops kNoteOn's zero delta so that the delta written here takes its place.
    const std::string maxDelta = bytes({0x87, 0xFF, 0xFF, 0xFF, 0x7F}) + kNoteOn.substr(1);
    const std::string paddedDelta = std::string(100, '\x80') + "\x05" + kNoteOn.substr(1);
    const std::string paddedName = bytes({0x00, 0xFF, 0x03, 0x80, 0x80, 0x03}) + "Dum";
    const MidiFileData data = readGood(header(1, 2, 96) + track(maxDelta + kEndOfTrack) +
                                       track(paddedName + paddedDelta + kEndOfTrack));

    ASSERT_EQ(data.tracks.size(), 2u);
    EXPECT_EQ(rows(data.tracks[0]), (std::vector<Row>{{INT32_MAX, 0x90, 0x3C, 0x64}}));
    EXPECT_EQ(rows(data.tracks[1]), (std::vector<Row>{{5, 0x90, 0x3C, 0x64}}));
    EXPECT_EQ(data.trackNames[1], "Dum");
}

// Each case expects one code. Deltas of 2^31 and of more than 32 bits are refused, as is a running
// tick sum past INT32_MAX. Chunk lengths with the top bit set are refused, and so are statuses
// 0xF1, 0xF6, 0xF8 and 0xFE. A data or meta length longer than the bytes left gives
// kMidiShortMetaData. The largest allocation during the read must stay under 4096 bytes, though
// lengths claim up to 2^31 bytes.
TEST_F(MidiFileTest, MalformedFilesRaiseTheirCodeWithoutLargeAllocations) {
    enum class Source { Bytes, Missing, Folder };
    const std::string one = header(0, 1, 96);
    const std::string two = header(1, 2, 96);
    const std::string trackHead = "MTrk" + bigEndian(0, 4);
    const struct {
        const char* what;
        std::string contents;
        int code;
        Source source;
    } cases[] = {
        {"missing file", "", kMidiCannotOpen, Source::Missing},
        {"folder", "", kMidiCannotOpen, Source::Folder},
        {"empty file", "", kMidiNoHeaderTag, Source::Bytes},
        {"other container", "RIFF" + bigEndian(6, 4), kMidiNoHeaderTag, Source::Bytes},
        {"header length missing", "MThd", kMidiBadHeaderLength, Source::Bytes},
        {"header length 5", "MThd" + bigEndian(5, 4) + std::string(6, '\0'), kMidiBadHeaderLength,
         Source::Bytes},
        {"header length negative", "MThd" + bigEndian(0x80000000, 4) + std::string(6, '\0'),
         kMidiBadHeaderLength, Source::Bytes},
        {"no track chunk", one, kMidiNoTrackTag, Source::Bytes},
        {"fewer tracks than announced", two + track(kEndOfTrack), kMidiNoTrackTag, Source::Bytes},
        {"foreign chunk between tracks",
         two + track(kEndOfTrack) + "XFIR" + bigEndian(0, 4) + track(kEndOfTrack), kMidiNoTrackTag,
         Source::Bytes},
        {"track length missing", one + "MTrk", kMidiBadTrackLength, Source::Bytes},
        {"track length negative", one + "MTrk" + bigEndian(0xFFFFFFF0, 4) + kEndOfTrack,
         kMidiBadTrackLength, Source::Bytes},
        {"no events", one + trackHead, kMidiNoDeltaTime, Source::Bytes},
        {"delta time cut", one + trackHead + kNoteOn + bytes({0x81}), kMidiNoDeltaTime,
         Source::Bytes},
        {"delta time of 2^31",
         one + trackHead + bytes({0x88, 0x80, 0x80, 0x80, 0x00, 0x90, 1, 1}) + kEndOfTrack,
         kMidiNoDeltaTime, Source::Bytes},
        {"delta time beyond 32 bits",
         one + trackHead + bytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 1, 1}) + kEndOfTrack,
         kMidiNoDeltaTime, Source::Bytes},
        {"delta time run of 0xFF",
         one + trackHead + std::string(64, '\xFF') + kNoteOn + kEndOfTrack, kMidiNoDeltaTime,
         Source::Bytes},
        {"current time overflows",
         one + trackHead + bytes({0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1, 0x01, 1, 1}) +
             kEndOfTrack,
         kMidiNoDeltaTime, Source::Bytes},
        {"status missing", one + trackHead + bytes({0x00}), kMidiNoStatus, Source::Bytes},
        {"data byte first", one + trackHead + bytes({0x00, 0x3C, 0x40}), kMidiNoRunningStatus,
         Source::Bytes},
        {"running status does not cross tracks",
         two + track(kNoteOn + kEndOfTrack) + track(bytes({0x00, 0x3C, 0x40}) + kEndOfTrack),
         kMidiNoRunningStatus, Source::Bytes},
        {"status 0xF1", one + trackHead + bytes({0x00, 0xF1, 0, 0}), kMidiBadStatus, Source::Bytes},
        {"status 0xF6", one + trackHead + bytes({0x00, 0xF6, 0, 0}), kMidiBadStatus, Source::Bytes},
        {"status 0xF8", one + trackHead + bytes({0x00, 0xF8, 0, 0}), kMidiBadStatus, Source::Bytes},
        {"status 0xFE", one + trackHead + bytes({0x00, 0xFE, 0, 0}), kMidiBadStatus, Source::Bytes},
        {"second data byte missing", one + trackHead + bytes({0x00, 0x90, 0x3C}), kMidiNoSecondData,
         Source::Bytes},
        {"both data bytes missing", one + trackHead + bytes({0x00, 0xE0}), kMidiNoSecondData,
         Source::Bytes},
        {"meta type missing", one + trackHead + bytes({0x00, 0xFF}), kMidiNoMetaType,
         Source::Bytes},
        {"meta length missing", one + trackHead + bytes({0x00, 0xFF, 0x01}), kMidiNoMetaLength,
         Source::Bytes},
        {"sysex length cut", one + trackHead + bytes({0x00, 0xF0, 0x81}), kMidiNoMetaLength,
         Source::Bytes},
        {"meta length beyond 32 bits",
         one + trackHead + bytes({0x00, 0xFF, 0x01, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00}) +
             kEndOfTrack,
         kMidiNoMetaLength, Source::Bytes},
        {"meta data cut", one + trackHead + bytes({0x00, 0xFF, 0x01, 0x05}) + "ab",
         kMidiShortMetaData, Source::Bytes},
        {"sysex data cut", one + trackHead + bytes({0x00, 0xF0, 0x05, 0x01}), kMidiShortMetaData,
         Source::Bytes},
        {"huge meta length",
         one + trackHead + bytes({0x00, 0xFF, 0x01, 0x87, 0xFF, 0xFF, 0xFF, 0x7F}) + "abc",
         kMidiShortMetaData, Source::Bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string target = dir.write("case.mid", c.contents);
        // The missing case points at a name never written in the temporary folder; the folder case
        // points at the folder itself, and the written file goes unused.
        if (c.source == Source::Missing) target = dir.str() + "/missing.mid";
        if (c.source == Source::Folder) target = dir.str();

        MidiFileData data;
        // Watching covers only the read, so the test's own setup allocations are not counted.
        test::startWatching();
        const int code = readPath(target, data);
        const test::AllocationWatch watch = test::stopWatching();
        EXPECT_EQ(code, c.code);
        // A forged length must not be able to claim memory, even memory the
        // system would hand out lazily.
        EXPECT_LT(watch.largest, 4096u);
    }
}

// A named pipe with no writer, a link to one, and the character device /dev/null are refused with
// kMidiCannotOpen. A link to a regular file is followed and read without error.
TEST_F(MidiFileTest, AnythingButARegularFileIsRefusedWithoutWaiting) {
    const std::string good = dir.write("good.mid", header(0, 1, 96) + track(kNoteOn + kEndOfTrack));
    const std::string pipe = dir.str() + "/pipe.mid";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    boost::filesystem::create_symlink(pipe, dir.path() / "to-pipe.mid");
    boost::filesystem::create_symlink(good, dir.path() / "to-good.mid");
    const struct {
        const char* what;
        std::string path;
        int code;
    } cases[] = {
        {"named pipe without a writer", pipe, kMidiCannotOpen},
        {"link to a named pipe", dir.str() + "/to-pipe.mid", kMidiCannotOpen},
        {"character device", "/dev/null", kMidiCannotOpen},
        {"link to a regular file", dir.str() + "/to-good.mid", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MidiFileData data;
        // The read runs on its own thread so that a blocking open shows as a ten-second timeout
        // instead of hanging the whole test run.
        auto code = std::async(std::launch::async, [&] { return readPath(c.path, data); });
        if (code.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "the reader waits for someone to write into the pipe";
            // Become that writer for a moment, so that the blocked open returns.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        EXPECT_EQ(code.get(), c.code);
    }
}

} // namespace
} // namespace zo
