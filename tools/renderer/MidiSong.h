#pragma once

// A Standard MIDI File as something to play: its channel messages from all tracks in time order
// and its tempo map, so that every message can be placed at a sample position. The rhythm
// reader keeps the notes but drops tempo events (a rhythm follows the host's tempo); a song
// played from a file follows its own tempo, so this reader keeps both.

#include "rhythms/MidiEvent.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zo::cli {

// A file that cannot be played; the message names the file and the reason.
class MidiSongError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TempoChange {
    int64_t tick = 0;
    int32_t microsPerQuarter = 500000;
};

// Tick to time conversion for one file. Until the first tempo event the tempo is 120 BPM.
class TempoMap {
public:
    // From its first tick on, one tempo.
    struct Segment {
        int64_t tick;
        double seconds;
        double secondsPerTick;
        double bpm;
    };

    // changes may come in any order and from any track; of several changes at one tick the one
    // given last wins.
    TempoMap(int32_t ticksPerQuarter, std::vector<TempoChange> changes);

    double secondsAt(int64_t tick) const;
    double minTempo() const;
    double maxTempo() const;
    int32_t ticksPerQuarter() const { return division; }
    // In tick order, never empty; the first starts at tick 0.
    const std::vector<Segment>& segmentList() const { return segments; }

private:
    int32_t division;
    std::vector<Segment> segments;
};

// What a host tells a plug-in about time, frame by frame over a render: the tempo, and the
// musical position in quarter notes from the song's start. A workstation playing a MIDI file
// counts that position in the file's ticks (ticks / ticks per quarter), through every tempo
// change; so the rhythm's loop, which follows the musical position, stays on the file's bars.
// Each tempo change takes effect at the frame where its tick falls (rounded to the nearest, as
// the events are placed), and a host's block never spans one.
class HostTimeline {
public:
    // One tempo throughout.
    HostTimeline(double bpm, int32_t sampleRate);
    HostTimeline(const TempoMap& map, int32_t sampleRate);

    double tempoAt(int64_t frame) const;
    double quartersAt(int64_t frame) const;
    // The first frame after `frame` at which the tempo changes; nothing after the last change.
    std::optional<int64_t> nextChangeAfter(int64_t frame) const;

private:
    struct Span {
        int64_t frame;   // from here on
        double seconds;  // the exact time of the tempo change
        double quarters; // the musical position at that time
        double bpm;
    };
    std::vector<Span>::const_iterator firstAfter(int64_t frame) const;
    const Span& spanAt(int64_t frame) const;

    int32_t rate;
    std::vector<Span> spans; // by frame, never empty; the first starts at frame 0
};

struct SongEvent {
    int64_t tick = 0;
    MidiEvent event; // data[0..2]: status, first and second data byte
};

struct MidiSong {
    std::string path;
    int32_t ticksPerQuarter = 0;
    std::vector<SongEvent> events; // all tracks merged, by tick; ties keep track order
    TempoMap tempoMap{480, {}};
    int32_t noteCount = 0; // note-ons with a non-zero velocity
    int32_t programChangeCount = 0;
    int64_t endTick = 0; // the latest End of Track, or the last event if later
};

// Throws MidiSongError for a file that cannot be read or that has no metrical time division.
MidiSong readMidiSong(const std::string& path);

// The reader's error codes as words.
std::string midiErrorText(int code);

// Sample position of a time, rounded to the nearest frame.
int64_t secondsToFrame(double seconds, int32_t sampleRate);

} // namespace zo::cli
