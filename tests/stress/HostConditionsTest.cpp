// A host that changes everything between blocks: block sizes from 0 to 4096 frames, the sample
// rate, the tempo, and the transport position, which jumps backwards and below zero. Through
// the process shell, as a real host drives the instrument. The output must stay finite, and the
// pattern must stay on the grid: every beat whose song position falls into a block is played
// exactly once, at its frame, and nothing else is played.
//
// The pattern is one bar of four beats (keys 36, 38, 40, 42). Tempos and rates are chosen so that
// a beat is a whole number of samples, which makes every expected position exact.

#include "stress/StressSupport.h"

#include "host/HostValue.h"
#include "host/PatternState.h"
#include "host/PluginInstance.h"
#include "renderer/SmfWriter.h"

#include <future>
#include <random>
#include <set>
#include <utility>

using namespace zo;
using namespace zo::test;

namespace {

// Records what the rhythm plays: the events that reach the engine while it renders.
class PatternRecorder : public PluginProcess {
public:
    using PluginProcess::PluginProcess;

    // A block hands its host events to midiEvent first; the rhythm's come after them.
    void render(const EngineBlock& block) override {
        played.clear();
        hostEventsLeft = block.eventCount;
        rendering = true;
        PluginProcess::render(block);
        rendering = false;
    }
    void midiEvent(const MidiEvent& event) override {
        if (hostEventsLeft > 0)
            --hostEventsLeft;
        else if (rendering)
            played.emplace(event.offset, event.data[1]);
        PluginProcess::midiEvent(event);
    }

