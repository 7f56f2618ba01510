#pragma once

// The four subcommands of the renderer (list, render, play, import) and the program's top level:
// parse, run one command, turn every failure into one "tombelo: error: ..." line and an exit code.

#include "rhythms/RhythmLibrary.h"
#include "tools/renderer/Options.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zo::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// One pattern of the rhythm library as `list` shows it.
struct RowInfo {
    int32_t row = 0;
    int32_t rhythmIndex = 0;
    int32_t trackIndex = 1;
    std::string rhythm; // file name without folder and extension
    std::string pattern;
    std::string meter;
    std::string tempoRange; // empty for rhythms beyond the tempo range table
};

std::vector<RowInfo> libraryRows(const RhythmList& rhythms);

// The rows as a table with a header line, columns aligned.
std::string formatRowTable(const std::vector<RowInfo>& rows);

// The middle of a tempo range text such as "80 - 100"; 120 when the text holds no range.
double defaultTempo(const std::string& tempoRange);

// The row that --row or --pattern selects (row 0 without either). Throws UsageError naming the
// number of rows, or the unknown or ambiguous name.
int32_t resolveRow(const std::vector<RowInfo>& rows, const RenderSettings& settings);

// The whole program after its name: returns the exit code.
int runMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zo::cli
