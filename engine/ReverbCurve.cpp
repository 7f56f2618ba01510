/*
 * Builds a natural cubic spline through ordered knots and samples it into a table of positions and
 * values, then inverts that table. The constructor checks the knots and solves for each interval's
 * coefficients a, b, c and d. It then calls evaluate, which finds a point's interval by scanning
 * the knots, to fill the table. lookup does a binary search over the table's values for v and
 * interpolates linearly between the two neighbouring positions.
 */
#include "engine/ReverbCurve.h"

#include <cmath>
#include <cstddef>

namespace zo {

namespace {

constexpr float kEpsilon = 1.0f / 8388608.0f; // 2^-23

const std::vector<ReverbCurve::Knot> kReverbKnots = {
    {0.0f, 0.0f},  {0.1f, 0.001f}, {0.2f, 0.0025f}, {0.3f, 0.004f}, {0.4f, 0.005f},   {0.5f, 0.01f},
    {0.6f, 0.02f}, {0.7f, 0.03f},  {0.8f, 0.04f},   {0.99f, 0.05f}, {0.995f, 0.995f}, {1.0f, 1.0f},
};

} // namespace

ReverbCurve::ReverbCurve() : ReverbCurve(kReverbKnots) {}

ReverbCurve::ReverbCurve(std::vector<Knot> points) : knots(std::move(points)) {
    // The order check runs before the size check, so zero or one knot skips the loop and throws at
    // the size check.
    for (std::size_t i = 1; i < knots.size(); ++i)
        if (!(knots[i].x > knots[i - 1].x)) throw NonOrderedSequenceException();
    if (knots.size() < 2) throw NonOrderedSequenceException();

    // Natural cubic spline: second derivative 0 at both ends; the inner c
    // solve a tridiagonal system (Thomas algorithm).
    const std::size_t n = knots.size() - 1; // intervals
    std::vector<float> h(n);
    for (std::size_t i = 0; i < n; ++i)
        h[i] = knots[i + 1].x - knots[i].x;

    // c[0] and c[n] stay 0, which makes the spline natural; their rows keep diag 1 and rhs 0.
    c.assign(n + 1, 0.0f);
    std::vector<float> diag(n + 1, 1.0f), upper(n + 1, 0.0f), rhs(n + 1, 0.0f);
    for (std::size_t i = 1; i < n; ++i) {
        const float lower = h[i - 1];
        diag[i] = 2.0f * (h[i - 1] + h[i]);
        upper[i] = h[i];
        rhs[i] = 3.0f *
                 ((knots[i + 1].y - knots[i].y) / h[i] - (knots[i].y - knots[i - 1].y) / h[i - 1]);
        // Eliminate the lower diagonal against the row above.
        const float m = lower / diag[i - 1];
        diag[i] -= m * upper[i - 1];
        rhs[i] -= m * rhs[i - 1];
    }
    // Back substitution from n - 1 down to 1 leaves c[n] at 0; with one interval the loop does not
    // run.
    for (std::size_t i = n - 1; i >= 1; --i)
        c[i] = (rhs[i] - upper[i] * c[i + 1]) / diag[i];

    a.resize(n);
    b.resize(n);
    d.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = knots[i].y;
        b[i] = (knots[i + 1].y - knots[i].y) / h[i] - h[i] * (2.0f * c[i] + c[i + 1]) / 3.0f;
        d[i] = (c[i + 1] - c[i]) / (3.0f * h[i]);
    }
    // Trimmed to n, so c is indexed per interval like a, b and d.
    c.resize(n);

    // Sample the spline every 0.1 from the first knot; the last entry is the last knot.
    const double x0 = knots.front().x;
    const double xLast = knots.back().x;
    // With the default knots, (1.0 - 0.0) / 0.1 + 1 gives 11 entries: 0, 0.1 … 0.9, then the last
    // knot.
    const auto count = static_cast<std::size_t>((xLast - x0) / 0.1 + 1.0);
    tableP.resize(count);
    tableV.resize(count);
    for (std::size_t j = 0; j + 1 < count; ++j) {
        tableP[j] = static_cast<float>(x0 + static_cast<double>(j) * 0.1);
        tableV[j] = evaluate(tableP[j]);
    }
    tableP[count - 1] = knots.back().x;
    tableV[count - 1] = evaluate(knots.back().x);
}

float ReverbCurve::evaluate(float x) const {
    std::size_t k = 0;
    // NaN never satisfies the test, so k reaches the end and evaluate throws.
    while (k < knots.size() && !(x <= knots[k].x))
        ++k;
    // An exact knot returns its y, which also lets x at the first knot pass the range check.
    if (k < knots.size() && std::fabs(x - knots[k].x) < kEpsilon) return knots[k].y;
    if (k == 0 || k == knots.size())
        throw std::out_of_range("x is out of function's definition range");
    const std::size_t i = k - 1;
    const float t = x - knots[i].x;
    return a[i] + b[i] * t + c[i] * t * t + d[i] * t * t * t;
}

float ReverbCurve::interpolate(std::size_t j, float v) const {
    const float lo = tableV[j];
    const float hi = tableV[j + 1];
    // Example: with lo 0.2, hi 0.4 and v 0.3, the position comes out halfway between tableP[j] and
    // tableP[j + 1].
    const float u = v < lo ? lo : (v > hi ? hi : v);
    const float e = std::fabs(u - lo);
    if (e < kEpsilon) return tableP[j];
    return tableP[j] + (tableP[j + 1] - tableP[j]) / ((hi - lo) / e);
}

float ReverbCurve::lookup(float v) const {
    const std::size_t n = tableV.size();
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(n) - 1;
    // Expects tableV to be ascending; a v below the first value gives the first position, and a v
    // above the last value gives the last.
    while (lo <= hi) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        const auto m = static_cast<std::size_t>(mid);
        if (tableV[m] >= v) {
            if (mid == 0) return tableP[0];
            if (v >= tableV[m - 1]) return interpolate(m - 1, v);
            hi = mid - 1;
        } else {
            if (m == n - 1) return tableP[n - 1];
            if (tableV[m + 1] >= v) return interpolate(m, v);
            lo = mid + 1;
        }
    }
    // Only reached for values the table cannot place (NaN): the entry at hi,
    // or the first one when the search ran off the front.
    return hi >= 0 ? tableV[static_cast<std::size_t>(hi)] : tableP[0];
}

} // namespace zo
