#pragma once

// The tempo the rhythm plays at when the host names none: the standalone program, which has no
// song tempo at all, or a host whose play head tells no tempo. The user may set it (the
// standalone program's tempo control); until then it is the middle of the selected rhythm's
// tempo range, and follows the selection.
//
// Threads: the user's tempo and the selected rhythm are set on the user-interface thread; the
// audio thread reads the tempo once per block, without waiting.

#include <atomic>
#include <string>

namespace zo::plugin {

class OwnTempo {
public:
    // The range of the control, in beats per minute.
    static constexpr double kMinimum = 30.0;
    static constexpr double kMaximum = 300.0;
    // For a rhythm without a tempo range: the middle of the editor's default range, "80 - 120".
    static constexpr double kWithoutRange = 100.0;

    // The middle of a tempo range text ("80 - 100" gives 90); 0 when the text is no range.
    static double middleOf(const std::string& range);

    // The rhythm now selected (its index in the rhythm library): the tempo while the user has
    // set none is the middle of its range.
    void followRhythm(int rhythmIndex);
    // The user's tempo, kept within kMinimum to kMaximum; it replaces the rhythm's from now on.
    void set(double bpm);
    bool isSetByUser() const { return user.load() > 0.0; }
    // The tempo to play at. Any thread; never waits.
    double get() const;

private:
    std::atomic<double> user{0.0};
    std::atomic<double> fromRhythm{kWithoutRange};
};

} // namespace zo::plugin
