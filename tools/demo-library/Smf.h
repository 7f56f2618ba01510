#pragma once

// A small Standard MIDI File writer: format 1 files of tracks built from absolute-time events.

#include <cstdint>
#include <string>
#include <vector>

namespace zo::demo {

// The variable-length quantity of the file format: 7 bits per byte, most significant first,
// the top bit set on every byte but the last. value must be below 2^28.
std::vector<std::uint8_t> variableLength(std::uint32_t value);

class SmfTrack {
public:
    // Events are added in any order; at equal ticks they keep the order in which they were
    // added, so a note-off added before a note-on at the same tick is written first.
    void meta(std::uint32_t tick, std::uint8_t type, const std::string& data);
    void trackName(const std::string& name) { meta(0, 0x03, name); }
    void timeSignature(int numerator, int denominator);
    // Quarter-note tempo in beats per minute.
    void tempo(double beatsPerMinute);
    void channelMessage(std::uint32_t tick, std::uint8_t status, std::uint8_t first,
                        std::uint8_t second);

    // The chunk "MTrk" with its events and an End of Track at endTick (or at the last event,
    // whichever is later).
    std::vector<std::uint8_t> chunk(std::uint32_t endTick) const;

private:
    struct Event {
        std::uint32_t tick;
        std::vector<std::uint8_t> bytes; // status and data, without the delta time
    };
    std::vector<Event> events;
};

// A format 1 file: header and tracks.
std::vector<std::uint8_t> smfFile(std::uint16_t division,
                                  const std::vector<std::vector<std::uint8_t>>& tracks);

} // namespace zo::demo
