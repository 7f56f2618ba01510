#pragma once

// The only two ways a value crosses between a host control and a parameter.
// A host control holds a 32-bit signed number spanning the whole normalized
// range: 0 is -2147483648, 0.5 is 0, 1 is 2147483647.

#include <cstdint>

namespace zo::host {

// Clamps x to 0..1 (NaN counts as 0), then rounds x * 4294967295 - 2147483648
// to the nearest integer, in double precision.
int32_t toHostValue(double x);

// The host value goes through single precision first, as the host's value
// does on its way in; (v + 2147483648) / 4294967295 is then computed in double
// precision and returned as a float.
float fromHostValue(int32_t v);

} // namespace zo::host
