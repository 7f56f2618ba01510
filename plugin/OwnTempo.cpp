#include "plugin/OwnTempo.h"

#include "rhythms/RhythmLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zo::plugin {

double OwnTempo::middleOf(const std::string& range) {
    // "<low> - <high>", whole numbers, as the rhythm library writes them.
    const char* text = range.c_str();
    char* end = nullptr;
    const long low = std::strtol(text, &end, 10);
    if (end == text) return 0.0;
    const char* dash = end;
    while (*dash == ' ')
        ++dash;
    if (*dash != '-') return 0.0;
    const char* second = dash + 1;
    const long high = std::strtol(second, &end, 10);
    if (end == second || low <= 0 || high < low) return 0.0;
    return (static_cast<double>(low) + static_cast<double>(high)) / 2.0;
}

void OwnTempo::followRhythm(int rhythmIndex) {
    const double middle =
        rhythmIndex >= 0 ? middleOf(tempoRangeText(static_cast<std::size_t>(rhythmIndex))) : 0.0;
    fromRhythm.store(middle > 0.0 ? middle : kWithoutRange);
}

void OwnTempo::set(double bpm) {
    if (!std::isfinite(bpm)) return;
    user.store(std::clamp(bpm, kMinimum, kMaximum));
}

double OwnTempo::get() const {
    const double chosen = user.load();
    return chosen > 0.0 ? chosen : fromRhythm.load();
}

} // namespace zo::plugin
