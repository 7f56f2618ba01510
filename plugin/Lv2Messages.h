#pragma once

// What an LV2 host tells the plug-in on its control input in one run, read from the atom
// sequence itself.
//
// JUCE's LV2 wrapper reads only part of a time:Position object for its play head: it takes
// time:beat for the musical position and drops time:barBeat, which is what Ardour and jalv send
// (time:bar and time:barBeat, with beatUnit, beatsPerBar and beatsPerMinute). It also keeps one
// position per run, while Ardour writes one at the frame of each tempo change inside the run.
// The processor therefore reads the positions here, each with its frame in the run, and the
// musical position in quarter notes follows from bar and beat:
//
//   quarters = (bar * beatsPerBar + barBeat) * 4 / beatUnit
//
// (time:beat, the running beat count, serves a host that sends that instead.)
//
// Real-time safe: nothing here allocates.

#include "plugin/TransportFollower.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>

namespace zo::plugin {

// The size of the part of `sequence`'s body (as LV2_Atom_Sequence's atom.size counts it) that
// holds only events lying whole within the size the sequence gives, and within `limit` bytes:
// the whole size when every event does. A host that fills its buffer may count the time stamp of
// an event it had no room for, whose header then lies past its buffer, or give an event a body
// larger than the sequence; readers of the sequence stop before such an event. Any thread.
uint32_t wholeEventsSize(const LV2_Atom_Sequence& sequence, uint32_t limit);

struct Lv2Urids {
    LV2_URID atomSequence = 0;
    LV2_URID atomObject = 0;
    LV2_URID atomBlank = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomLong = 0;
    LV2_URID atomFloat = 0;
    LV2_URID atomDouble = 0;
    LV2_URID timePosition = 0;
    LV2_URID timeFrame = 0;
    LV2_URID timeSpeed = 0;
    LV2_URID timeBar = 0;
    LV2_URID timeBarBeat = 0;
    LV2_URID timeBeat = 0;
    LV2_URID timeBeatUnit = 0;
    LV2_URID timeBeatsPerBar = 0;
    LV2_URID timeBeatsPerMinute = 0;

    static Lv2Urids map(const LV2_URID_Map& map);
};

// One time:Position: where the host's song is at `offset`, the frame of the run it came at.
struct TimedPosition {
    int32_t offset = 0;
    HostPosition position;
};

class Lv2Messages {
public:
    // Positions kept per run; a host sends one at the run's start and one per tempo change in
    // it. Beyond that, a later position replaces the last one kept.
    static constexpr int kMaxPositions = 16;

    // Reads one run's control input of `frames` frames; anything but a sequence reads as none.
    void read(const LV2_Atom_Sequence* sequence, int32_t frames, const Lv2Urids& urids);

    int positionCount() const { return count; }
    const TimedPosition& position(int i) const { return positions[static_cast<std::size_t>(i)]; }

private:
    std::array<TimedPosition, kMaxPositions> positions{};
    int count = 0;
};

// The position a time:Position object describes; `present` false when `object` is no
// time:Position.
HostPosition readTimePosition(const LV2_Atom_Object* object, const Lv2Urids& urids);

} // namespace zo::plugin
