/*
 * Scans the data folder's midi-files folder into a list of rhythm records and maps between that
 * list and the editor's flat list of pattern rows. Names are sorted before parsing, each file is
 * read by MidiFileIn, and a failed file becomes an empty record holding only its path. rowCount
 * and rowToRhythmTrack must walk the list the same way, counting every track after the first.
 * Tempo texts come from a fixed table indexed by rhythm position.
 */
#include "rhythms/RhythmLibrary.h"

#include "rhythms/MidiFile.h"
#include "support/Log.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>

namespace zo {

namespace {

const char* const kTempoRanges[] = {"80 - 100", "90 - 110", "70 - 120", "60 - 150",
                                    "90 - 100", "85 - 105", "79 - 109"};

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

RhythmList readRhythmLibrary(const std::string& dataFolder) {
    namespace fs = boost::filesystem;
    RhythmList rhythms;
    const fs::path folder = fs::path(dataFolder) / "midi-files";
    boost::system::error_code ec;
    // The error code keeps a missing or unreachable folder from throwing; it simply yields the
    // empty list.
    if (!fs::is_directory(folder, ec)) return rhythms;

    std::vector<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        if (!fs::is_regular_file(it->status())) continue;
        const std::string name = it->path().filename().string();
        // The length test passes over a file named just ".mid".
        if (name.size() > 4 && endsWith(name, ".mid")) names.push_back(name);
    }
    // std::string compares bytes, so the order depends on neither the locale nor the directory's
    // own order.
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const std::string path = (folder / name).string();
        MidiFileData record;
        try {
            MidiFileIn(path, record).read();
        } catch (int code) {
            if (logAccepts(kLogLevelError))
                logWrite("error - Rhythm file \"" + path + "\" cannot be read, MIDI error " +
                         std::to_string(code));
            // Whatever was read before the error is dropped, but the file keeps its place: tempo
            // ranges go by position, so the rhythms after it keep theirs. Without tracks it
            // offers no pattern to list, select or play.
            record = MidiFileData();
            record.name = path;
        }
        rhythms.push_back(std::move(record));
    }
    return rhythms;
}

std::string tempoRangeText(std::size_t rhythmIndex) {
    constexpr std::size_t count = sizeof kTempoRanges / sizeof kTempoRanges[0];
    return rhythmIndex < count ? kTempoRanges[rhythmIndex] : std::string();
}

double tempoRangeMiddle(const std::string& tempoRange) {
    int low = 0, high = 0;
    // "80 - 100" scans low 80 and high 100, giving 90; the empty text for positions past the table
    // fails the scan and gives 0.
    if (std::sscanf(tempoRange.c_str(), "%d - %d", &low, &high) == 2 && low > 0 && high >= low)
        return (low + high) / 2.0;
    return 0.0;
}

std::string meterText(const MidiFileData& rhythm) {
    return std::to_string(rhythm.numerator) + " / " + std::to_string(rhythm.denominator);
}

int32_t rowCount(const RhythmList& rhythms) {
    int32_t rows = 0;
    for (const auto& rhythm : rhythms)
        if (rhythm.trackNames.size() >= 2)
            rows += static_cast<int32_t>(rhythm.trackNames.size() - 1);
    return rows;
}

bool rowToRhythmTrack(const RhythmList& rhythms, int32_t row, int32_t& rhythmIndex,
                      int32_t& trackIndex) {
    if (row < 0) return false;
    int32_t counter = 0;
    for (std::size_t r = 0; r < rhythms.size(); ++r) {
        const auto tracks = static_cast<int32_t>(rhythms[r].trackNames.size());
        // Starting at 1 mirrors rowCount; with the counts 3, 0 and 2, row 2 lands on rhythm 2,
        // track 1.
        for (int32_t t = 1; t < tracks; ++t) {
            if (counter == row) {
                rhythmIndex = static_cast<int32_t>(r);
                trackIndex = t;
                return true;
            }
            ++counter;
        }
    }
    return false;
}

std::string patternFilePath(const std::string& dataFolder, const MidiFileData& rhythm,
                            int32_t trackIndex) {
    char number[16];
    // Track 3 becomes "03" and track 12 stays "12"; with the stem dropping folder and extension,
    // ".../waltz.mid" track 3 gives "_as-tracks/waltz03.mid".
    std::snprintf(number, sizeof number, "%02i", static_cast<int>(trackIndex));
    const std::string stem = boost::filesystem::path(rhythm.name).stem().string();
    return dataFolder + "/midi-files/_as-tracks/" + stem + number + ".mid";
}

} // namespace zo
