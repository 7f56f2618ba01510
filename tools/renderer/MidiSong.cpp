/*
 * Reads a Standard MIDI File with the rhythm library's reader, subclassed so that it also collects
 * Set Tempo meta events and End of Track ticks, and merges the channel messages of all tracks into
 * one list ordered by tick. The collected tempo changes become a TempoMap: a list of
 * constant-tempo segments, each anchored at the exact seconds of its first tick, so converting a
 * tick takes one binary search and one multiply. HostTimeline turns those segments into spans
 * indexed by frame for one sample rate. It answers the tempo and quarter-note position a host
 * would report at any frame, and the next frame where the tempo changes.
 */
#include "tools/renderer/MidiSong.h"

#include "rhythms/MidiFile.h"

#include <algorithm>
#include <cmath>

namespace zo::cli {
namespace {

// The Set Tempo meta type. Its three data bytes hold microseconds per quarter note, most
// significant byte first.
constexpr int kSetTempo = 0x51;
constexpr int32_t kDefaultMicrosPerQuarter = 500000; // 120 BPM

// The rhythm reader plus the tempo events it leaves out.
class TempoMidiFileIn : public MidiFileIn {
public:
    TempoMidiFileIn(const std::string& path, MidiFileData& data, std::vector<TempoChange>& tempos,
                    int64_t& endTick)
        : MidiFileIn(path, data), tempos(tempos), endTick(endTick) {}

protected:
    // Set Tempo events of any other length are skipped. Every meta event is still passed on to the
    // base reader, so its own handling is unchanged.
    void onMetaEvent(std::int32_t time, int status, int type, std::int32_t length,
                     const std::uint8_t* data) override {
        if (status == 0xFF && type == kSetTempo && length == 3) {
            // Example: the bytes 0x07, 0xA1, 0x20 give 0x07A120 = 500000 microseconds, which is
            // 120 BPM.
            const int32_t micros = (data[0] << 16) | (data[1] << 8) | data[2];
            // A zero tempo would stop time; such an event is ignored like a damaged one.
            if (micros > 0) tempos.push_back({time, micros});
        }
        MidiFileIn::onMetaEvent(time, status, type, length, data);
    }

