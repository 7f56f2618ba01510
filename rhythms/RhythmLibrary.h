#pragma once

// The rhythm library: every ".mid" file of the data folder's "midi-files"
// folder is one rhythm, and every track after the first is one pattern. The
// patterns of all rhythms form one flat list of rows (the rhythm list of the
// editor); a row is a (rhythm index, track index) pair, track indices
// counting from 1. Tempo ranges are a fixed table by position in the list.
//
// The scan runs once, on the thread that builds the engine; afterwards the
// list is read-only and every thread reads it without a lock.

#include "rhythms/MidiFileData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zo {

using RhythmList = std::vector<MidiFileData>;

// Reads every regular file of <dataFolder>/midi-files whose name is longer
// than four characters and ends in ".mid", in byte order of the names (so
// every machine numbers the rhythms alike). A file the MIDI reader rejects is
// logged as an error and keeps its place as a record without tracks (its path
// as name, nothing else), so it has no rows and every other rhythm keeps its
// position and tempo range. A missing folder gives an empty list.
RhythmList readRhythmLibrary(const std::string& dataFolder);

// "80 - 100" and so on for the first seven rhythms; empty beyond them.
std::string tempoRangeText(std::size_t rhythmIndex);

// The middle of a tempo range text such as "80 - 100" (90); 0 when the text holds no range.
double tempoRangeMiddle(const std::string& tempoRange);

// Numerator, " / ", denominator.
std::string meterText(const MidiFileData& rhythm);

// The number of patterns: the tracks after the first of every rhythm.
int32_t rowCount(const RhythmList& rhythms);

// The rhythm and track of a row; false for a row outside the list.
bool rowToRhythmTrack(const RhythmList& rhythms, int32_t row, int32_t& rhythmIndex,
                      int32_t& trackIndex);

// The file offered for drag-out of a pattern:
// <dataFolder>/midi-files/_as-tracks/<rhythm file stem><track, at least two digits>.mid
std::string patternFilePath(const std::string& dataFolder, const MidiFileData& rhythm,
                            int32_t trackIndex);

} // namespace zo
