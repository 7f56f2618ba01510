#include "engine/Interpolator.h"

#include "engine/OutputBuses.h"
#include "library/Int24.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Four floats at a time, in the compiler's vector extension: the vector unit's registers on
// every machine with one, plain floats elsewhere.
using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Float4 splat(float x) {
    return Float4{x, x, x, x};
}
inline float horizontalSum(Float4 v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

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

// The kernel's tables, the same for every instance: made once, by the first engine made
// (control thread), and only read after that.
struct KernelTables {
    // At t = i / kPhases, i = 0 .. kHalfTaps * kPhases, as (value, difference to the next
    // point) pairs; one pair more than the points, so that a tap exactly kHalfTaps away reads
    // the zero at the end.
    std::vector<float> pairs;
    // The kernel by phase, for the taps at whole periods (ratio 1 and below): one row per phase
    // and one more for the phase that reaches the next frame; row p, tap m is the kernel at
    // p / kPhases + kHalfTaps - 1 - m, the distance from tap m's frame to the position, which
    // lies on the same grid of points.
    std::vector<float> rows;

    KernelTables() {
        constexpr int32_t kPhases = Interpolator::kPhases;
        constexpr int32_t kTaps = Interpolator::kTaps;
        constexpr int32_t points = Interpolator::kHalfTaps * kPhases;
        std::vector<double> point(static_cast<std::size_t>(points) + 1);
        for (int32_t i = 0; i <= points; ++i)
            point[static_cast<std::size_t>(i)] = kernel(static_cast<double>(i) / kPhases);
        pairs.assign(static_cast<std::size_t>(points + 1) * 2, 0.0f);
        for (std::size_t i = 0; i < static_cast<std::size_t>(points); ++i) {
            pairs[i * 2] = static_cast<float>(point[i]);
            pairs[i * 2 + 1] = static_cast<float>(point[i + 1] - point[i]);
        }
        rows.assign(static_cast<std::size_t>(kPhases + 1) * kTaps, 0.0f);
        for (int32_t p = 0; p <= kPhases; ++p)
            for (int32_t m = 0; m < kTaps; ++m) {
                const int32_t at = std::abs(p + (Interpolator::kHalfTaps - 1 - m) * kPhases);
                rows[static_cast<std::size_t>(p * kTaps + m)] =
                    at < points ? static_cast<float>(point[static_cast<std::size_t>(at)]) : 0.0f;
            }
    }
};

const KernelTables& kernelTables() {
    static const KernelTables tables;
    return tables;
}

} // namespace

Interpolator::Interpolator()
    : table(kernelTables().pairs.data()), rows(kernelTables().rows.data()) {
    // The source frames one chunk spans at most: its positions, a frame of rounding either
    // way, and the kernel's reach at the widest.
    window.assign(static_cast<std::size_t>(kChunk * kMaxRatio) + 4 + 2 * reach(kMaxRatio), 0.0f);
    prepare(OutputBuses::kPreparedFrames);
}

void Interpolator::prepare(int32_t frames) {
    if (frames <= capacity) return;
    packed.resize(static_cast<std::size_t>(frames) * kInt24Bytes);
    capacity = frames;
}

int32_t Interpolator::widenedStride(double ratio) {
    return static_cast<int32_t>(kPhases / std::clamp(ratio, 1.0, kMaxRatio));
}

int32_t Interpolator::reach(double ratio) {
    const double scale = ratio > 1.0 ? static_cast<double>(kPhases) / widenedStride(ratio) : 1.0;
    // Whole groups of four taps, as the taps at whole periods are done.
    const auto taps = static_cast<int32_t>(std::ceil(kHalfTaps * scale));
    return (taps + 3) / 4 * 4;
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

    constexpr float phases = kPhases;
    const float* t = table;
    const float* rowTable = rows;
    for (int32_t i = 0; i < count; ++i) {
        const double position = sourcePosition(origin, from, ratio, first + i);
        const double whole = std::floor(position);
        const auto c = static_cast<int64_t>(whole) - base; // the frame at or before, in the window
        const auto frac = static_cast<float>(position - whole);
        float sum = 0.0f;
        if (ratio <= 1.0) {
            // Taps at whole periods from the position: the kernel's row for the position's
            // phase, interpolated towards the next row, against kTaps consecutive frames.
            const float u = frac * phases;
            const int32_t row = std::min(static_cast<int32_t>(u), kPhases - 1);
            const Float4 weight = splat(u - static_cast<float>(row));
            const float* a = rowTable + static_cast<std::size_t>(row) * kTaps;
            const float* b = a + kTaps;
            const float* x = w + c - (kHalfTaps - 1);
            Float4 acc0 = splat(0.0f);
            Float4 acc1 = splat(0.0f);
            for (int32_t m = 0; m < kTaps; m += 8) {
                const Float4 a0 = load4(a + m), a1 = load4(a + m + 4);
                acc0 += (a0 + weight * (load4(b + m) - a0)) * load4(x + m);
                acc1 += (a1 + weight * (load4(b + m + 4) - a1)) * load4(x + m + 4);
            }
            sum = horizontalSum(acc0 + acc1);
        } else {
            // The kernel widened by its scale (see widenedStride): t = distance / scale, its
            // height 1 / scale. The taps lie a whole `stride` of the table's points apart, so
            // that every tap of one side shares one interpolation weight.
            const int32_t stride = widenedStride(ratio);
            const int32_t points = kHalfTaps * kPhases;
            const float u0 = frac * static_cast<float>(stride);
            const float u1 = (1.0f - frac) * static_cast<float>(stride);
            const auto i0 = static_cast<int32_t>(u0);
            const auto i1 = static_cast<int32_t>(u1);
            const float w0 = u0 - static_cast<float>(i0);
            const float w1 = u1 - static_cast<float>(i1);
            // Taps up to the kernel's end on each side; at most `r`.
            const int32_t n0 = (points - i0 + stride - 1) / stride;
            const int32_t n1 = (points - i1 + stride - 1) / stride;
            const float* q0 = t + static_cast<std::size_t>(i0) * 2;
            const float* q1 = t + static_cast<std::size_t>(i1) * 2;
            const std::size_t step = static_cast<std::size_t>(stride) * 2;
            const float* before = w + c;
            const float* after = w + c + 1;
            float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            int32_t k = 0;
            for (; k + 1 < n0; k += 2, q0 += 2 * step)
                for (int32_t j = 0; j < 2; ++j) {
                    const float* q = q0 + j * step;
                    acc[j] += (q[0] + w0 * q[1]) * before[-(k + j)];
                }
            if (k < n0) acc[0] += (q0[0] + w0 * q0[1]) * before[-k];
            for (k = 0; k + 1 < n1; k += 2, q1 += 2 * step)
                for (int32_t j = 0; j < 2; ++j) {
                    const float* q = q1 + j * step;
                    acc[2 + j] += (q[0] + w1 * q[1]) * after[k + j];
                }
            if (k < n1) acc[2] += (q1[0] + w1 * q1[1]) * after[k];
            const float height = static_cast<float>(stride) / phases;
            sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) * height;
        }
        const long rounded = std::lrint(sum);
        const long clamped = std::clamp<long>(rounded, kInt24Min, kInt24Max);
        writeInt24(out + static_cast<std::size_t>(i) * kInt24Bytes, static_cast<int32_t>(clamped));
    }
}

} // namespace zo
