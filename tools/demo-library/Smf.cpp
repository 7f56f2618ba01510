/*
 * Serialises Standard MIDI File data. An SmfTrack gathers events stamped with absolute ticks, and
 * chunk sorts a copy of them by tick and writes each one after a delta time from the event before
 * it, closing with End of Track. smfFile then puts the format 1 header in front of the finished
 * chunks. Fixed-size numbers are written big-endian, and every delta and meta length is written as
 * a variable-length quantity.
 */
#include "Smf.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zo::demo {

namespace {

// Most significant byte first: 6 is written as 00 00 00 06, as the chunk length fields need.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

// The two low bytes of v, high byte first; header fields are 16 bits wide.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

} // namespace

std::vector<std::uint8_t> variableLength(std::uint32_t value) {
    // Four bytes of 7 bits is the longest quantity the format allows, so anything from 2^28 up is
    // refused.
    if (value >= (1u << 28)) throw std::out_of_range("variableLength: value above 2^28 - 1");
    // Built from the low end: the last byte keeps its top bit clear, and each higher group is
    // inserted in front with 0x80 set. For example, 200 gives 0x48, then value becomes 1 and 0x81
    // goes in front, giving 81 48; zero gives the single byte 00.
    std::vector<std::uint8_t> bytes{std::uint8_t(value & 0x7F)};
    while (value >>= 7)
        bytes.insert(bytes.begin(), std::uint8_t(0x80 | (value & 0x7F)));
    return bytes;
}

void SmfTrack::meta(std::uint32_t tick, std::uint8_t type, const std::string& data) {
    std::vector<std::uint8_t> bytes{0xFF, type};
    // The meta length is itself a variable-length quantity and comes before the data bytes.
    const auto length = variableLength(std::uint32_t(data.size()));
    bytes.insert(bytes.end(), length.begin(), length.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    events.push_back({tick, std::move(bytes)});
}

void SmfTrack::timeSignature(int numerator, int denominator) {
    // Finds the exponent of the denominator: 8 stops at power 3. A denominator of 6 also stops at
    // 3, but 8 differs from 6, so it throws.
    int power = 0;
    while ((1 << power) < denominator)
        ++power;
    if ((1 << power) != denominator)
        throw std::invalid_argument("timeSignature: denominator is not a power of two");
    // Metronome clicks: a quarter note in simple meters, a dotted quarter in compound ones.
    const int clocks = (denominator == 8 && numerator % 3 == 0) ? 36 : 24 * 4 / denominator;
    // The four data bytes in the format's order: numerator, the denominator as a power of two,
    // MIDI clocks per metronome click, and 8 thirty-second notes per quarter. 6/8 gets 36 clocks,
    // 4/4 gets 24 and 2/2 gets 48.
    meta(0, 0x58, std::string{char(numerator), char(power), char(clocks), char(8)});
}

void SmfTrack::tempo(double beatsPerMinute) {
    // Microseconds per quarter note, rounded: 120 beats per minute gives 500000, stored as three
    // big-endian bytes.
    const auto micros = std::uint32_t(std::lround(60000000.0 / beatsPerMinute));
    meta(0, 0x51, std::string{char(micros >> 16), char(micros >> 8), char(micros)});
}

void SmfTrack::channelMessage(std::uint32_t tick, std::uint8_t status, std::uint8_t first,
                              std::uint8_t second) {
    // Only the data bytes are masked to 7 bits, because a set top bit would read as a status byte;
    // status is stored as given.
    events.push_back({tick, {status, std::uint8_t(first & 0x7F), std::uint8_t(second & 0x7F)}});
}

std::vector<std::uint8_t> SmfTrack::chunk(std::uint32_t endTick) const {
    // Sorting a copy keeps chunk const and repeatable. The stable sort keeps the insertion order
    // of events at equal ticks.
    auto sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    std::vector<std::uint8_t> body;
    std::uint32_t now = 0;
    const auto put = [&](std::uint32_t tick, const std::vector<std::uint8_t>& bytes) {
        // After the sort, ticks never decrease, so each delta from the previous event is never
        // negative.
        const auto delta = variableLength(tick - now);
        body.insert(body.end(), delta.begin(), delta.end());
        body.insert(body.end(), bytes.begin(), bytes.end());
        now = tick;
    };
    for (const auto& event : sorted)
        put(event.tick, event.bytes);
    // End of Track goes at endTick, or at the last event's tick if that is later, so it never
    // comes before an event.
    put(std::max(endTick, now), {0xFF, 0x2F, 0x00});

    std::vector<std::uint8_t> out{'M', 'T', 'r', 'k'};
    // The length counts only the body, not the eight bytes of "MTrk" and the length itself.
    put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> smfFile(std::uint16_t division,
                                  const std::vector<std::vector<std::uint8_t>>& tracks) {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd'};
    // Header data length 6, then format 1, the number of tracks and the division, each 16 bits.
    put32(out, 6);
    put16(out, 1);
    put16(out, std::uint32_t(tracks.size()));
    put16(out, division);
    for (const auto& track : tracks)
        out.insert(out.end(), track.begin(), track.end());
    return out;
}

} // namespace zo::demo
