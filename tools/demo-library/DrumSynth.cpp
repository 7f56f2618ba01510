#include "DrumSynth.h"

#include "Random.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zo::demo {

namespace {

constexpr double kFirstZero = 2.404825557695773; // j(0, 1)
// Modes below this Bessel zero (about 16.6 times the fundamental) are computed exactly.
constexpr double kExactLimit = 40.0;
// Random representatives per third of an octave above the exact modes.
constexpr int kCrowdPerBand = 24;
// Modes fainter than this, relative to the strongest, are left out, and each mode is rendered
// only until it has decayed to this level.
constexpr double kModeFloor = 1e-4;
// The glide is applied in blocks of this many samples.
constexpr std::size_t kGlideBlock = 32;

struct ExactMode {
    int m;           // angular order
    double zero;     // j(m, n)
    double rimSlope; // |J_(m+1)(j)|, the shape's normalisation
};

// Zeros of J_m below kExactLimit for every order that has one, found by scanning for sign
// changes (zeros are about pi apart, the step is far smaller) and bisecting.
const std::vector<ExactMode>& exactModes() {
    static const std::vector<ExactMode> modes = [] {
        std::vector<ExactMode> found;
        constexpr double step = 0.05;
        for (int m = 0;; ++m) {
            const auto bessel = [m](double x) { return std::cyl_bessel_j(double(m), x); };
            bool any = false;
            double x0 = std::max(double(m), 0.5);
            double y0 = bessel(x0);
            for (double x1 = x0 + step; x1 <= kExactLimit; x0 = x1, x1 += step) {
                const double y1 = bessel(x1);
                if ((y0 < 0) != (y1 < 0)) {
                    double low = x0, high = x1;
                    for (int i = 0; i < 60; ++i) {
                        const double mid = 0.5 * (low + high);
                        ((bessel(mid) < 0) == (y0 < 0) ? low : high) = mid;
                    }
                    const double zero = 0.5 * (low + high);
                    found.push_back({m, zero, std::abs(std::cyl_bessel_j(double(m + 1), zero))});
                    any = true;
                }
                y0 = y1;
            }
            if (!any) break;
        }
        return found;
    }();
    return modes;
}

struct Mode {
    double frequency;                 // Hz
    std::array<double, 2> amplitudes; // at each close microphone
    double decay;                     // s
};

// Adds the decaying sinusoids to out. Each starts in sine phase, so the sum starts at 0. A
// mode is a complex phasor turned by a fixed step; while the glide lasts the step is
// recomputed per block from the momentary pitch, which keeps the phase continuous.
void renderModes(const std::vector<Mode>& modes, double glide, double glideTime, CloseTake& out) {
    const auto largest = [](const Mode& mode) {
        return std::max(std::abs(mode.amplitudes[0]), std::abs(mode.amplitudes[1]));
    };
    double strongest = 0.0;
    for (const auto& mode : modes)
        strongest = std::max(strongest, largest(mode));
    const double floor = strongest * kModeFloor;
    const std::size_t glideFrames = glide > 0 ? std::size_t(6.0 * glideTime * kSampleRate) : 0;

    for (const auto& mode : modes) {
        const double a = largest(mode);
        if (a <= floor || mode.frequency >= 0.45 * kSampleRate) continue;
        const double a0 = mode.amplitudes[0], a1 = mode.amplitudes[1];
        const std::size_t end = std::min(
            out[0].size(), std::size_t(mode.decay * std::log(a / floor) * kSampleRate) + 1);
        const double fall = std::exp(-1.0 / (mode.decay * kSampleRate));
        double zr = 1.0, zi = 0.0;
        std::size_t n = 0;
        const auto run = [&](std::size_t until, double frequency) {
            const double step = 2.0 * kPi * frequency / kSampleRate;
            const double wr = fall * std::cos(step), wi = fall * std::sin(step);
            for (; n < until; ++n) {
                out[0][n] += a0 * zi;
                out[1][n] += a1 * zi;
                const double r = zr * wr - zi * wi;
                zi = zr * wi + zi * wr;
                zr = r;
            }
        };
        while (n < std::min(end, glideFrames)) {
            const std::size_t until = std::min({n + kGlideBlock, end, glideFrames});
            const double t = (double(n) + 0.5 * double(until - n)) / kSampleRate;
            run(until, mode.frequency * (1.0 + glide * std::exp(-t / glideTime)));
        }
        run(end, mode.frequency);
    }
}

} // namespace

