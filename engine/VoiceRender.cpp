#include "engine/VoiceRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zo {

namespace {

constexpr float kHalfPi = 1.5707964f;

// How many of the next `count` frames of a release from `envelope` by `step` per frame take the
// same exact amount (decrement) off the envelope; 0 when already the next one does not.
// While the envelope and the exact difference stay in one binade [low, 2 low), with grid ulp,
// envelope - step rounds to envelope - round(step / ulp) * ulp; the differences must stay at
// least one ulp above low so that none of them rounds onto the finer grid below. A step that
// lies exactly halfway between two multiples of ulp rounds by the parity of the envelope and is
// left to the frame-by-frame loop.
int32_t exactRun(float envelope, float step, int32_t count, float& decrement) {
    uint32_t bits = 0;
    std::memcpy(&bits, &envelope, sizeof bits);
    const uint32_t exponent = (bits >> 23) & 0xFF;
    // Positive, finite, and far from the subnormal range, whose grid is different.
    if ((bits >> 31) != 0 || exponent < 27 || exponent == 0xFF || !(step > 0.0f)) return 0;
    const uint32_t lowBits = bits & 0x7F800000u; // the power of two at the bottom of the binade
    float lowFloat = 0.0f;
    std::memcpy(&lowFloat, &lowBits, sizeof lowFloat);
    const double low = lowFloat;
    const double ulp = low / 8388608.0;
    const double units = static_cast<double>(step) / ulp; // exact: ulp is a power of two
    if (units - std::floor(units) == 0.5) return 0;
    const double d = std::floor(units + 0.5) * ulp;
    const double e = envelope;
    const double floor = low + ulp;
    if (!(e - d >= floor)) return 0;
    decrement = static_cast<float>(d); // exact: fewer than 24 significant bits
    if (d == 0.0) return count;        // the step rounds away: the envelope holds
    // The largest run, from an estimate that the division may have put one off.
    int64_t run = static_cast<int64_t>(std::min((e - floor) / d, static_cast<double>(count)));
    while (run > 1 && e - static_cast<double>(run) * d < floor)
        --run;
    while (run < count && e - static_cast<double>(run + 1) * d >= floor)
        ++run;
    return static_cast<int32_t>(run);
}

// Frame by frame, as the envelope is defined: for the frames where a release changes binade or
// reaches zero, and for envelopes that are zero or not finite. Returns false when the voice
// ended (its envelope was zero at the start of a frame).
bool renderStepwise(Voice& voice, const VoiceFrames& v) {
    float envelope = voice.envelope;
    const float step = voice.releaseStep;
    bool playing = true;
    for (int32_t i = 0; i < v.count; ++i) {
        if (envelope <= 0.0f) {
            envelope = 0.0f;
            voice.remaining = 0;
            playing = false;
            break;
        }
        if (step > envelope)
            envelope = 0.0f;
        else
            envelope -= step;
        addPanned(v, i, sampleValue(v.samples + static_cast<std::size_t>(i) * 3, v, envelope));
    }
    voice.envelope = envelope;
    return playing;
}

// Returned by the renderings below while the voice goes on.
constexpr int32_t kGoesOn = -1;

// A released voice: runs of frames with one exact envelope step go to the kernel, the frames
// between runs one at a time. Returns the frame (of these) at which the voice ended, or kGoesOn.
int32_t renderRelease(Voice& voice, VoiceFrames v, MixKernel kernel) {
    const int32_t count = v.count;
    while (v.count > 0) {
        float decrement = 0.0f;
        int32_t done = exactRun(voice.envelope, voice.releaseStep, v.count, decrement);
        if (done > 0) {
            VoiceFrames run = v;
            run.count = done;
            run.envelope = voice.envelope;
            run.decrement = decrement;
            kernel(run);
            voice.envelope -= static_cast<float>(done) * decrement; // exact, as in the run
        } else {
            VoiceFrames frame = v;
            frame.count = done = 1;
            if (!renderStepwise(voice, frame)) return count - v.count;
        }
        v.samples += static_cast<std::size_t>(done) * 3;
        v.left += done;
        v.right += done;
        v.count -= done;
    }
    return kGoesOn;
}

// Frames of one envelope state: held (one constant envelope for the kernel) or released.
// Returns the frame (of these) at which the voice ended, or kGoesOn.
int32_t renderFrames(Voice& voice, const VoiceFrames& v, MixKernel kernel) {
    if (voice.releaseStep == 0.0f && voice.envelope > 0.0f) {
        VoiceFrames held = v;
        held.envelope = voice.envelope; // envelope - 0 at every frame
        kernel(held);
        return kGoesOn;
    }
    return renderRelease(voice, v, kernel);
}

} // namespace

