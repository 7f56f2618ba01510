/*
 * Draws the bar as 40 characters of '#' and '.' followed by the percentage, and redraws only when
 * the whole percent changes; finish, which the destructor also runs, erases the line with a
 * carriage return and the erase-to-end-of-line escape.
 */
#include "tools/renderer/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace zo::cli {

namespace {
constexpr int kBarWidth = 40;
} // namespace

Progress::Progress(std::FILE* stream, int64_t total, bool enabled)
    : stream(stream), total(std::max<int64_t>(total, 1)), enabled(enabled) {}

Progress::~Progress() {
    finish();
}

bool Progress::stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void Progress::update(int64_t done) {
    if (!enabled) return;
    // For example, 250 done of 1000 gives 25 %, and 25 * 40 / 100 = 10 '#'; a negative amount
    // clamps to 0.
    const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
    if (percent == shownPercent) return;
    shownPercent = percent;
    const int filled = percent * kBarWidth / 100;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::fprintf(stream, "\rtombelo: rendering [%s] %3d%%", bar.c_str(), percent);
    std::fflush(stream);
    drawn = true;
}

void Progress::finish() {
    if (!drawn) return;
    std::fputs("\r\033[K", stream);
    std::fflush(stream);
    drawn = false;
}

} // namespace zo::cli
