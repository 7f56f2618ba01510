#pragma once

// The room microphones: a pair of distant microphones in a small, lively room, synthesised
// from the close signal. Each side hears the drum directly (a little later and darker than
// the close microphone), then a handful of early reflections after a short pre-delay, then a
// diffuse tail of about a second from a feedback delay network: eight delay lines mixed by a
// Hadamard matrix, each line with a one-pole low-pass in its loop so that high frequencies die
// sooner than low ones, as they do on real walls. The two sides use different delay sets,
// reflection patterns and pre-delays, so they are decorrelated like two real microphones.

#include "Dsp.h"

#include <cstddef>

namespace zo::demo {

enum class RoomSide { Left, Right };

// The room signal of one side, `frames` samples long, for a close signal that starts at its
// onset. Mostly reverberation; not faded.
Signal renderRoom(const Signal& close, RoomSide side, std::size_t frames);

} // namespace zo::demo
