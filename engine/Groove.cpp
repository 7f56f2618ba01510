#include "engine/Groove.h"

#include "params/PluginAudioData.h"

#include <algorithm>
#include <cmath>

namespace zo {

namespace {

// The controls' ranges; values beyond them (which the parameters never hold) act as their ends.
constexpr int32_t kMaxSwing = 75;
constexpr int32_t kMaxHumanize = 100;
// Mixed into the first hash step, so that track 0 does not start from a hash of 0.
constexpr uint64_t kHumanizeSeed = 0x6a09e667f3bcc909ull;
// Far beyond any real rate's moves; keeps uniformWithin's product within 64 bits.
constexpr double kMaxHumanizeFrames = 1073741824.0;

int32_t intParam(const audio::PluginAudioData& data, int32_t slot, int32_t otherwise) {
    const audio::AudioParam* param = data.param(static_cast<std::size_t>(slot));
    return param ? param->getInt() : otherwise;
}

// A whole number uniform over -k..k from the top 32 bits of `x`.
int32_t uniformWithin(uint64_t x, int32_t k) {
    if (k <= 0) return 0;
    const uint64_t span = 2 * static_cast<uint64_t>(k) + 1;
    return static_cast<int32_t>(((x >> 32) * span) >> 32) - k;
}

} // namespace

GrooveControls readGroove(const audio::PluginAudioData& data) {
    GrooveControls groove;
    groove.dynamics = intParam(data, audio::kDynamics, groove.dynamics);
    groove.swing = intParam(data, audio::kSwing, groove.swing);
    groove.humanize = intParam(data, audio::kHumanize, groove.humanize);
    return groove;
}

uint8_t scaleVelocity(uint8_t velocity, int32_t dynamics) {
    if (velocity < 1 || velocity > 127 || dynamics == 100) return velocity;
    const int32_t scaled = (velocity * std::max(dynamics, 0) + 50) / 100;
    return static_cast<uint8_t>(std::clamp(scaled, 1, 127));
}

double swingSubdivision(const MidiFileData& rhythm) {
    return rhythm.division / (rhythm.denominator >= 8 ? 2.0 : 4.0);
}

double swungTick(uint32_t tick, const MidiFileData& rhythm, int32_t swing) {
    const double t = tick;
    if (swing <= 0) return t;
    const double u = swingSubdivision(rhythm);
    const double bar = rhythm.division * 4.0 * rhythm.numerator / rhythm.denominator;
    if (!(u > 0.0) || !std::isfinite(bar) || !(bar >= 2.0 * u)) return t;
    const double s = std::min(swing, kMaxSwing) / 100.0;

    // fmod is exact: the bar's and the pair's starts are where the tick's ticks say.
    const double inBar = std::fmod(t, bar);
    const double inPair = std::fmod(inBar, 2.0 * u);
    const double pairStart = inBar - inPair;
    if (pairStart + 2.0 * u > bar) return t; // the bar's last subdivision has no partner
    const double warped =
        inPair < u ? inPair * (1.0 + s) : u * (1.0 + s) + (inPair - u) * (1.0 - s);
    return (t - inBar) + pairStart + warped;
}

uint64_t splitmix64(uint64_t x) {
    uint64_t z = x + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

Humanizer::Humanizer(int32_t humanize, double rate) {
    const int32_t h = std::clamp(humanize, 0, kMaxHumanize);
    // Multiplied out before the one division, so that whole milliseconds at whole rates give
    // whole frames exactly (20 ms at 48 kHz: 960).
    const double frames = h * static_cast<double>(audio::kHumanizeMaxMs) * rate / 100000.0;
    maxFrames = std::isfinite(frames) && frames > 0.0
                    ? static_cast<int32_t>(std::min(frames, kMaxHumanizeFrames))
                    : 0;
    maxVelocity = h * audio::kHumanizeMaxVelocity / 100;
}

Humanizer::Move Humanizer::move(int32_t track, int32_t index, int64_t pass) const {
    uint64_t x = splitmix64(kHumanizeSeed ^ static_cast<uint32_t>(track));
    x = splitmix64(x ^ static_cast<uint32_t>(index));
    x = splitmix64(x ^ static_cast<uint64_t>(pass));
    Move m;
    m.frames = uniformWithin(x, maxFrames);
    m.velocity = uniformWithin(splitmix64(x), maxVelocity);
    return m;
}

} // namespace zo
