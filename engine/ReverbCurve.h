#pragma once

// The "Reverb" control's curve: a natural cubic spline through twelve fixed
// knots, sampled into an 11-entry table at engine construction. lookup()
// searches the table's values for the control value and returns the matching
// position: the factor by which the room channels decay at each step of the
// decay (every 512 frames, see VoiceRender.h).

#include <stdexcept>
#include <vector>

namespace zo {

class NonOrderedSequenceException : public std::logic_error {
public:
    NonOrderedSequenceException() : std::logic_error("Non-ordered sequence") {}
};

class ReverbCurve {
public:
    struct Knot {
        float x;
        float y;
    };

    // Control thread: the curve of the "Reverb" control.
    ReverbCurve();
    // Control thread: builds the spline through other knots; throws NonOrderedSequenceException
    // unless x strictly increases.
    explicit ReverbCurve(std::vector<Knot> knots);

    // Audio thread: the decay factor for a "Reverb" value.
    float lookup(float v) const;

    // Not the audio thread (the construction samples it): the spline; throws std::out_of_range
    // outside the knots.
    float evaluate(float x) const;

    // Any thread: the sampled table.
    const std::vector<float>& positions() const { return tableP; }
    const std::vector<float>& values() const { return tableV; }

private:
    float interpolate(std::size_t j, float v) const;

    std::vector<Knot> knots;
    std::vector<float> a, b, c, d; // per interval
    std::vector<float> tableP, tableV;
};

} // namespace zo
