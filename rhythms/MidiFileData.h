#pragma once

#include "rhythms/MidiEvent.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace zo {

// One rhythm file in memory. The three per-track vectors are parallel: entry i of each
// describes the i-th track of the file. The member initialisers are the values a record must
// have before it is handed to the reader.
struct MidiFileData {
    std::uint16_t division = 0xFFFF; // ticks per quarter note
    std::uint16_t numerator = 4;
    std::uint16_t denominator = 4;
    std::uint16_t format = 0xFFFF;
    std::uint16_t trackCount = 0;
    std::string name; // path of the file the record was read from
    std::vector<std::uint16_t> trackNumbers;
    std::vector<std::string> trackNames;
    std::vector<std::list<MidiEvent>> tracks; // events of each track in file order
};

} // namespace zo
