#pragma once

// The "Pattern" host control and the selected pattern in the saved state.
//
// The control spans the whole host value range in 128 steps: step n chooses row n of the rhythm
// list, and steps past the last row choose the last row. Its range never depends on the library,
// so hosts see the same control whatever is installed.
//
// The state keeps the pattern after the controls' own entries of the "elck" chunk, where a
// reader that knows only the controls passes over them:
//
//     "l_" "Pattern File:<rhythm file name>"  0
//     "l_" "Pattern Track:<track name>"       the track's index
//     "l_" "Pattern Row"                      the row
//     "l_" "Pattern At Once"                  1 when a new pattern starts at once, else 0
//
// A restore looks the pattern up by file and track name first, so that it survives a library in
// which rows moved (where several tracks of the file share the name, the saved track index
// chooses among them); then by row number; then it takes row 0.

#include "engine/Sequence.h"
#include "host/ChunkData.h"
#include "host/PluginTypes.h"
#include "rhythms/RhythmLibrary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zo::host {

inline constexpr OSType kPatternControlID = FourCC("ptrn");
inline constexpr const char* kPatternControlName = "Pattern";
inline constexpr int32_t kPatternSteps = 128;

// The host value of the step that chooses `row` (rows past the last step take the last step).
int32_t PatternHostValue(int32_t row);
// The row a host value chooses in a list of `rows` rows; -1 when the list is empty.
int32_t PatternRowOf(int32_t hostValue, int32_t rows);
// The pattern's name as the rhythm list shows it; empty for a row outside the list.
std::string PatternName(const RhythmList& rhythms, int32_t row);

// The file and track names are left out when either is longer than kMaxSavedPatternName (no real
// name is), so that the state stays far below kMaxChunkSize; the row then finds the pattern.
inline constexpr std::size_t kMaxSavedPatternName = 4096;
void AddPatternEntries(CChunkWriter& writer, const RhythmList& rhythms, const RowSelection& row,
                       bool atOnce);

struct SavedPattern {
    int32_t row = 0;
    bool hasAtOnce = false; // a state saved without the setting leaves it as it is
    bool atOnce = false;
};
// The pattern the entries of a chunk name, found in this library.
SavedPattern ReadPatternEntries(const std::vector<CChunkEntry>& entries, const RhythmList& rhythms);

} // namespace zo::host
