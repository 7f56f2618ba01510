/*
 * Converts between normalized 0..1 values and the host's signed 32-bit control values, clamping on
 * the way in.
 */
#include "host/HostValue.h"

#include <cmath>

namespace zo::host {

int32_t toHostValue(double x) {
    if (!(x > 0.0)) x = 0.0; // NaN too
    if (x > 1.0) x = 1.0;
    return static_cast<int32_t>(std::floor(x * 4294967295.0 - 2147483648.0 + 0.5));
}

float fromHostValue(int32_t v) {
    const auto single = static_cast<float>(v);
    return static_cast<float>((static_cast<double>(single) + 2147483648.0) / 4294967295.0);
}

} // namespace zo::host
