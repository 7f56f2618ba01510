#include "engine/Interpolator.h"

#include "engine/OutputBuses.h"
#include "library/Int24.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0, by its power series: its terms fall
// below the double's precision well before 50 of them for the window's arguments.
double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 50 && term > sum * 1e-17; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

// The kernel at ratio 1, t in sample periods: the sinc of the cutoff under the Kaiser window
// that spans kHalfTaps periods either way.
double kernel(double t) {
    constexpr double half = Interpolator::kHalfTaps;
    if (std::fabs(t) >= half) return 0.0;
    const double x = 2.0 * Interpolator::kCutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double r = t / half;
    const double window = besselI0(Interpolator::kKaiserBeta * std::sqrt(1.0 - r * r)) /
                          besselI0(Interpolator::kKaiserBeta);
    return 2.0 * Interpolator::kCutoff * sinc * window;
}

// Source frames the window of one chunk spans at most: the chunk's positions, one frame of
// rounding either way, and the kernel's reach at the widest.
constexpr int32_t windowFrames(int32_t chunk) {
    return static_cast<int32_t>(chunk * Interpolator::kMaxRatio) + 4 +
           2 * (Interpolator::kHalfTaps * static_cast<int32_t>(Interpolator::kMaxRatio) + 1);
}

} // namespace

Interpolator::Interpolator() {
    constexpr int32_t points = kHalfTaps * kPhases;
    // One pair more than the points: a tap exactly kHalfTaps away reads the zero at the end.
    table.assign(static_cast<std::size_t>(points + 1) * 2, 0.0f);
    for (int32_t i = 0; i < points; ++i) {
        const double here = kernel(static_cast<double>(i) / kPhases);
        const double next = kernel(static_cast<double>(i + 1) / kPhases);
        table[static_cast<std::size_t>(i) * 2] = static_cast<float>(here);
        table[static_cast<std::size_t>(i) * 2 + 1] = static_cast<float>(next - here);
    }
    window.assign(static_cast<std::size_t>(windowFrames(kChunk)), 0.0f);
    prepare(OutputBuses::kPreparedFrames);
}

void Interpolator::prepare(int32_t frames) {
    if (frames <= capacity) return;
    packed.resize(static_cast<std::size_t>(frames) * kInt24Bytes);
    capacity = frames;
}

int32_t Interpolator::reach(double ratio) {
    return static_cast<int32_t>(std::ceil(kHalfTaps * std::max(ratio, 1.0)));
}

int32_t Interpolator::framesLeft(double position, double ratio, int32_t sourceFrames) {
    const double end = sourceFrames;
    if (!(position < end) || !(ratio > 0.0)) return 0;
    const double estimate = std::ceil((end - position) / ratio);
    constexpr double most = std::numeric_limits<int32_t>::max() / 2;
    auto n = static_cast<int64_t>(std::min(estimate, most));
    // The division may have put the estimate one off either way.
    while (n > 1 && position + static_cast<double>(n - 1) * ratio >= end)
        --n;
    while (n < most && position + static_cast<double>(n) * ratio < end)
        ++n;
    return static_cast<int32_t>(n);
}

const uint8_t* Interpolator::render(const uint8_t* source, int32_t sourceFrames, double origin,
                                    int32_t from, double ratio, int32_t first, int32_t count) {
    count = std::min(count, capacity);
    for (int32_t done = 0; done < count; done += kChunk)
        renderChunk(source, sourceFrames, origin, from, ratio, first + done,
                    std::min(kChunk, count - done),
                    packed.data() + static_cast<std::size_t>(done) * kInt24Bytes);
    return packed.data();
}

void Interpolator::renderChunk(const uint8_t* source, int32_t sourceFrames, double origin,
                               int32_t from, double ratio, int32_t first, int32_t count,
                               uint8_t* out) {
    ratio = std::clamp(ratio, kMinRatio, kMaxRatio);
    const int32_t r = reach(ratio);
    // The window holds source frames base .. base + span - 1, silence outside the sample.
    const double firstPosition = sourcePosition(origin, from, ratio, first);
    const double lastPosition = sourcePosition(origin, from, ratio, first + count - 1);
    const int64_t base = static_cast<int64_t>(std::floor(firstPosition)) - r + 1;
    const int64_t span =
        std::min<int64_t>(static_cast<int64_t>(std::floor(lastPosition)) + r + 1 - base,
                          static_cast<int64_t>(window.size()));
    const int64_t inFirst = std::clamp<int64_t>(-base, 0, span);
    const int64_t inEnd = std::clamp<int64_t>(sourceFrames - base, inFirst, span);
    float* w = window.data();
    std::fill(w, w + inFirst, 0.0f);
    for (int64_t i = inFirst; i < inEnd; ++i)
        w[i] = static_cast<float>(readInt24(source + static_cast<std::size_t>(base + i) * 3));
    std::fill(w + inEnd, w + span, 0.0f);

    const float* t = table.data();
    constexpr float phases = kPhases;
    for (int32_t i = 0; i < count; ++i) {
        const double position = sourcePosition(origin, from, ratio, first + i);
        const double whole = std::floor(position);
        const auto c = static_cast<int64_t>(whole) - base; // the frame at or before, in the window
        const auto frac = static_cast<float>(position - whole);
        float sum = 0.0f;
        if (ratio <= 1.0) {
            // Taps at whole periods from the position: one interpolation weight for each side,
            // and the table's points a fixed kPhases apart.
            const float u0 = frac * phases;
            const auto i0 = static_cast<int32_t>(u0);
            const float w0 = u0 - static_cast<float>(i0);
            const float u1 = (1.0f - frac) * phases;
            const auto i1 = static_cast<int32_t>(u1);
            const float w1 = u1 - static_cast<float>(i1);
            const float* before = w + c;
            const float* after = w + c + 1;
            for (int32_t k = 0; k < kHalfTaps; ++k) {
                const float* p0 = t + static_cast<std::size_t>(i0 + k * kPhases) * 2;
                const float* p1 = t + static_cast<std::size_t>(i1 + k * kPhases) * 2;
                sum += (p0[0] + w0 * p0[1]) * before[-k];
                sum += (p1[0] + w1 * p1[1]) * after[k];
            }
        } else {
            // The kernel widened by the ratio: t = distance / ratio, its height 1 / ratio.
            const auto scale = static_cast<float>(phases / ratio);
            constexpr float end = static_cast<float>(kHalfTaps * kPhases);
            for (int32_t k = 0; k < r; ++k) {
                const float u0 = std::min((frac + static_cast<float>(k)) * scale, end);
                const auto i0 = static_cast<int32_t>(u0);
                const float* p0 = t + static_cast<std::size_t>(i0) * 2;
                sum += (p0[0] + (u0 - static_cast<float>(i0)) * p0[1]) * w[c - k];
                const float u1 = std::min((static_cast<float>(k + 1) - frac) * scale, end);
                const auto i1 = static_cast<int32_t>(u1);
                const float* p1 = t + static_cast<std::size_t>(i1) * 2;
                sum += (p1[0] + (u1 - static_cast<float>(i1)) * p1[1]) * w[c + 1 + k];
            }
            sum *= static_cast<float>(1.0 / ratio);
        }
        const long rounded = std::lrint(sum);
        const long clamped = std::clamp<long>(rounded, kInt24Min, kInt24Max);
        writeInt24(out + static_cast<std::size_t>(i) * kInt24Bytes, static_cast<int32_t>(clamped));
    }
}

} // namespace zo
