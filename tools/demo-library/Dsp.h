#pragma once

// Small signal-processing pieces shared by the drum synthesis and the room: second-order
// filters, a one-pole low-pass, and the clean-up every sample file gets (DC, end fade).

#include <cstddef>
#include <vector>

namespace zo::demo {

inline constexpr double kSampleRate = 44100.0;
inline constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<double>;

// A filter whose input has fallen silent decays into denormal numbers, which are many times
// slower to compute with; far below the 24-bit floor, such a state is simply zero.
inline double flush(double x) {
    return (x < 1e-30 && x > -1e-30) ? 0.0 : x;
}

// Second-order section in transposed direct form II; coefficients after the usual
// audio-cookbook formulas.
class Biquad {
public:
    static Biquad lowPass(double frequency, double q);
    static Biquad highPass(double frequency, double q);
    // Band-pass with 0 dB gain at the centre.
    static Biquad bandPass(double frequency, double q);

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = flush(b1 * x - a1 * y + z2);
        z2 = flush(b2 * x - a2 * y);
        return y;
    }
    void processInPlace(Signal& signal) {
        for (auto& x : signal)
            x = process(x);
    }

private:
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
};

// y += c * (x - y): a gentle low-pass (air, wall absorption).
class OnePole {
public:
    OnePole() = default;
    explicit OnePole(double cutoff);
    double process(double x) { return y = flush(y + c * (x - y)); }

private:
    double c = 1.0;
    double y = 0.0;
};

// Raised-cosine fade over the last `frames` samples; the last sample becomes 0.
void fadeOut(Signal& signal, std::size_t frames);

// Removes what DC is left after the high-pass: the mean is taken out in the shape of a window
// that spans the whole signal, so the first and last samples keep their value (no step at
// either end) and the correction lies far below the audible range.
void removeDc(Signal& signal);

double peakOf(const Signal& signal);
// Root mean square of samples [first, first + count), clipped to the signal.
double rmsOf(const Signal& signal, std::size_t first, std::size_t count);
// The highest RMS over any `window` consecutive samples: a peak that single-sample spikes of
// noise do not decide.
double shortPeakOf(const Signal& signal, std::size_t window);

} // namespace zo::demo
