/*
 * Every biquad design shares one prototype (angle, its cosine and alpha from Q) and divides its
 * coefficients by a0, so process needs no division. The free functions measure a signal or change
 * it in place.
 */
#include "Dsp.h"

#include <algorithm>
#include <cmath>

namespace zo::demo {

namespace {

struct Prototype {
    double w0, cosW0, alpha;
};

Prototype prototype(double frequency, double q) {
    // Clamping to 0.49 of the rate keeps w0 below pi: at 44100 Hz a request for 30000 Hz is
    // designed at 21609 Hz.
    const double w0 = 2.0 * kPi * std::min(frequency, 0.49 * kSampleRate) / kSampleRate;
    return {w0, std::cos(w0), std::sin(w0) / (2.0 * q)};
}

} // namespace

Biquad Biquad::lowPass(double frequency, double q) {
    const auto p = prototype(frequency, q);
    const double a0 = 1.0 + p.alpha;
    Biquad f;
    f.b0 = (1.0 - p.cosW0) / 2.0 / a0;
    f.b1 = (1.0 - p.cosW0) / a0;
    f.b2 = f.b0;
    f.a1 = -2.0 * p.cosW0 / a0;
    f.a2 = (1.0 - p.alpha) / a0;
    return f;
}

Biquad Biquad::highPass(double frequency, double q) {
    const auto p = prototype(frequency, q);
    const double a0 = 1.0 + p.alpha;
    Biquad f;
    f.b0 = (1.0 + p.cosW0) / 2.0 / a0;
    f.b1 = -(1.0 + p.cosW0) / a0;
    f.b2 = f.b0;
    f.a1 = -2.0 * p.cosW0 / a0;
    f.a2 = (1.0 - p.alpha) / a0;
    return f;
}

Biquad Biquad::bandPass(double frequency, double q) {
    const auto p = prototype(frequency, q);
    const double a0 = 1.0 + p.alpha;
    Biquad f;
    f.b0 = p.alpha / a0;
    f.b1 = 0.0;
    f.b2 = -p.alpha / a0;
    f.a1 = -2.0 * p.cosW0 / a0;
    f.a2 = (1.0 - p.alpha) / a0;
    return f;
}

// The coefficient grows from 0 towards 1 with the cutoff; a cutoff of 0 gives c = 0, and the
// output then stays at 0.
OnePole::OnePole(double cutoff) : c(1.0 - std::exp(-2.0 * kPi * cutoff / kSampleRate)) {}

void fadeOut(Signal& signal, std::size_t frames) {
    // Frames is clipped to the signal's length, and 0 frames leaves the signal unchanged. With
    // frames = 2, the last two samples are scaled by 0.5 and 0.
    frames = std::min(frames, signal.size());
    const std::size_t first = signal.size() - frames;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = double(i + 1) / double(frames); // reaches 1 at the last sample
        signal[first + i] *= 0.5 * (1.0 + std::cos(kPi * x));
    }
}

void removeDc(Signal& signal) {
    const std::size_t n = signal.size();
    // With one sample the window would divide by zero, and with two it is zero everywhere, so such
    // signals are returned unchanged.
    if (n < 3) return;
    // A parabola that is 0 at both ends and 1 in the middle.
    const auto window = [n](std::size_t i) {
        const double x = double(i) / double(n - 1);
        return 4.0 * x * (1.0 - x);
    };
    double sum = 0.0, windowSum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += signal[i];
        windowSum += window(i);
    }
    // Subtracting scale times the window takes away exactly the original sum, so the corrected
    // samples sum to zero.
    const double scale = sum / windowSum;
    for (std::size_t i = 0; i < n; ++i)
        signal[i] -= scale * window(i);
}

double peakOf(const Signal& signal) {
    double peak = 0.0;
    for (const double x : signal)
        peak = std::max(peak, std::abs(x));
    return peak;
}

double rmsOf(const Signal& signal, std::size_t first, std::size_t count) {
    const std::size_t end = std::min(signal.size(), first + count);
    // An empty range, from count 0 or from first lying past the end, gives 0.
    if (end <= first) return 0.0;
    double sum = 0.0;
    for (std::size_t i = first; i < end; ++i)
        sum += signal[i] * signal[i];
    return std::sqrt(sum / double(end - first));
}

double shortPeakOf(const Signal& signal, std::size_t window) {
    double sum = 0.0, highest = 0.0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        sum += signal[i] * signal[i];
        // A running sum of squares over the last window samples. The first partial windows count
        // too but are divided by the full window: with window 4 and all samples 1, the result is
        // 1.
        if (i >= window) sum -= signal[i - window] * signal[i - window];
        highest = std::max(highest, sum);
    }
    return std::sqrt(std::max(highest, 0.0) / double(std::max<std::size_t>(window, 1)));
}

} // namespace zo::demo
