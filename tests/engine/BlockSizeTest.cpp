// The host's block size against the sound: with no control changing, a song renders bit for bit
// the same in blocks of any size, on the host's transport and on the instrument's own. The song
// has what depends on frames inside a block: notes on every key of a small kit, repeated notes,
// the open tek choked by both closed strokes, notes held and released by the sustain pedal,
// Program Changes between and on bar lines, the rhythm's own notes, and a tempo change.

#include "EngineFixture.h"
#include "renderer/SmfWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace zo;
using namespace zo::test;

namespace {

constexpr float kRate = 48000.0f;
// 120 BPM until the change, then 100 BPM: a quarter note is 24000 frames, then 28800.
constexpr int64_t kTempoChange = 192000; // the start of bar 3
constexpr double kTempoBefore = 120.0;
constexpr double kTempoAfter = 100.0;
constexpr int64_t kTotal = kTempoChange + 3 * 115200;

// The host's musical position at a frame, from its tempo map.
double quartersAt(int64_t frame) {
    if (frame < kTempoChange) return static_cast<double>(frame) / 24000.0;
    return 8.0 + static_cast<double>(frame - kTempoChange) / 28800.0;
}

struct Event {
    int64_t frame;
    MidiEvent message;
};

// The host's part of the song.
std::vector<Event> hostSong() {
    std::vector<Event> song;
    auto add = [&](int64_t frame, uint8_t status, uint8_t a, uint8_t b) {
        song.push_back({frame, midiMessage(status, a, b)});
    };
    // Every key, on both velocity layers.
    int64_t at = 1000;
    for (const uint8_t key : {36, 38, 40, 42, 44, 46})
        for (const uint8_t velocity : {60, 127}) {
            add(at, 0x90, key, velocity);
            at += 3001;
        }
    // Repeated notes, one of them close behind the first.
    add(40000, 0x90, 38, 100);
    add(40050, 0x90, 38, 110);
    add(47123, 0x90, 38, 90);
    // The open tek choked by a closed tek, then by a closed ka.
    add(60000, 0x90, 46, 120);
    add(64777, 0x99, 42, 100);
    add(70000, 0x90, 46, 120);
    add(75313, 0x90, 44, 100);
    // A Program Change 100 frames after a bar line.
    add(96100, 0xC0, 1, 0);
    // The sustain pedal holds repeated and choked notes; its release lets them go.
    add(110000, 0xB0, 64, 127);
    add(110500, 0x90, 46, 127);
    add(111000, 0x90, 40, 127);
    add(115555, 0x90, 40, 127);
    add(119999, 0x90, 42, 127);
    add(131313, 0xB0, 64, 0);
    add(140001, 0x90, 40, 80);
    // Between bar lines after the tempo change, and on one.
    add(250000, 0xC0, 2, 0);
    add(260000, 0x90, 36, 127);
    add(261111, 0x90, 36, 127);
    add(kTempoChange + 2 * 115200, 0xC0, 0, 0);
    add(kTempoChange + 2 * 115200, 0x90, 46, 100);
    add(kTempoChange + 2 * 115200 + 7000, 0x90, 42, 100);
    return song;
}

// Rows 0 "A - One", 1 "A - Two" (4/4) and 2 "B - Waltz" (3/4), each one bar of the rhythm's own
// strokes: repeated notes and a choke inside the pattern, some on the host's keys.
void writeStrokeRhythms(const TempDir& dir) {
    dir.write("midi-files/a.mid",
              smfBytes({{timeSignature(4, 2)},
                        {trackName("A - One"), noteOn(0, 36, 120), noteOn(480, 38, 90),
                         noteOn(960, 38, 100), noteOn(1440, 36, 90), noteOn(1700, 38, 70)},
                        {trackName("A - Two"), noteOn(0, 46, 120), noteOn(240, 42, 90),
                         noteOn(720, 46, 100), noteOn(1200, 44, 80), noteOn(1440, 40, 127)}},
                       480));
    dir.write("midi-files/b.mid",
              smfBytes({{timeSignature(3, 2)},
                        {trackName("B - Waltz"), noteOn(0, 40, 120), noteOn(480, 46, 100),
                         noteOn(800, 44, 100), noteOn(960, 40, 90)}},
                       480));
}

constexpr int32_t kValue = 3000000;

// Long samples, so that voices overlap and their releases are heard; a room channel on three
// keys, so that the "Reverb" decay is heard too.
void writeKit(const TempDir& dir) {
    writeTestLibrary(
        dir,
        {{36, {{"dum.wav", 0.3f, 0, kValue, 70000}, {"dum-room.wav", 0.8f, 1, kValue, 90000}}},
         {38, {{"tek.wav", 0.6f, 0, kValue, 50000}, {"tek-room.wav", 0.2f, 1, kValue / 2, 60000}}},
         {40, {{"ka.wav", 0.4f, 0, kValue, 80000}}},
         {42, {{"closed.wav", 0.7f, 0, kValue, 9000}}},
         {44, {{"closed-ka.wav", 0.5f, 0, kValue, 12000}}},
         {46, {{"open.wav", 0.9f, 0, kValue, 90000}, {"open-room.wav", 0.1f, 1, kValue, 90000}}}},
        static_cast<uint32_t>(kRate));
}

struct Render {
    std::vector<float> left, right;
};

// Renders the song in blocks of `frames`, split at the tempo change as a host does, either on the
// host's transport (which tells its musical position) or on the instrument's "Start / Stop" with
// the host stopped.
Render renderSong(const TempDir& dir, int32_t frames, bool hostTransport) {
    PluginProcess engine(dir.str());
    Host host(engine, kRate);
    host.loadKit();
    engine.setParameter(audio::kReverb, 0.6f);
    engine.setParameter(audio::kStartStop, 1.0f);
    host.hostPlaying = hostTransport;
    host.hostPosition = 0;
    const std::vector<Event> song = hostSong();

    Render out;
    out.left.reserve(kTotal);
    out.right.reserve(kTotal);
    std::size_t next = 0;
    for (int64_t start = 0; start < kTotal;) {
        int64_t end = std::min<int64_t>(start + frames, kTotal);
        if (start < kTempoChange && end > kTempoChange) end = kTempoChange;
        const auto n = static_cast<int32_t>(end - start);
        std::vector<MidiEvent> midiEvents;
        for (; next < song.size() && song[next].frame < end; ++next) {
            midiEvents.push_back(song[next].message);
            midiEvents.back().offset = static_cast<int32_t>(song[next].frame - start);
        }
        host.tempo = start < kTempoChange ? kTempoBefore : kTempoAfter;
        if (hostTransport) host.ppqPosition = quartersAt(start);
        host.block(n, midiEvents);
        out.left.insert(out.left.end(), host.left.begin(), host.left.end());
        out.right.insert(out.right.end(), host.right.begin(), host.right.end());
        start = end;
    }
    return out;
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Where two renders first differ, and by how much at most; empty when they are the same.
std::string difference(const Render& expected, const Render& actual) {
    int64_t first = -1;
    float largest = 0.0f;
    for (std::size_t i = 0; i < expected.left.size(); ++i) {
        const bool same = sameBits(expected.left[i], actual.left[i]) &&
                          sameBits(expected.right[i], actual.right[i]);
        if (same) continue;
        if (first < 0) first = static_cast<int64_t>(i);
        largest = std::max({largest, std::fabs(expected.left[i] - actual.left[i]),
                            std::fabs(expected.right[i] - actual.right[i])});
    }
    if (first < 0) return std::string();
    return "first differs at frame " + std::to_string(first) + ", largest difference " +
           std::to_string(largest);
}

} // namespace

TEST(BlockSize, SongRendersTheSameInEveryBlockSize) {
    TempDir dir;
    writeKit(dir);
    writeStrokeRhythms(dir);
    for (const bool hostTransport : {true, false}) {
        SCOPED_TRACE(hostTransport ? "host transport" : "own transport");
        const Render reference = renderSong(dir, 1, hostTransport);
        ASSERT_EQ(reference.left.size(), static_cast<std::size_t>(kTotal));
        // The song really sounds, on both sides.
        EXPECT_GT(*std::max_element(reference.left.begin(), reference.left.end()), 0.1f);
        EXPECT_GT(*std::max_element(reference.right.begin(), reference.right.end()), 0.1f);
        for (const int32_t frames : {7, 64, 333, 512, 4096, 8192}) {
            SCOPED_TRACE(std::to_string(frames) + "-frame blocks");
            EXPECT_EQ(difference(reference, renderSong(dir, frames, hostTransport)), "");
        }
    }
}