PanLaw::Factors PanLaw::factors(float pan) {
    uint32_t key = 0;
    std::memcpy(&key, &pan, sizeof key);
    for (int i = 0; i < used; ++i)
        if (slots[i].key == key) return slots[i].value;
    Slot& slot = slots[used < kSlots ? used++ : next];
    if (used == kSlots) next = (next + 1) % kSlots;
    slot.key = key;
    slot.value.left = std::sin(static_cast<double>((1.0f - pan) * kHalfPi));
    slot.value.right = std::sin(static_cast<double>(pan * kHalfPi));
    return slot.value;
}

void retuneVoice(Voice& voice, double ratio) {
    ratio = std::clamp(ratio, Interpolator::kMinRatio, Interpolator::kMaxRatio);
    if (voice.tuned != 0 && ratio == voice.ratio) return;
    const int32_t played = voice.length - voice.remaining;
    // An untuned voice's origin 0 at frame 0 and ratio 1 give its source position `played`.
    const double source =
        Interpolator::sourcePosition(voice.sourceOrigin, voice.sourceFrom, voice.ratio, played);
    voice.ratio = ratio;
    voice.sourceOrigin = source;
    voice.sourceFrom = played;
    voice.tuned = 1;
    if (voice.remaining == 0) return; // ended: stays so
    voice.remaining = Interpolator::framesLeft(source, ratio, voice.sourceFrames);
    voice.length = played + voice.remaining;
}

SampleSpan upcomingSamples(const Voice& voice, int32_t frames) {
    SampleSpan span;
    if (voice.data == nullptr || voice.delay >= frames) return span;
    const int32_t count = std::min(voice.remaining, frames - voice.delay);
    if (count <= 0) return span;
    if (voice.tuned != 0) {
        // The source frames the interpolator's kernel reads for the block's frames.
        const int32_t played = voice.length - voice.remaining;
        const double from =
            Interpolator::sourcePosition(voice.sourceOrigin, voice.sourceFrom, voice.ratio, played);
        const double to = Interpolator::sourcePosition(voice.sourceOrigin, voice.sourceFrom,
                                                       voice.ratio, played + count - 1);
        const int64_t reach = Interpolator::reach(voice.ratio);
        const int64_t frames64 = voice.sourceFrames;
        const int64_t first =
            std::clamp<int64_t>(static_cast<int64_t>(std::floor(from)) - reach + 1, 0, frames64);
        const int64_t end =
            std::clamp<int64_t>(static_cast<int64_t>(std::floor(to)) + reach + 1, first, frames64);
        span.first = voice.data + static_cast<std::size_t>(first) * 3;
        span.bytes = static_cast<int32_t>((end - first) * 3);
        return span;
    }
    span.first = voice.data + static_cast<std::size_t>(voice.length - voice.remaining) * 3;
    span.bytes = count * 3;
    return span;
}

void prefetchSamples(const SampleSpan& span) {
    for (int32_t offset = 0; offset < span.bytes; offset += 64)
        __builtin_prefetch(span.first + offset);
}

void applyGainRamp(float* samples, int32_t frames, float from, float to) {
    const double start = from;
    const double step = (static_cast<double>(to) - start) / frames;
    for (int32_t i = 0; i < frames - 1; ++i)
        samples[i] *= static_cast<float>(start + step * (i + 1));
    if (frames > 0) samples[frames - 1] *= to;
}