    bool rendering = false;
    std::size_t hostEventsLeft = 0;
    std::set<std::pair<int32_t, int>> played; // frame offset, key
};

constexpr int kDivision = 96;
const int kBeatKeys[4] = {36, 38, 40, 42};
// Multiples of 15 that divide 18000: 60 * rate / tempo is then whole at every rate below, and
// every step of the engine's arithmetic on it is exact.
const double kTempos[] = {30, 45, 60, 75, 90, 120, 150, 180, 225, 240, 300, 360, 375};
const double kRates[] = {44100, 48000, 88200, 96000};

// The beats in song positions [p, p + frames) as (frame offset, key).
std::set<std::pair<int32_t, int>> beatsIn(int64_t p, int32_t frames, int64_t beat) {
    std::set<std::pair<int32_t, int>> beats;
    const auto floorDiv = [](int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
    for (int64_t n = floorDiv(p + beat - 1, beat); n * beat < p + frames; ++n)
        beats.emplace(static_cast<int32_t>(n * beat - p),
                      kBeatKeys[static_cast<std::size_t>(((n % 4) + 4) % 4)]);
    return beats;
}

} // namespace

TEST(HostConditions, OutputStaysFiniteAndThePatternOnTheGrid) {
    TempDir data;
    writeKitLibrary(
        data, {{"a.wav", 3000, 4000000}, {"b.wav", 20000, -3000000}, {"c.wav", 500, 8000000}},
        {{"kit-tombelo",
          {{36, {"a.wav"}}, {38, {"b.wav"}}, {40, {"c.wav", "a.wav"}}, {42, {"b.wav"}}}}},
        44100);
    std::vector<SmfEvent> beat;
    for (int k = 0; k < 4; ++k)
        beat.push_back(noteOn(k * kDivision, kBeatKeys[k], 100));
    data.write("midi-files/1-Grid.mid", smfBytes({{trackName("Grid")}, beat}, kDivision));
    MessageRecorder quiet;

    PatternRecorder* engine = nullptr;
    host::PluginInstance instance([&] {
        auto e = std::make_shared<PatternRecorder>(data.str());
        engine = e.get();
        return e;
    });
    instance.setControlValue(7, host::toHostValue(1.0)); // "Start / Stop" active

    std::mt19937 rng(99);
    double rate = 48000;
    double tempo = 120;
    int64_t position = 0;
    std::vector<float> left(4096), right(4096);
    int offGrid = 0;
    int nonFinite = 0;
    for (int block = 0; block < 6000; ++block) {
        if (rng() % 40 == 0) rate = kRates[rng() % std::size(kRates)];
        if (rng() % 25 == 0) tempo = kTempos[rng() % std::size(kTempos)];
        switch (rng() % 60) {
        case 0: // backwards
            position -= rng() % 200000;
            break;
        case 1: // before the start of the song
            position = -static_cast<int64_t>(rng() % 500000);
            break;
        case 2: // far ahead
            position += rng() % 5000000;
            break;
        default:
            break;
        }
        const int32_t frames = rng() % 10 == 0 ? 0 : static_cast<int32_t>(rng() % 4097);
        if (rng() % 3 == 0) {
            const uint8_t note[3] = {0x90, static_cast<uint8_t>(kBeatKeys[rng() % 4]),
                                     static_cast<uint8_t>(1 + rng() % 127)};
            instance.addMidi(static_cast<int32_t>(rng() % 4096), note, 3);
        }
        instance.setSampleRate(rate);
        instance.setTransport(tempo, true, static_cast<int32_t>(position));
        std::fill(left.begin(), left.end(), -7.0f);
        std::fill(right.begin(), right.end(), -7.0f);
        const float* in[2] = {left.data(), right.data()};
        float* out[2] = {left.data(), right.data()};
        instance.render(in, out, frames);

        for (int32_t i = 0; i < frames; ++i)
            nonFinite += !std::isfinite(left[static_cast<std::size_t>(i)]) ||
                         !std::isfinite(right[static_cast<std::size_t>(i)]);
        const auto beatLength = static_cast<int64_t>(60.0 * rate / tempo);
        const auto expected = beatsIn(position, frames, beatLength);
        if (engine->played != expected && ++offGrid <= 5)
            ADD_FAILURE() << "block " << block << " at " << position << ", " << frames
                          << " frames, " << tempo << " BPM, " << rate << " Hz: played "
                          << engine->played.size() << " beats, expected " << expected.size();
        position += frames;
    }
    EXPECT_EQ(offGrid, 0);
    EXPECT_EQ(nonFinite, 0);
}

namespace zo {

struct LockProbe {
    static boost::mutex& of(const RowActive& rowActive) { return rowActive.lock; }
};

} // namespace zo

// A host may automate "Pattern" on its audio thread: while the rhythm list holds RowActive's
// lock, 100 blocks, each after a change of the control, still return, and the row last chosen
// is selected by the first block after the lock is free.
TEST(HostConditions, PatternAutomationNeverWaitsForTheRowLock) {
    TempDir dir;
    std::vector<std::vector<SmfEvent>> tracks{{timeSignature(4, 2)}};
    for (const char* name : {"A", "B", "C", "D"})
        tracks.push_back({trackName(name), noteOn(0, 36, 100), noteOn(480, 38, 100)});
    dir.write("midi-files/1-Rhythm.mid", smfBytes(tracks, 480));
    host::PluginInstance instance(dir.str());
    instance.setSampleRate(48000.0);
    std::vector<float> left(64), right(64);
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {left.data(), right.data()};
    constexpr int kPattern = 8;

    boost::unique_lock<boost::mutex> held(LockProbe::of(instance.engine()->getRowActive()));
    auto audio = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) {
            instance.setControlValue(kPattern, host::PatternHostValue(1 + i % 3));
            instance.render(in, out, 64);
        }
    });
    // The deadline only ends a test whose blocks wait for the lock, instead of hanging it.
    const bool returned = audio.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_EQ(instance.engine()->getActiveRowNumber(), 0)
        << "nothing selected while the lock is held";
    held.unlock();
    audio.get();
    EXPECT_TRUE(returned);
    instance.render(in, out, 64);
    EXPECT_EQ(instance.engine()->getActiveRow().row, 1);
}
