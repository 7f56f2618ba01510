#pragma once

// Load-time sample-rate conversion of packed 24-bit channel buffers with soxr.
//
// resampleChannels feeds soxr blocks of kResampleBlockFrames input frames per channel (split,
// not interleaved), unpacking each 24-bit sample to a 32-bit integer of the same value (soxr
// sees a signal 48 dB below its 32-bit full scale), then flushes the converter's tail. Each
// 32-bit result is stored back as its lowest three bytes, without clipping. Working memory is
// fixed by the block size, whatever the input length; output goes straight to the caller's
// buffers. The kit loader's threads convert with it; soxr is asked for one thread.
//
// Any thread but the audio thread, like every function here: the conversion allocates.

#include <cstdint>

namespace zo {

inline constexpr int kResampleOk = 0;
inline constexpr int kResampleFailed = 1;    // soxr refused the setup or failed to process
inline constexpr int kResampleOverflow = -1; // the output would exceed its capacity
inline constexpr std::int32_t kResampleBlockFrames = 2048;
// The version of the conversion code. Samples converted earlier are kept on disk (SampleCache.h)
// under a key that holds it: raise it with every change here that can change a converted
// sample, or loads go on being served what the old code made.
inline constexpr int kResampleCodeVersion = 1;

// The soxr quality recipe for a quality of 1 (quick) to 5 (very high, 28-bit); any other value
// selects the recipe of 4 (high, 20-bit), which is what the sample reader uses.
unsigned long resampleRecipe(int quality);

// Output frames soxr is offered per call: floor(outputRate / inputRate * 2048 + 1).
std::int32_t resampleOutputBlockFrames(double inputRate, double outputRate);

// Converts inputFrames frames of channelCount packed 24-bit buffers (inputs[c], at least
// inputFrames * 3 bytes each) from inputRate to outputRate into outputs[c] (room for
// outputCapacity * 3 bytes each). Returns kResampleOk, kResampleFailed or kResampleOverflow.
// delivered receives the frames written on success and after a processing failure (the frames
// converted so far); it is left untouched when the converter cannot be set up (including rates
// that are not positive and finite, or a channel count below 1) and on overflow.
int resampleChannels(const std::uint8_t* const* inputs, std::uint8_t* const* outputs,
                     std::int32_t inputFrames, std::int32_t outputCapacity, std::int32_t& delivered,
                     double inputRate, double outputRate, std::int32_t channelCount, int quality);

} // namespace zo
