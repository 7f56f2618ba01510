/*
 * Ties the Pattern host control and the saved pattern to rows of the rhythm list. Rows number
 * every rhythm's tracks from index 1 up, in list order, so a track 0 is never a pattern.
 * AddPatternEntries saves a row both by name and by number, and ReadPatternEntries resolves it
 * against the library loaded now.
 */
#include "host/PatternState.h"

#include "host/HostValue.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cmath>

namespace zo::host {

namespace {

const std::string kFileKey = "Pattern File:";
const std::string kTrackKey = "Pattern Track:";
const std::string kRowKey = "Pattern Row";
const std::string kAtOnceKey = "Pattern At Once";

// Only the last path component is kept, so a saved name matches the file wherever the library
// lies.
std::string FileName(const MidiFileData& rhythm) {
    return boost::filesystem::path(rhythm.name).filename().string();
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The row of a rhythm's track: the rows of the rhythms before it, then the track's place.
int32_t RowOfTrack(const RhythmList& rhythms, std::size_t rhythmIndex, std::size_t trackIndex) {
    // Example: rhythms with 3, 1 and 4 track names hold rows 0-1, none and 2-4, so rhythm 2, track
    // 2 gives 2 + 2 - 1 = 3.
    int32_t row = 0;
    for (std::size_t r = 0; r < rhythmIndex; ++r)
        if (rhythms[r].trackNames.size() > 1)
            row += static_cast<int32_t>(rhythms[r].trackNames.size() - 1);
    return row + static_cast<int32_t>(trackIndex) - 1;
}

// The pattern track of the rhythm with this name, 0 for none. When several tracks share the
// name, the saved index chooses among them; an index that names another track (the file changed
// since the state was saved) leaves the first of them.
std::size_t TrackNamed(const MidiFileData& rhythm, const std::string& name, double savedIndex) {
    const auto& names = rhythm.trackNames;
    // The saved index counts only when it is whole, within 1..size-1 and still names this track.
    // For names "", A, B, A and name A, a saved 3 gives 3 but a saved 2 gives 1.
    if (savedIndex >= 1.0 && savedIndex < static_cast<double>(names.size())) {
        const auto index = static_cast<std::size_t>(savedIndex);
        if (static_cast<double>(index) == savedIndex && names[index] == name) return index;
    }
    for (std::size_t t = 1; t < names.size(); ++t)
        if (names[t] == name) return t;
    return 0;
}

bool ExistingRow(const RhythmList& rhythms, double row) {
    int32_t rhythmIndex = 0, trackIndex = 0;
    // The range test comes before the cast, which needs a value that fits int32_t; a fractional
    // row is truncated.
    return row >= 0.0 && row <= 2147483647.0 &&
           rowToRhythmTrack(rhythms, static_cast<int32_t>(row), rhythmIndex, trackIndex);
}

} // namespace

int32_t PatternHostValue(int32_t row) {
    // For example, row 0 gives -2147483648, and rows 127 and up give 2147483647.
    const int32_t step = std::clamp(row, 0, kPatternSteps - 1);
    return toHostValue(static_cast<float>(step) / (kPatternSteps - 1));
}

int32_t PatternRowOf(int32_t hostValue, int32_t rows) {
    if (rows <= 0) return -1;
    // Rounding absorbs the float error of fromHostValue, so each step's host value lands back on
    // its step.
    const auto step =
        static_cast<int32_t>(std::lround(fromHostValue(hostValue) * (kPatternSteps - 1)));
    return std::clamp(step, 0, rows - 1);
}

std::string PatternName(const RhythmList& rhythms, int32_t row) {
    int32_t rhythmIndex = 0;
    int32_t trackIndex = 0;
    if (!rowToRhythmTrack(rhythms, row, rhythmIndex, trackIndex)) return std::string();
    return rhythms[static_cast<std::size_t>(rhythmIndex)]
        .trackNames[static_cast<std::size_t>(trackIndex)];
}

void AddPatternEntries(CChunkWriter& writer, const RhythmList& rhythms, const RowSelection& row,
                       bool atOnce) {
    // The name entries need a valid rhythm and a track index of 1 or more; without them only the
    // row and at-once entries are written.
    if (row.rhythmIndex >= 0 && static_cast<std::size_t>(row.rhythmIndex) < rhythms.size()) {
        const MidiFileData& rhythm = rhythms[static_cast<std::size_t>(row.rhythmIndex)];
        if (row.trackIndex >= 1 &&
            static_cast<std::size_t>(row.trackIndex) < rhythm.trackNames.size()) {
            const std::string file = FileName(rhythm);
            const std::string& track = rhythm.trackNames[static_cast<std::size_t>(row.trackIndex)];
            if (file.size() <= kMaxSavedPatternName && track.size() <= kMaxSavedPatternName) {
                // The file name travels in the key and its value is unused; the track entry's
                // value is the index TrackNamed tries first.
                writer.AddLong(kFileKey + file, 0);
                writer.AddLong(kTrackKey + track, row.trackIndex);
            }
        }
    }
    writer.AddLong(kRowKey, row.row);
    writer.AddLong(kAtOnceKey, atOnce ? 1 : 0);
}

SavedPattern ReadPatternEntries(const std::vector<CChunkEntry>& entries,
                                const RhythmList& rhythms) {
    SavedPattern saved;
    std::string file, track;
    bool hasFile = false, hasTrack = false, hasRow = false;
    double savedRow = 0.0, savedTrack = 0.0;
    for (const CChunkEntry& e : entries) {
        // Entries of other types are skipped, and only the first entry for each key counts.
        if (e.type != ChunkEntryType::kLong) continue;
        if (!hasFile && StartsWith(e.key, kFileKey)) {
            file = e.key.substr(kFileKey.size());
            hasFile = true;
        } else if (!hasTrack && StartsWith(e.key, kTrackKey)) {
            track = e.key.substr(kTrackKey.size());
            savedTrack = e.value;
            hasTrack = true;
        } else if (!hasRow && e.key == kRowKey) {
            savedRow = e.value;
            hasRow = true;
        } else if (!saved.hasAtOnce && e.key == kAtOnceKey) {
            saved.atOnce = e.value != 0.0;
            saved.hasAtOnce = true;
        }
    }
    if (hasFile && hasTrack) {
        for (std::size_t r = 0; r < rhythms.size(); ++r) {
            // A rhythm whose file name matches but which lacks the track is passed over in favour
            // of a later one with the same file name.
            if (FileName(rhythms[r]) != file) continue;
            const std::size_t t = TrackNamed(rhythms[r], track, savedTrack);
            if (t == 0) continue;
            saved.row = RowOfTrack(rhythms, r, t);
            return saved;
        }
    }
    // Without a name match, the saved row counts only if it still exists; otherwise the row stays
    // 0.
    if (hasRow && ExistingRow(rhythms, savedRow)) saved.row = static_cast<int32_t>(savedRow);
    return saved;
}

} // namespace zo::host
