// The Standard MIDI File reader on arbitrary bytes.
//
// A failure must be one of the reader's documented int codes (the file exists, so never "cannot
// open"); any other exception escapes and counts as a finding. A success must give a record the
// playback can trust: parallel per-track lists numbered from 1, as many tracks as the header
// announced, channel messages only, ticks that never go backwards within a track, a meter whose
// denominator is a power of two, and no more events than the bytes could have encoded.

#include "fuzz/FuzzSupport.h"
#include "rhythms/MidiFile.h"

#include <cstdint>
#include <string>

namespace {

using namespace zo;

bool documentedCode(int code) {
    switch (code) {
    case kMidiNoHeaderTag:
    case kMidiBadHeaderLength:
    case kMidiNoTrackTag:
    case kMidiBadTrackLength:
    case kMidiNoDeltaTime:
    case kMidiNoStatus:
    case kMidiNoRunningStatus:
    case kMidiBadStatus:
    case kMidiNoSecondData:
    case kMidiNoMetaType:
    case kMidiNoMetaLength:
    case kMidiShortMetaData:
        return true;
    default:
        return false;
    }
}

// Holds after a failure too: the caller may look at what was read before it.
void checkTrackLists(const MidiFileData& record) {
    FUZZ_EXPECT(record.trackNumbers.size() == record.tracks.size() &&
                    record.trackNames.size() == record.tracks.size(),
                "per-track lists are not parallel");
    for (std::size_t i = 0; i < record.trackNumbers.size(); ++i)
        FUZZ_EXPECT(record.trackNumbers[i] == i + 1, "track " + std::to_string(i) + " numbered " +
                                                         std::to_string(record.trackNumbers[i]));
}

void checkRecord(const MidiFileData& record, const std::string& path, std::size_t size) {
    checkTrackLists(record);
    FUZZ_EXPECT(record.name == path, record.name);
    // A track count cut off by the end of the file reads as 0xFFFF and no track.
    FUZZ_EXPECT(record.tracks.size() == record.trackCount ||
                    (record.trackCount == 0xFFFF && record.tracks.empty()),
                std::to_string(record.tracks.size()) + " tracks for a header count of " +
                    std::to_string(record.trackCount));
    const unsigned d = record.denominator;
    FUZZ_EXPECT(d != 0 && (d & (d - 1)) == 0, "denominator " + std::to_string(d));

    std::size_t events = 0;
    for (std::size_t t = 0; t < record.tracks.size(); ++t) {
        std::int32_t previous = 0;
        for (const MidiEvent& e : record.tracks[t]) {
            const std::string where = "track " + std::to_string(t + 1) + " tick " +
                                      std::to_string(e.tick) + " status " +
                                      std::to_string(e.data[0]);
            FUZZ_EXPECT(e.tick >= previous, where + " after tick " + std::to_string(previous));
            previous = e.tick;
            FUZZ_EXPECT(e.data[0] >= 0x80 && e.data[0] < 0xF0, where);
            FUZZ_EXPECT(e.size == 32 && e.offset == 0 && e.position == 0 && e.data[3] == 0, where);
            ++events;
        }
    }
    // Every channel message takes at least a delta-time byte and a data byte.
    FUZZ_EXPECT(events <= size / 2,
                std::to_string(events) + " events from " + std::to_string(size) + " bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::writeScratchFile("rhythm.mid", data, size);
    MidiFileData record;
    try {
        MidiFileIn reader(path, record);
        reader.read();
    } catch (int code) {
        FUZZ_EXPECT(documentedCode(code), "error code " + std::to_string(code));
        checkTrackLists(record);
        return 0;
    }
    checkRecord(record, path, size);
    return 0;
}
