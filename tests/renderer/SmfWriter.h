#pragma once

// Builds the bytes of small Standard MIDI Files for tests: tracks of events at absolute ticks.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zo::test {

struct SmfEvent {
    int32_t tick = 0;
    std::vector<uint8_t> bytes; // status and data, or 0xFF type length data for meta events
};

inline SmfEvent noteOn(int32_t tick, int note, int velocity) {
    return {tick, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}};
}

inline SmfEvent tempoEvent(int32_t tick, double bpm) {
    const auto micros = static_cast<uint32_t>(60000000.0 / bpm + 0.5);
    return {tick,
            {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
             static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros)}};
}

inline SmfEvent trackName(const std::string& name) {
    // Sized first and then filled: GCC 12 warns falsely about an insert after the three bytes.
    SmfEvent e{0, {0xFF, 0x03, static_cast<uint8_t>(name.size())}};
    e.bytes.resize(3 + name.size());
    std::copy(name.begin(), name.end(), e.bytes.begin() + 3);
    return e;
}

inline SmfEvent timeSignature(int numerator, int denominatorPower) {
    return {0,
            {0xFF, 0x58, 0x04, static_cast<uint8_t>(numerator),
             static_cast<uint8_t>(denominatorPower), 24, 8}};
}

// A whole file; every track gets its End of Track after its last event.
inline std::string smfBytes(const std::vector<std::vector<SmfEvent>>& tracks, int division) {
    auto be = [](std::string& out, uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    std::string file = "MThd";
    be(file, 6, 4);
    be(file, tracks.size() > 1 ? 1 : 0, 2);
    be(file, static_cast<uint32_t>(tracks.size()), 2);
    be(file, static_cast<uint32_t>(division), 2);
    for (auto events : tracks) {
        std::stable_sort(events.begin(), events.end(),
                         [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
        events.push_back({events.empty() ? 0 : events.back().tick, {0xFF, 0x2F, 0x00}});
        std::string body;
        int32_t now = 0;
        for (const SmfEvent& e : events) {
            uint32_t delta = static_cast<uint32_t>(e.tick - now);
            now = e.tick;
            std::string varLen(1, static_cast<char>(delta & 0x7F));
            while ((delta >>= 7) != 0)
                varLen.insert(varLen.begin(), static_cast<char>((delta & 0x7F) | 0x80));
            body += varLen;
            body.append(e.bytes.begin(), e.bytes.end());
        }
        file += "MTrk";
        be(file, static_cast<uint32_t>(body.size()), 4);
        file += body;
    }
    return file;
}

} // namespace zo::test
