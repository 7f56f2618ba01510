#include "Room.h"

#include <array>
#include <cmath>
#include <vector>

namespace zo::demo {

namespace {

constexpr std::size_t kLines = 8;
constexpr double kReverbTimeLow = 1.1;  // s to fall by 60 dB, low and middle frequencies
constexpr double kReverbTimeHigh = 0.4; // s, at the top of the spectrum
constexpr std::size_t kReflections = 7;

// Levels of the three parts at the room microphones, relative to the close microphone.
constexpr double kDirectGain = 0.16;
constexpr double kEarlyGain = 0.22;
constexpr double kTailGain = 0.24;

struct SideLayout {
    double directDelay;                              // ms
    double preDelay;                                 // ms, to the first reflection
    std::array<double, kReflections> reflections;    // ms after the pre-delay
    std::array<double, kReflections> reflectionGain; // some arrive inverted after a corner
    std::array<double, 3> diffusers;                 // ms, all-pass delays before the network
    std::array<double, kLines> lines;                // ms
    std::array<double, kLines> outputSigns;
};

const SideLayout kLeft{1.4,
                       12.0,
                       {0.0, 3.1, 7.9, 11.6, 16.3, 22.7, 29.4},
                       {0.62, -0.48, 0.41, 0.36, -0.30, 0.24, -0.20},
                       {4.1, 6.3, 9.7},
                       {26.1, 30.1, 33.6, 36.9, 40.8, 44.2, 47.9, 52.0},
                       {1, -1, 1, 1, -1, 1, -1, -1}};
const SideLayout kRight{2.3,
                        17.0,
                        {0.0, 4.4, 6.8, 13.1, 17.5, 21.2, 31.8},
                        {0.58, 0.45, -0.43, 0.33, -0.29, -0.25, 0.19},
                        {3.7, 5.9, 10.3},
                        {27.3, 31.4, 34.9, 38.3, 41.9, 45.7, 49.3, 53.6},
                        {-1, 1, 1, -1, 1, -1, 1, -1}};

std::size_t samplesOf(double milliseconds) {
    return std::size_t(std::lround(milliseconds * 0.001 * kSampleRate));
}

bool isPrime(std::size_t n) {
    if (n < 2) return false;
    for (std::size_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// Delay lengths of the network are primes, so no two lines share a period.
std::size_t primeAtLeast(std::size_t n) {
    while (!isPrime(n))
        ++n;
    return n;
}

// Adds gain * input delayed by `delay` samples to out.
void addDelayed(const Signal& input, std::size_t delay, double gain, Signal& out) {
    for (std::size_t n = delay; n < out.size() && n - delay < input.size(); ++n)
        out[n] += gain * input[n - delay];
}

// A Schroeder all-pass over a whole signal.
void allPass(Signal& signal, std::size_t delay, double gain) {
    Signal state(delay, 0.0);
    std::size_t at = 0;
    for (auto& x : signal) {
        const double delayed = state[at];
        const double v = x + gain * delayed;
        state[at] = v;
        if (++at == delay) at = 0;
        x = delayed - gain * v;
    }
}

// Eight lines, Hadamard feedback, per-line loss with frequency-dependent reverberation time
// (one-pole low-pass in each loop, after Jot). The lines share one buffer, each a ring of a
// power-of-two size, so reading and writing need no branches.
Signal tailOf(const Signal& input, const SideLayout& layout) {
    constexpr std::size_t ring = 4096;
    constexpr std::size_t mask = ring - 1;
    const double ratio = kReverbTimeHigh / kReverbTimeLow;
    std::array<std::size_t, kLines> length{};
    std::array<double, kLines> gain{}, pole{}, state{};
    for (std::size_t i = 0; i < kLines; ++i) {
        length[i] = primeAtLeast(samplesOf(layout.lines[i]));
        gain[i] = std::pow(10.0, -3.0 * double(length[i]) / (kReverbTimeLow * kSampleRate));
        pole[i] = std::log(10.0) / 4.0 * std::log10(gain[i]) * (1.0 - 1.0 / (ratio * ratio));
        gain[i] *= 1.0 - pole[i];
    }
    std::vector<double> lines(kLines * ring, 0.0);
    const double norm = 1.0 / std::sqrt(double(kLines));

    Signal out(input.size(), 0.0);
    for (std::size_t n = 0; n < input.size(); ++n) {
        double v[kLines];
        double sum = 0.0;
        for (std::size_t i = 0; i < kLines; ++i) {
            const double delayed = lines[i * ring + ((n - length[i]) & mask)];
            state[i] = gain[i] * delayed + pole[i] * state[i];
            v[i] = state[i];
            sum += layout.outputSigns[i] * state[i];
        }
        out[n] = sum;
        // Hadamard mix in three butterfly stages.
        const double a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
        const double a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];
        const double b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
        const double b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
        const double x = input[n];
        const std::size_t at = n & mask;
        lines[0 * ring + at] = (b0 + b4) * norm + x;
        lines[1 * ring + at] = (b1 + b5) * norm - x;
        lines[2 * ring + at] = (b2 + b6) * norm + x;
        lines[3 * ring + at] = (b3 + b7) * norm - x;
        lines[4 * ring + at] = (b0 - b4) * norm + x;
        lines[5 * ring + at] = (b1 - b5) * norm - x;
        lines[6 * ring + at] = (b2 - b6) * norm + x;
        lines[7 * ring + at] = (b3 - b7) * norm - x;
    }
    return out;
}

void lowPass(Signal& signal, double cutoff) {
    OnePole filter(cutoff);
    for (auto& x : signal)
        x = filter.process(x);
}

} // namespace

Signal renderRoom(const Signal& close, RoomSide side, std::size_t frames) {
    const SideLayout& layout = side == RoomSide::Left ? kLeft : kRight;
    const std::size_t first = samplesOf(layout.preDelay);

    Signal direct(frames, 0.0);
    addDelayed(close, samplesOf(layout.directDelay), kDirectGain, direct);
    lowPass(direct, 7000.0);

    Signal early(frames, 0.0);
    for (std::size_t i = 0; i < kReflections; ++i)
        addDelayed(close, first + samplesOf(layout.reflections[i]),
                   kEarlyGain * layout.reflectionGain[i], early);
    lowPass(early, 4500.0);

    Signal diffuse(frames, 0.0);
    addDelayed(close, first + samplesOf(4.0), 1.0, diffuse);
    for (const double ms : layout.diffusers)
        allPass(diffuse, samplesOf(ms), 0.62);
    Signal room = tailOf(diffuse, layout);
    lowPass(room, 6000.0);
    for (std::size_t n = 0; n < frames; ++n)
        room[n] = kTailGain * room[n] + direct[n] + early[n];

    Biquad::highPass(35.0, 0.7071).processInPlace(room);
    return room;
}

} // namespace zo::demo
