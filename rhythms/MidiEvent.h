#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zo {

// One MIDI message as the engine sees it, whether it comes from a rhythm file, from the host or
// from playback. The record is exactly 32 bytes with explicit filler so that every byte has a
// defined value and a zero-initialised event compares equal byte by byte.
struct MidiEvent {
    std::int32_t size = 32;
    std::int32_t offset = 0; // frame offset within the current audio block
    std::uint32_t reserved1 = 0;
    std::int32_t position = 0;             // samples from the start of the rhythm
    std::array<std::uint8_t, 4> data = {}; // status, first data, second data, fourth byte
    std::array<std::uint8_t, 2> reserved2 = {};
    std::array<std::uint8_t, 2> padding1 = {}; // keeps tick on its natural 4-byte boundary
    std::int32_t tick = 0;                     // absolute ticks from the start of the track
    std::array<std::uint8_t, 2> reserved3 = {};
    std::array<std::uint8_t, 2> padding2 = {}; // rounds the record up to 32 bytes
};

static_assert(sizeof(MidiEvent) == 32, "MidiEvent must stay a 32-byte record");
static_assert(offsetof(MidiEvent, size) == 0 && offsetof(MidiEvent, offset) == 4 &&
                  offsetof(MidiEvent, reserved1) == 8 && offsetof(MidiEvent, position) == 12 &&
                  offsetof(MidiEvent, data) == 16 && offsetof(MidiEvent, reserved2) == 20 &&
                  offsetof(MidiEvent, tick) == 24 && offsetof(MidiEvent, reserved3) == 28,
              "MidiEvent fields moved");

// A three-byte message at a frame offset of its block.
inline MidiEvent midiMessage(std::uint8_t status, std::uint8_t first, std::uint8_t second,
                             std::int32_t offset = 0) {
    MidiEvent event;
    event.offset = offset;
    event.data = {status, first, second, 0};
    return event;
}

} // namespace zo