double forceOf(double strength) {
    return std::clamp((strength - 0.25) / 0.75, 0.0, 1.0);
}

CloseTake synthesizeStroke(const Drum& drum, const StrokeSound& sound, double strength,
                           std::uint64_t seed, std::size_t frames) {
    Random random(seed);
    const double s = std::clamp(strength, 0.0, 1.0);
    const double force = forceOf(s);

    const double tuning = 1.0 + 0.003 * random.bell();
    const double radius =
        std::clamp(sound.strikeRadius + sound.radiusSpread * random.bell(), 0.0, 0.985);
    const double angle = random.uniform(0.0, 2.0 * kPi); // strike seen from the microphone
    const double cutoff = sound.cutoffSoft * std::pow(sound.cutoffLoud / sound.cutoffSoft, force);
    const double decayScale = 0.75 + 0.25 * force;
    const double glide = sound.glide * std::pow(force, 1.5) * (1.0 + 0.1 * random.bell());
    const double f1 = drum.fundamental * tuning;

    const auto decayAt = [&](double f) {
        const double membrane =
            sound.decay * (1.0 + f1 / sound.decayCorner) / (1.0 + f / sound.decayCorner);
        return decayScale / (1.0 / membrane + sound.handDamping);
    };
    // shapeS and shapeM are the mode's normalised shape at the striking point and at a
    // microphone; the rest is the hand's spatial and temporal low-pass and a gentle tilt that
    // keeps the crowd of high modes from swamping the head's body.
    const auto amplitudeOf = [&](double f, double zero, double shapeS, double shapeM) {
        const double patch = 1.0 / (1.0 + std::pow(zero * sound.contactPatch / 2.4, 2.0));
        const double contact = 1.0 / std::sqrt(1.0 + std::pow(f / cutoff, 4.0));
        return shapeS * shapeM * patch * contact * std::sqrt(f1 / f);
    };
    const auto shapeOf = [](int m, double x, double slope) {
        const double shape = std::cyl_bessel_j(double(m), x) / slope;
        return m == 0 ? shape * 0.7071067811865476 : shape;
    };

    const auto& mics = drum.microphones;
    std::vector<Mode> modes;
    std::array<double, 2> fundamentalAmplitudes{};
    for (const auto& exact : exactModes()) {
        const double detune = std::clamp(0.003 * random.bell(), -0.007, 0.007);
        const double f = f1 * exact.zero / kFirstZero * (1.0 + detune);
        const double shapeS = shapeOf(exact.m, exact.zero * radius, exact.rimSlope);
        Mode mode{f, {}, decayAt(f)};
        for (std::size_t i = 0; i < mics.size(); ++i) {
            const double shapeM = shapeOf(exact.m, exact.zero * mics[i].radius, exact.rimSlope) *
                                  std::cos(exact.m * (angle + mics[i].angle));
            mode.amplitudes[i] = amplitudeOf(f, exact.zero, shapeS, shapeM);
        }
        if (exact.m == 0 && exact.zero < 3.0) fundamentalAmplitudes = mode.amplitudes;
        modes.push_back(mode);
    }

    // The crowd: modes are spread evenly in j squared (the density of a membrane's modes grows
    // with frequency) and their angular order m at a given j has density sqrt(1 - (m / j)^2).
    const double jTop = drum.highCrowdLimit / f1 * kFirstZero;
    for (double jLow = kExactLimit; jLow < jTop; jLow *= 1.2599210498948732) {
        const double jHigh = std::min(jLow * 1.2599210498948732, jTop);
        const double pairs = (jHigh * jHigh - jLow * jLow) / 8.0;
        const double weight = std::sqrt(pairs / kCrowdPerBand);
        for (int i = 0; i < kCrowdPerBand; ++i) {
            const double zero =
                std::sqrt(jLow * jLow + random.uniform() * (jHigh * jHigh - jLow * jLow));
            int m = 0;
            for (;;) {
                m = int(random.uniform() * zero);
                const double q = double(m) / zero;
                if (random.uniform() <= std::sqrt(1.0 - q * q)) break;
            }
            const double q = double(m) / zero;
            const double slope = std::sqrt(2.0 / (kPi * zero)) * std::pow(1.0 - q * q, 0.25);
            const double f = f1 * zero / kFirstZero;
            const double shapeS = shapeOf(m, zero * radius, slope);
            Mode mode{f, {}, decayAt(f)};
            for (std::size_t k = 0; k < mics.size(); ++k) {
                const double shapeM = shapeOf(m, zero * mics[k].radius, slope) *
                                      std::cos(m * (angle + mics[k].angle));
                mode.amplitudes[k] = weight * amplitudeOf(f, zero, shapeS, shapeM);
            }
            modes.push_back(mode);
        }
    }

    // The air in the goblet is pushed by the head's symmetric motion, hence by the fundamental.
    if (sound.body > 0)
        modes.push_back({drum.bodyFrequency * tuning,
                         {sound.body * mics[0].body * fundamentalAmplitudes[0],
                          sound.body * mics[1].body * fundamentalAmplitudes[1]},
                         decayScale / (1.0 / drum.bodyDecay + 0.5 * sound.handDamping)});

    CloseTake heads{Signal(frames, 0.0), Signal(frames, 0.0)};
    renderModes(modes, glide, sound.glideTime, heads);
    // The contact takes time to build up: a smooth start instead of a step in the slope.
    const double rise = 1.0 / (2.0 * kPi * cutoff);
    for (auto& head : heads)
        for (std::size_t n = 0; n < std::min(frames, std::size_t(10 * rise * kSampleRate) + 1); ++n)
            head[n] *= 1.0 - std::exp(-double(n) / (rise * kSampleRate));

    const std::size_t window = std::size_t(0.08 * kSampleRate);
    const double headLevel = 0.5 * (rmsOf(heads[0], 0, window) + rmsOf(heads[1], 0, window));

    if (sound.noiseLevel > 0 && headLevel > 0) {
        Signal noise(frames, 0.0);
        auto band = Biquad::bandPass(sound.noiseCentre * (0.55 + 0.45 * force), sound.noiseQ);
        auto clean = Biquad::highPass(300.0, 0.7071);
        const double decay = sound.noiseDecay * (1.4 - 0.4 * force);
        const double attack = 0.00012;
        const std::size_t length = std::min(frames, std::size_t(14.0 * decay * kSampleRate));
        for (std::size_t n = 0; n < length; ++n) {
            const double t = double(n) / kSampleRate;
            const double envelope = (1.0 - std::exp(-t / attack)) * std::exp(-t / decay);
            noise[n] = envelope * clean.process(band.process(random.uniform(-1.0, 1.0)));
        }
        const double noiseLevel = rmsOf(noise, 0, window);
        if (noiseLevel > 0) {
            const double gain = sound.noiseLevel * (0.4 + 0.6 * force) * headLevel / noiseLevel;
            for (auto& head : heads)
                for (std::size_t n = 0; n < length; ++n)
                    head[n] += gain * noise[n];
        }
    }

    Signal mid(frames, 0.0);
    for (auto& head : heads) {
        Biquad::highPass(20.0, 0.7071).processInPlace(head);
        for (std::size_t n = 0; n < frames; ++n)
            mid[n] += 0.5 * head[n];
    }
    const double level = rmsOf(mid, 0, std::size_t(0.05 * kSampleRate));
    if (level > 0) {
        const double gain = s * (1.0 + 0.035 * random.bell()) / level;
        for (auto& head : heads)
            for (auto& x : head)
                x *= gain;
    }
    return heads;
}

} // namespace zo::demo
