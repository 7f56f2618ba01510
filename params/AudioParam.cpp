/*
 * Turns a normalized value into each parameter kind's stored values, and those values into text.
 * Each set stores the normalized value and derives what the getters read: the plain value, plus an
 * atomic integer or index for integer and select parameters, whose getInt and getText use that
 * instead of the plain float. clone builds the caller's own dynamic type through the protected
 * copy constructors, which read every atomic with a load.
 */
#include "params/AudioParam.h"

#include <cmath>
#include <cstdio>

namespace zo::audio {
namespace {

// Rounds down and clamps to [lo, hi] without ever converting an out-of-range
// float (or NaN, which gives lo) to an integer. Rounding down, not toward zero:
// below zero each integer n keeps its band [n, n + 1) of plain values, as it
// does above, instead of n = 0 taking (-1, 1) and the lowest value none.
int32_t truncateClamped(float v, int32_t lo, int32_t hi) {
    // NaN fails both tests, so it lands here and returns lo; past these two tests lo < v < hi, so
    // the floor fits in int32.
    if (!(v > static_cast<float>(lo))) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    const auto i = static_cast<int32_t>(std::floor(v));
    return i < lo ? lo : (i > hi ? hi : i);
}

// floor(v + 0.5) as a 32-bit integer, saturating at the type's limits.
int32_t roundHalfUp(float v) {
    // Adding 0.5 in double is exact for any float in range: 0.49999997f + 0.5f rounds to 1.0f in
    // float and would give 1, while in double it floors to 0.
    const double r = std::floor(static_cast<double>(v) + 0.5);
    // NaN also fails this test and saturates to INT32_MIN.
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(r);
}

} // namespace

std::string formatNumber(float plain, bool showSign) {
    if (plain == 0.0f) plain = 0.0f; // -0 prints as 0
    const float magnitude = std::fabs(plain);
    int decimals = 3;
    if (magnitude >= 1000000.0f)
        decimals = 6;
    else if (magnitude >= 1000.0f)
        decimals = 0;
    else if (magnitude >= 100.0f)
        decimals = 1;
    else if (magnitude >= 10.0f)
        decimals = 2;

    char text[96];
    // NaN is not below zero, so with showSign it also gets "+"; for example 0.75 gives "+0.750"
    // and 2500 gives "2500".
    std::snprintf(text, sizeof text, "%s%.*f", showSign && !(plain < 0.0f) ? "+" : "", decimals,
                  static_cast<double>(plain));
    return text;
}

// --- AudioParam

AudioParam::AudioParam(std::string name, std::string unit, float initial, bool showSign)
    : normalized(initial), plain(initial), showSign(showSign), name(std::move(name)),
      unit(std::move(unit)) {}

AudioParam::AudioParam(const AudioParam& other)
    : normalized(other.loadNormalized()), plain(other.loadPlain()), showSign(other.showSign),
      name(other.name), unit(other.unit), id(other.getId()) {}

// The base class keeps normalized and plain equal and unclamped, so set(0.75) makes both 0.75.
void AudioParam::set(float x) {
    storeNormalized(x);
    storePlain(x);
}

float AudioParam::getNormalized() const {
    return loadNormalized();
}

std::string AudioParam::getText() const {
    return formatNumber(loadPlain(), showSign);
}

float AudioParam::getPlain() const {
    return loadPlain();
}

// Rounds half up, so 2.5 gives 3 and -2.5 gives -2.
int32_t AudioParam::getInt() const {
    return roundHalfUp(loadPlain());
}

std::unique_ptr<AudioParam> AudioParam::clone() const {
    return std::unique_ptr<AudioParam>(new AudioParam(*this));
}

// --- AudioParamFloat

AudioParamFloat::AudioParamFloat(std::string name, std::string unit, float min, float max,
                                 float initial, bool showSign)
    : AudioParam(std::move(name), std::move(unit), initial, showSign), min(min), max(max) {
    set((initial - min) / (max - min));
}

void AudioParamFloat::set(float x) {
    storeNormalized(x);
    // A linear map with no clamping: for Level (-60..6 dB), x = 0.5 gives 66 * 0.5 - 60 = -27.
    storePlain((max - min) * x + min);
}

std::unique_ptr<AudioParam> AudioParamFloat::clone() const {
    return std::unique_ptr<AudioParam>(new AudioParamFloat(*this));
}

// --- AudioParamInt

AudioParamInt::AudioParamInt(std::string name, std::string unit, int32_t min, int32_t max,
                             int32_t initial, bool showSign)
    : AudioParam(std::move(name), std::move(unit), static_cast<float>(initial), showSign), min(min),
      max(max) {
    // (initial - min) / span lands inside initial's band: for Bend Range 2 in 0..12, 2/12 gives p
    // of about 2.17, which truncates to 2.
    const float fmin = static_cast<float>(min);
    set((static_cast<float>(initial) - fmin) / (static_cast<float>(max) - fmin));
}

AudioParamInt::AudioParamInt(const AudioParamInt& other)
    : AudioParam(other), min(other.min), max(other.max), value(other.getInt()) {}

void AudioParamInt::set(float x) {
    const float fmin = static_cast<float>(min);
    const float fmax = static_cast<float>(max);
    // Widening the span by just under one gives every integer an equal band: for 0..12, x = 0.5
    // gives 6.499995 (6) and x = 1 gives 12.99999 (12). The plain value keeps this unrounded p;
    // getInt reads the truncated one.
    const float p = (fmax + 0.99999f - fmin) * x + fmin;
    storeNormalized(x);
    storePlain(p);
    value.store(truncateClamped(p, min, max), std::memory_order_relaxed);
}

std::string AudioParamInt::getText() const {
    const int32_t v = getInt();
    // The unit is not appended; Pan at 0 with showSign reads "+0".
    return (getShowSign() && v >= 0 ? "+" : "") + std::to_string(v);
}

int32_t AudioParamInt::getInt() const {
    return value.load(std::memory_order_relaxed);
}

std::unique_ptr<AudioParam> AudioParamInt::clone() const {
    return std::unique_ptr<AudioParam>(new AudioParamInt(*this));
}

// --- AudioParamSelect

AudioParamSelect::AudioParamSelect(std::string name, std::string unit,
                                   std::vector<SelectOption> options, uint32_t index)
    : AudioParam(std::move(name), std::move(unit), 0.0f, false), options(std::move(options)),
      index(index) {}

AudioParamSelect::AudioParamSelect(const AudioParamSelect& other)
    : AudioParam(other), options(other.options), index(other.getIndex()) {}

void AudioParamSelect::set(float x) {
    storeNormalized(x);
    const auto count = static_cast<uint32_t>(options.size());
    const float band = static_cast<float>(count) * x;
    uint32_t i = 0;
    if (count > 0 && band > 0.0f) // NaN and negative values select the first option
        i = band >= static_cast<float>(count - 1) ? count - 1 : static_cast<uint32_t>(band);
    index.store(i, std::memory_order_relaxed);
}

std::string AudioParamSelect::getText() const {
    const uint32_t i = getIndex();
    // The index is kept when the list changes, so an index past a shorter or empty list reads as
    // empty text.
    return i < options.size() ? options[i].name : std::string();
}

float AudioParamSelect::getPlain() const {
    return static_cast<float>(getIndex());
}

int32_t AudioParamSelect::getInt() const {
    return static_cast<int32_t>(getIndex());
}

std::unique_ptr<AudioParam> AudioParamSelect::clone() const {
    return std::unique_ptr<AudioParam>(new AudioParamSelect(*this));
}

void AudioParamSelect::setOptions(const std::vector<SelectOption>& list) {
    options = list;
}

void AudioParamSelect::setOptionValue(uint32_t i, int32_t v) {
    if (i < options.size()) options[i].value = v;
}

int32_t AudioParamSelect::getOptionValue() const {
    const uint32_t i = getIndex();
    return i < options.size() ? options[i].value : 0;
}

} // namespace zo::audio
