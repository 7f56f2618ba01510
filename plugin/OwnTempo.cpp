/*
 * Keeps the fallback tempo in two atomics: the user's setting, which is 0 until one is set, and
 * the middle of the rhythm's range. get prefers the user's setting.
 */
#include "plugin/OwnTempo.h"

#include "rhythms/RhythmLibrary.h"

#include <algorithm>
#include <cmath>

namespace zo::plugin {

double OwnTempo::middleOf(const std::string& range) {
    return tempoRangeMiddle(range);
}

void OwnTempo::followRhythm(int rhythmIndex) {
    const double middle =
        rhythmIndex >= 0 ? middleOf(tempoRangeText(static_cast<std::size_t>(rhythmIndex))) : 0.0;
    // An index of -1, or a range that yields no middle, falls back to kWithoutRange.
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
