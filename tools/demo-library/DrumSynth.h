#pragma once

// Modal synthesis of one goblet-drum stroke, as heard by a spaced pair of close microphones.
//
// The head is an ideal circular membrane clamped at the rim: mode (m, n) rings at the n-th zero
// j(m, n) of the Bessel function J_m, relative to the fundamental (0, 1) at 2.405, which gives
// the ratios 1, 1.59, 2.14, 2.30, 2.65, 2.92, 3.16, 3.50, ... A stroke excites mode (m, n) in
// proportion to its shape J_m(j r) at the striking radius r: a stroke at the centre excites only
// the rotationally symmetric modes and so sounds low and round (the Dum); a stroke near the rim
// excites the dense crowd of high modes and hardly the fundamental (the Tek and the Ka). The
// hand's contact area and contact time act as low-passes, spatial and temporal, so a soft stroke
// (longer, gentler contact) is darker as well as quieter. A loud stroke also stretches the head
// for a moment, which lifts the pitch of every mode at the attack (the downward glide).
//
// The goblet's air volume behind the head, opened at the foot, adds a low Helmholtz resonance
// that the symmetric head modes drive; the sharp contact of fingers or nails with the rim and
// the head adds a short band of noise.
//
// The two microphones look at the head from different points, so each hears its own mix of the
// asymmetric modes, and the one nearer the body hears more of the air: the pair is correlated
// in the low end and increasingly independent above.
//
// The modes up to about 1.7 kHz are computed exactly. Above, where a real head has thousands of
// modes within a few hertz of each other, a fixed number of modes per third of an octave is
// drawn at random with the right statistics (mode density, angular orders, shapes) and scaled up
// to carry the energy of the whole band.

#include "Dsp.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zo::demo {

// One of the pair of close microphones: where it looks at the head, and how much it hears of
// the goblet's air, which leaves through the foot and so reaches a microphone beside the body
// more than one above the head.
struct CloseMicrophone {
    double radius; // in head radii
    double angle;  // rad, around the head, from the first microphone
    double body;   // the air resonance's level at this microphone, relative to the stroke's
};

// The drum itself: one tuning shared by every stroke, and the microphones that hear it.
struct Drum {
    double fundamental = 104.0;    // Hz, mode (0, 1)
    double bodyFrequency = 63.0;   // Hz, the goblet's air resonance
    double bodyDecay = 0.09;       // s, its amplitude time constant
    double highCrowdLimit = 10000; // Hz, highest mode synthesised
    // A spaced pair: one over the head towards the player, one lower, nearer the body.
    std::array<CloseMicrophone, 2> microphones{{{0.45, 0.0, 0.7}, {0.62, 2.3, 1.4}}};
};

// How a stroke is played. Times are amplitude time constants (the level falls by 1/e).
struct StrokeSound {
    double strikeRadius = 0.0;   // 0 centre, 1 rim
    double radiusSpread = 0.0;   // take-to-take variation of the striking radius
    double contactPatch = 0.05;  // radius of the hand's contact area, in head radii
    double cutoffSoft = 1000.0;  // Hz, bandwidth of the contact force at the softest stroke
    double cutoffLoud = 4000.0;  // Hz, at the loudest
    double decay = 0.15;         // s, time constant of the fundamental at full strength
    double decayCorner = 600.0;  // Hz; above it the modes die in proportion to frequency
    double handDamping = 0.0;    // 1/s added to every mode when the hand stays on the head
    double glide = 0.0;          // relative pitch lift at the attack, at full strength
    double glideTime = 0.05;     // s
    double body = 0.0;           // air resonance level relative to the fundamental
    double noiseLevel = 0.0;     // attack noise RMS relative to the head's RMS, full strength
    double noiseCentre = 3000.0; // Hz, centre of the noise band at full strength
    double noiseQ = 0.8;
    double noiseDecay = 0.005; // s
};

// How hard a stroke of the given strength (0..1) is played, as the timbre follows it: 0 for
// a quarter of full strength and below, 1 at full strength.
double forceOf(double strength);

// What the pair of close microphones records of one take, in the order of Drum::microphones.
using CloseTake = std::array<Signal, 2>;

// One take. strength is 0..1 (1 = the hardest stroke); the seed decides the take's small
// differences (tuning, striking point, noise). Each signal has `frames` samples at
// kSampleRate, starts at the onset and is high-passed; both are scaled alike so that the RMS
// of their mean over the first 50 ms, which is what the ear takes for a stroke's loudness,
// equals strength: the layers of every stroke are then as far apart in loudness whether the
// stroke is a round Dum or a sharp Tek, whose peak says little about it. They are not faded.
CloseTake synthesizeStroke(const Drum& drum, const StrokeSound& sound, double strength,
                           std::uint64_t seed, std::size_t frames);

} // namespace zo::demo
