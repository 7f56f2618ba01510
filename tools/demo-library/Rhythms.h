#pragma once

// The demo rhythm library: seven classic goblet-drum rhythms, each with its patterns, written
// as Standard MIDI Files into "midi-files" (one file per rhythm, one track per pattern) and
// "midi-files/_as-tracks" (one file per pattern, for dragging a pattern into a host).

#include <cstdint>
#include <string>
#include <vector>

namespace zo::demo {

inline constexpr std::uint16_t kDivision = 480; // ticks per quarter note

struct Hit {
    std::uint32_t tick;
    int key;
    int velocity;
};

struct Pattern {
    std::string name; // "<rhythm> - <variant>"
    int bars;
    std::vector<Hit> hits; // in time order
};

struct Rhythm {
    std::string fileStem; // sorts in the rhythm library's order
    std::string name;
    int numerator;
    int denominator;
    int tempoLow; // the rhythm library's range for this position
    int tempoHigh;
    std::vector<Pattern> patterns;
};

std::uint32_t barTicks(int numerator, int denominator);

// The rhythms with their patterns. Throws std::logic_error when a pattern's notation is
// malformed (a bar of the wrong length, an unknown stroke).
std::vector<Rhythm> demoRhythms();

// Writes "midi-files" and "midi-files/_as-tracks" into dataFolder.
void writeRhythms(const std::string& dataFolder);

} // namespace zo::demo
