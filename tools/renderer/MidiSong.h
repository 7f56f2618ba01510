#pragma once

// A Standard MIDI File as something to play: its channel messages from all tracks in time order
// and its tempo map, so that every message can be placed at a sample position. The rhythm
// reader keeps the notes but drops tempo events (a rhythm follows the host's tempo); a song
// played from a file follows its own tempo, so this reader keeps both.

#include "rhythms/MidiEvent.h"

#include <cstdint>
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
    // changes may come in any order and from any track; of several changes at one tick the one
    // given last wins.
    TempoMap(int32_t ticksPerQuarter, std::vector<TempoChange> changes);

    double secondsAt(int64_t tick) const;
    // Tempo in force at a time, in BPM.
    double tempoAt(double seconds) const;
    double minTempo() const;
    double maxTempo() const;

private:
    struct Segment {
        int64_t tick;
        double seconds;
        double secondsPerTick;
        double bpm;
    };
    std::vector<Segment> segments; // never empty; the first starts at tick 0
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
