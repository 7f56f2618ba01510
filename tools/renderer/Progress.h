#pragma once

// A one-line progress bar on standard error, redrawn in place. Only a terminal gets it: in a
// pipe or a log file the carriage returns would be noise.

#include <cstdint>
#include <cstdio>

namespace zo::cli {

class Progress {
public:
    // Draws nothing unless `enabled`; `total` is the amount that means 100 %.
    Progress(std::FILE* stream, int64_t total, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Redraws when the shown percentage changes; amounts beyond total show 100 %.
    void update(int64_t done);
    // Erases the bar, so that what follows starts on a clean line.
    void finish();

    // Standard error is a terminal.
    static bool stderrIsTerminal();

private:
    std::FILE* stream;
    int64_t total;
    bool enabled;
    bool drawn = false;
    int shownPercent = -1;
};

} // namespace zo::cli
