#pragma once

// The band-limited interpolator that plays a voice's sample at another pitch: a Kaiser-windowed
// sinc of kTaps taps, kept in a table of kPhases points per sample period and interpolated
// linearly between them. Pitching up (ratio > 1) would fold the sample's top octaves back into
// the audible band, so there the kernel's cutoff moves down by the ratio and the kernel widens by
// it (rounded a little up, see widenedStride), up to kMaxRatio (kTaps * kMaxRatio taps). Pitching
// down keeps the kernel as it is.
//
// Frame i of a tuned voice reads the sample at source position origin + (i - from) * ratio, the
// integers counted from the voice's first frame: the same position whatever the host's blocks,
// since no sum is carried from block to block. Outside its frames the sample is silence.
//
// The result is written as packed 24-bit samples, rounded and clamped, so that the mix kernels
// and the envelope arithmetic play a tuned voice exactly as they play an untuned one; that
// rounding is some 140 dB below full scale.
//
// Construction (control thread) builds the kernel's tables (once, for every instance) and sizes
// the buffers for blocks of OutputBuses::kPreparedFrames; everything else is for the audio
// thread, and allocates only in prepare, for a block longer than any before it (the output
// buses' policy).

#include <cstdint>
#include <vector>

namespace zo {

class Interpolator {
public:
    static constexpr int32_t kTaps = 32;
    static constexpr int32_t kHalfTaps = kTaps / 2;
    static constexpr int32_t kPhases = 512;
    // The pitch ratios the interpolator plays: three octaves either way.
    static constexpr double kMaxRatio = 8.0;
    static constexpr double kMinRatio = 1.0 / kMaxRatio;
    // The kernel's cutoff at ratio 1, as a fraction of the sample rate, and the Kaiser window's
    // shape: the stopband begins just above half the rate and lies some 80 dB down.
    static constexpr double kCutoff = 0.45;
    static constexpr double kKaiserBeta = 8.0;

    // Control thread.
    Interpolator();

    // Audio thread: room for blocks of `frames` frames; allocates only for a block longer than
    // any before it.
    void prepare(int32_t frames);

    // Audio thread: frames first .. first + count - 1 of a voice playing `source` (packed 24-bit,
    // `sourceFrames` frames) at `ratio`, whose output frame `from` read source position `origin`.
    // Returns them packed, valid until the next call; `count` is at most the prepared frames.
    const uint8_t* render(const uint8_t* source, int32_t sourceFrames, double origin, int32_t from,
                          double ratio, int32_t first, int32_t count);

    // How far the kernel reaches either side of a position at `ratio`, in source frames.
    static int32_t reach(double ratio);
    // Above ratio 1, the kernel widens by kPhases / stride, the stride the whole number of table
    // points between two taps: the ratio itself, or the least above it that makes the stride
    // whole (at most a fraction 1 / (kPhases / kMaxRatio) = 1/64 more), which leaves the
    // cutoff that much lower than it need be but lets every tap of a side share one weight.
    static int32_t widenedStride(double ratio);

    // The source position of output frame `frame` (see above).
    static double sourcePosition(double origin, int32_t from, double ratio, int32_t frame) {
        return origin + static_cast<double>(frame - from) * ratio;
    }
    // The output frames that remain from source position `position` on: those whose positions
    // lie before the sample's end.
    static int32_t framesLeft(double position, double ratio, int32_t sourceFrames);

private:
    // Output frames done per pass: their source span is decoded to floats once, and each of its
    // frames then feeds every tap that reads it.
    static constexpr int32_t kChunk = 256;

    void renderChunk(const uint8_t* source, int32_t sourceFrames, double origin, int32_t from,
                     double ratio, int32_t first, int32_t count, uint8_t* out);

    // The kernel's tables, shared by every instance (Interpolator.cpp).
    const float* table; // by distance, (value, difference) pairs, for the widened kernel
    const float* rows;  // by phase, kTaps a row, for ratios up to 1
    // The decoded source span of one chunk, zero outside the sample.
    std::vector<float> window;
    std::vector<uint8_t> packed;
    int32_t capacity = 0;
};

} // namespace zo
