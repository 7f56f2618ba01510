#include "library/Resample.h"

#include "library/Int24.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace zo {

namespace {

struct SoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using Soxr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the packed samples are moved four bytes at a time, least significant first");

// n packed samples to 32-bit values, as readInt24 does one by one. All but the last are read four
// bytes at a time (the fourth byte belongs to the next sample and is masked off), so that nothing
// is read past the n samples.
void unpack(const std::uint8_t* from, std::int32_t* to, std::size_t n) {
    if (n == 0) return;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        std::uint32_t u;
        std::memcpy(&u, from + i * kInt24Bytes, sizeof u);
        to[i] = std::int32_t((u & 0xFFFFFFu) ^ 0x800000u) - 0x800000;
    }
    to[n - 1] = readInt24(from + (n - 1) * kInt24Bytes);
}

// n 32-bit values to packed samples, as writeInt24 does one by one. All but the last are written
// four bytes at a time: the fourth byte is overwritten by the next sample, so nothing is written
// past the n samples.
void pack(const std::int32_t* from, std::uint8_t* to, std::size_t n) {
    if (n == 0) return;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto u = std::uint32_t(from[i]);
        std::memcpy(to + i * kInt24Bytes, &u, sizeof u);
    }
    writeInt24(to + (n - 1) * kInt24Bytes, from[n - 1]);
}

} // namespace

unsigned long resampleRecipe(int quality) {
    switch (quality) {
    case 1:
        return SOXR_QQ;
    case 2:
        return SOXR_LQ;
    case 3:
        return SOXR_MQ;
    case 5:
        return SOXR_VHQ;
    default:
        return SOXR_HQ;
    }
}

std::int32_t resampleOutputBlockFrames(double inputRate, double outputRate) {
    const double b = outputRate / inputRate * kResampleBlockFrames + 1.0;
    if (!(b >= 1.0 && b < double(std::numeric_limits<std::int32_t>::max()))) return 0;
    return std::int32_t(b);
}

int resampleChannels(const std::uint8_t* const* inputs, std::uint8_t* const* outputs,
                     std::int32_t inputFrames, std::int32_t outputCapacity, std::int32_t& delivered,
                     double inputRate, double outputRate, std::int32_t channelCount, int quality) {
    // soxr would accept a zero rate (meaning "ratio set later"), and a ratio too large for an
    // output block cannot be served, so such setups count as a refusal.
    const std::int32_t outBlock = resampleOutputBlockFrames(inputRate, outputRate);
    if (!positiveFinite(inputRate) || !positiveFinite(outputRate) || channelCount < 1 ||
        inputFrames < 0 || outputCapacity < 0 || outBlock < 1)
        return kResampleFailed;

    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_S, SOXR_INT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(resampleRecipe(quality), 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    const Soxr soxr(
        soxr_create(inputRate, outputRate, unsigned(channelCount), &error, &io, &q, &rt));
    if (error || !soxr) return kResampleFailed;

    const auto channels = std::size_t(channelCount);
    std::vector<std::int32_t> inBlocks(channels * kResampleBlockFrames);
    std::vector<std::int32_t> outBlocks(channels * std::size_t(outBlock));
    std::vector<const void*> inPtrs(channels);
    std::vector<void*> outPtrs(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        inPtrs[c] = &inBlocks[c * kResampleBlockFrames];
        outPtrs[c] = &outBlocks[c * std::size_t(outBlock)];
    }

    std::int64_t remaining = inputFrames;
    std::int64_t consumed = 0;
    std::int64_t done = 0;
    int status = kResampleOk;
    // Feed the input, then flush until a flush call delivers nothing: soxr may hold back more
    // than one block's output (its filter delay), so a single flush is not always enough.
    for (;;) {
        const bool flushing = remaining == 0;
        const auto n = std::size_t(std::min<std::int64_t>(remaining, kResampleBlockFrames));
        for (std::size_t c = 0; c < channels; ++c)
            unpack(inputs[c] + consumed * kInt24Bytes, &inBlocks[c * kResampleBlockFrames], n);
        size_t taken = 0;
        size_t made = 0;
        error = soxr_process(soxr.get(), flushing ? nullptr : inPtrs.data(), n, &taken,
                             outPtrs.data(), size_t(outBlock), &made);
        if (done + std::int64_t(made) > outputCapacity) return kResampleOverflow;
        for (std::size_t c = 0; c < channels; ++c)
            pack(&outBlocks[c * std::size_t(outBlock)], outputs[c] + done * kInt24Bytes, made);
        consumed += std::int64_t(taken);
        remaining -= std::int64_t(taken);
        done += std::int64_t(made);
        if (error || (!flushing && taken == 0 && made == 0)) {
            status = kResampleFailed; // failed, or stuck: no progress with input left
            break;
        }
        if (flushing && made == 0) break;
    }
    delivered = std::int32_t(done);
    return status;
}

} // namespace zo