namespace {

// The voice's part of one block (or of a stretch of one) in a single release state. Returns the
// last frame of the stretch that the voice takes up (see renderVoice).
int32_t renderStretch(Voice& voice, const VoiceBlock& block, PanLaw& panLaw, MixKernel kernel,
                      const SampleSpan& upcoming) {
    int32_t first = 0;
    int32_t covered = block.frames;
    if (voice.delay > 0) {
        if (voice.delay >= block.frames) {
            voice.delay -= block.frames;
            return -1;
        }
        first = voice.delay;
        covered = block.frames - voice.delay;
        voice.delay = 0;
    }
    voice.position = voice.length - voice.remaining;
    const int32_t count = std::min(voice.remaining, covered);
    voice.remaining -= count;
    if (voice.data == nullptr) {
        voice.remaining = 0;
        return first;
    }
    if (count <= 0) return -1;
    // Where the voice ends when it plays out its frames in this stretch.
    const int32_t last = voice.remaining == 0 ? first + count - 1 : block.frames;

    const PanLaw::Factors pan = panLaw.factors(voice.pan);
    VoiceFrames v;
    if (voice.tuned == 0) {
        v.samples = voice.data + static_cast<std::size_t>(voice.position) * 3;
    } else if (block.interpolator != nullptr) {
        // The stretch's frames at the voice's pitch, packed as samples are: from here on the
        // voice renders as an untuned one would render them.
        v.samples =
            block.interpolator->render(voice.data, voice.sourceFrames, voice.sourceOrigin,
                                       voice.sourceFrom, voice.ratio, voice.position, count);
    } else {
        return last; // nothing to play a tuned voice with: it passes in silence
    }
    v.left = block.left + first;
    v.right = block.right + first;
    v.count = count;
    // float(gain) * 1.0f is float(gain): a stroke at unity level renders as before it had one.
    v.gain = static_cast<float>(voice.gain) * voice.level;
    v.gainScale = block.gainScale;
    v.volume = block.volume;
    v.panLeft = pan.left;
    v.panRight = pan.right;
    v.prefetch = upcoming.first;
    v.prefetchBytes = upcoming.bytes;

    // The release state holds for the whole stretch, so a released voice takes no decay step
    // and renders in one piece; a held room voice renders in pieces between its decay steps.
    const bool decays = block.noteReleaseStep > voice.releaseStep && voice.reverbChannel;
    if (!decays) {
        const int32_t ended = renderFrames(voice, v, kernel);
        return ended == kGoesOn ? last : first + ended;
    }
    // Frame i of the stretch is the voice's frame position + i. It is a decay step when the
    // engine's decay clock, which stood at the voice's decayPhase at its first frame, is a
    // multiple of kDecayPeriod there; and so is the voice's first frame.
    const int32_t phase = (voice.decayPhase + voice.position % kDecayPeriod) % kDecayPeriod;
    auto nextStep = [&](int32_t i) { return i + kDecayPeriod - (phase + i) % kDecayPeriod; };
    int32_t step = voice.position == 0 || phase == 0 ? 0 : kDecayPeriod - phase;
    for (int32_t done = 0; done < count;) {
        if (done == step) {
            voice.envelope *= block.decay;
            step = nextStep(done);
        }
        const int32_t end = std::min(count, step);
        VoiceFrames part = v;
        part.samples += static_cast<std::size_t>(done) * 3;
        part.left += done;
        part.right += done;
        part.count = end - done;
        // The other voice's samples keep arriving over the pieces.
        const int32_t fetched = std::min(v.prefetchBytes, done * 3);
        part.prefetch = v.prefetch != nullptr ? v.prefetch + fetched : nullptr;
        part.prefetchBytes = v.prefetchBytes - fetched;
        const int32_t ended = renderFrames(voice, part, kernel);
        if (ended != kGoesOn) return first + done + ended;
        done = end;
    }
    return last;
}

} // namespace

int32_t renderVoice(Voice& voice, const VoiceBlock& block, PanLaw& panLaw, MixKernel kernel,
                    const SampleSpan& upcoming) {
    if (voice.nextReleaseStep == 0.0f || voice.releaseAt >= block.frames) {
        if (voice.nextReleaseStep != 0.0f) voice.releaseAt -= block.frames;
        return renderStretch(voice, block, panLaw, kernel, upcoming);
    }
    // The release begins inside this block: the frames before it as before, then released.
    const int32_t at = std::max(voice.releaseAt, 0);
    VoiceBlock stretch = block;
    stretch.frames = at;
    const int32_t before = at > 0 ? renderStretch(voice, stretch, panLaw, kernel, upcoming) : -1;
    voice.releaseStep = std::max(voice.releaseStep, voice.nextReleaseStep);
    voice.nextReleaseStep = 0.0f;
    voice.releaseAt = 0;
    if (voice.remaining == 0) return before;
    stretch.left = block.left + at;
    stretch.right = block.right + at;
    stretch.frames = block.frames - at;
    const int32_t after = renderStretch(voice, stretch, panLaw, kernel, upcoming);
    return after >= 0 ? at + after : before;
}

} // namespace zo