    void onTrack(bool end, std::uint16_t trackNumber, std::int32_t time) override {
        // Keeps the latest End of Track time over all tracks, then lets the base reader handle the
        // track boundary as before.
        if (end) endTick = std::max<int64_t>(endTick, time);
        MidiFileIn::onTrack(end, trackNumber, time);
    }

private:
    std::vector<TempoChange>& tempos;
    int64_t& endTick;
};

} // namespace

TempoMap::TempoMap(int32_t ticksPerQuarter, std::vector<TempoChange> changes)
    : division(ticksPerQuarter) {
    // The sort is stable, so changes at one tick stay in the order they were given. The last of
    // them is pushed last and, through the pop_back below, is the one kept.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    const double quarters = static_cast<double>(ticksPerQuarter);
    // Example: 500000 microseconds at 480 ticks per quarter gives 0.5 / 480 ≈ 0.0010417 s per tick
    // and 60e6 / 500000 = 120 BPM.
    auto segmentFor = [quarters](int64_t tick, double seconds, int32_t micros) {
        return Segment{tick, seconds, micros / 1e6 / quarters, 60e6 / micros};
    };
    // The default segment lets ticks before the first change convert at 120 BPM. A change at tick
    // 0 replaces it.
    segments.push_back(segmentFor(0, 0.0, kDefaultMicrosPerQuarter));
    for (const TempoChange& change : changes) {
        // The start time is taken from the segments already built, before any pop. Example at 480
        // ticks per quarter: a change at tick 960 after the default segment starts at 960 × 0.5 /
        // 480 = 1.0 s.
        const double seconds = secondsAt(change.tick);
        // A segment starting at the same tick would be zero ticks long, so the newer change
        // replaces it.
        if (segments.back().tick == change.tick) segments.pop_back();
        segments.push_back(segmentFor(change.tick, seconds, change.microsPerQuarter));
    }
}

double TempoMap::secondsAt(int64_t tick) const {
    // upper_bound finds the first segment starting after the tick; the segment before it is the
    // one in force. A negative tick falls back to the first segment and is extrapolated backwards
    // at its tempo.
    auto after = std::upper_bound(segments.begin(), segments.end(), tick,
                                  [](int64_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = after == segments.begin() ? segments.front() : *(after - 1);
    return s.seconds + static_cast<double>(tick - s.tick) * s.secondsPerTick;
}

// The default 120 BPM segment counts here unless a change at tick 0 replaced it. A file whose
// first tempo event comes later therefore reports 120 among its tempos.
double TempoMap::minTempo() const {
    return std::min_element(segments.begin(), segments.end(),
                            [](const Segment& a, const Segment& b) { return a.bpm < b.bpm; })
        ->bpm;
}

double TempoMap::maxTempo() const {
    return std::max_element(segments.begin(), segments.end(),
                            [](const Segment& a, const Segment& b) { return a.bpm < b.bpm; })
        ->bpm;
}

// A single span at frame 0, time 0 and position 0 quarters.
HostTimeline::HostTimeline(double bpm, int32_t sampleRate)
    : rate(sampleRate), spans{{0, 0.0, 0.0, bpm}} {}

HostTimeline::HostTimeline(const TempoMap& map, int32_t sampleRate) : rate(sampleRate) {
    const double quarter = map.ticksPerQuarter();
    for (const TempoMap::Segment& s : map.segmentList()) {
        // Each segment's exact start time is rounded to a frame with the same rounding used for
        // the events.
        const int64_t frame = secondsToFrame(s.seconds, sampleRate);
        // Of changes that fall on one frame, the last is the one in force after it.
        if (!spans.empty() && spans.back().frame >= frame) spans.pop_back();
        spans.push_back(
            {spans.empty() ? 0 : frame, s.seconds, static_cast<double>(s.tick) / quarter, s.bpm});
    }
}

std::vector<HostTimeline::Span>::const_iterator HostTimeline::firstAfter(int64_t frame) const {
    return std::upper_bound(spans.begin(), spans.end(), frame,
                            [](int64_t f, const Span& s) { return f < s.frame; });
}

const HostTimeline::Span& HostTimeline::spanAt(int64_t frame) const {
    const auto after = firstAfter(frame);
    return after == spans.begin() ? spans.front() : *(after - 1);
}

double HostTimeline::tempoAt(int64_t frame) const {
    return spanAt(frame).bpm;
}

// The position is counted from the span's exact start time, not from its rounded frame, so it
// continues without a jump. Example: a span at 1.0 s, 2 quarters and 90 BPM gives, at frame 96000
// at 48000 Hz (2.0 s), 2 + 1.0 × 90 / 60 = 3.5 quarters.
double HostTimeline::quartersAt(int64_t frame) const {
    const Span& span = spanAt(frame);
    const double seconds = static_cast<double>(frame) / rate;
    return span.quarters + (seconds - span.seconds) * span.bpm / 60.0;
}

// The returned frame lets a caller end its block before the tempo changes. After the last span
// there is no next change.
std::optional<int64_t> HostTimeline::nextChangeAfter(int64_t frame) const {
    const auto after = firstAfter(frame);
    if (after == spans.end()) return std::nullopt;
    return after->frame;
}

// Codes the switch does not know get the general text "cannot be read".
std::string midiErrorText(int code) {
    switch (code) {
    case kMidiCannotOpen:
        return "cannot be opened";
    case kMidiNoHeaderTag:
        return "is not a Standard MIDI File (no MThd header)";
    case kMidiBadHeaderLength:
        return "has a damaged header";
    case kMidiNoTrackTag:
        return "has a damaged track (no MTrk tag)";
    case kMidiBadTrackLength:
        return "has a damaged track length";
    case kMidiNoDeltaTime:
        return "ends inside a delta time";
    case kMidiNoStatus:
        return "ends where an event is expected";
    case kMidiNoRunningStatus:
        return "has a data byte without a status byte";
    case kMidiBadStatus:
        return "has an invalid status byte";
    case kMidiNoSecondData:
        return "ends inside a channel message";
    case kMidiNoMetaType:
        return "ends inside a meta event";
    case kMidiNoMetaLength:
        return "has an unreadable meta event length";
    case kMidiShortMetaData:
        return "ends inside a meta event's data";
    default:
        return "cannot be read";
    }
}

MidiSong readMidiSong(const std::string& path) {
    MidiFileData data;
    std::vector<TempoChange> tempos;
    int64_t endTick = 0;
    try {
        TempoMidiFileIn reader(path, data, tempos, endTick);
        reader.read();
    } catch (int code) {
        throw MidiSongError(path + " " + midiErrorText(code) + " (error " + std::to_string(code) +
                            ")");
    }
    // The top bit marks SMPTE frames per second instead of ticks per quarter note.
    if (data.division == 0 || (data.division & 0x8000) != 0)
        throw MidiSongError(path + " has no ticks-per-quarter time division (SMPTE time is not "
                                   "supported)");

    MidiSong song;
    song.path = path;
    song.ticksPerQuarter = data.division;
    for (const auto& track : data.tracks) {
        for (const MidiEvent& event : track) {
            song.events.push_back({event.tick, event});
            // A note-on with velocity 0 acts as a note-off in MIDI, so it is not counted as a
            // note.
            if ((event.data[0] & 0xF0) == 0x90 && event.data[2] != 0) ++song.noteCount;
            if ((event.data[0] & 0xF0) == 0xC0) ++song.programChangeCount;
            // endTick also covers events that come after the last End of Track.
            endTick = std::max<int64_t>(endTick, event.tick);
        }
    }
    // The loops above push the events track by track, so the stable sort keeps track order among
    // events at the same tick.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
    song.endTick = endTick;
    song.tempoMap = TempoMap(data.division, std::move(tempos));
    return song;
}

// Rounds half up. Example: 10.5 frames becomes floor(11.0) = 11.
int64_t secondsToFrame(double seconds, int32_t sampleRate) {
    return static_cast<int64_t>(std::floor(seconds * sampleRate + 0.5));
}

} // namespace zo::cli
