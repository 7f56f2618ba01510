// After warm-up the audio thread must not allocate: the demo pattern plays
// with host notes on every key while every allocation made by this thread
// during process is counted.

#include "EngineFixture.h"

#include "common/AllocationWatch.h"

#include <gtest/gtest.h>

using namespace zo;
using namespace zo::test;

TEST(Realtime, ProcessDoesNotAllocateInSteadyState) {
    PluginProcess engine(TOMBELO_DEMO_DATA_DIR);
    Host host(engine, 48000.0f);
    host.tempo = 100.0;
    host.loadKit(512);
    engine.setParameter(audio::kStartStop, 1.0f);
    engine.setParameter(audio::kReverb, 0.6f); // room channels sound too

    const uint8_t keys[] = {36, 37, 38, 40, 41, 42, 44, 46};
    auto notesOf = [&](int block) {
        std::vector<MidiEvent> notes;
        for (int i = 0; i < 3; ++i)
            notes.push_back(midi(0x99, keys[(block + i * 3) % 8],
                                 static_cast<uint8_t>(1 + (block * 37 + i * 11) % 127), i * 150));
        return notes;
    };
    // Warm-up: every key and layer once, and one pass through several patterns.
    for (int block = 0; block < 800; ++block) {
        if (block % 200 == 0) engine.rowSelector().select(block / 200);
        host.block(512, notesOf(block));
    }
    engine.rowSelector().select(0);

    std::size_t peakVoices = 0;
    std::vector<std::vector<MidiEvent>> prepared;
    for (int block = 0; block < 2000; ++block)
        prepared.push_back(notesOf(block));
    std::size_t allocations = 0;
    for (int block = 0; block < 2000; ++block) {
        test::startWatching();
        host.block(512, prepared[static_cast<std::size_t>(block)]);
        allocations += test::stopWatching().count;
        peakVoices = std::max(peakVoices, engine.voiceCount());
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(peakVoices, 8u); // the blocks really played
}

namespace {

// Counts the events the selected pattern hands to the engine.
class CountingEngine : public PluginProcess {
public:
    using PluginProcess::PluginProcess;
    void midiEvent(const MidiEvent& event) override {
        ++events;
        PluginProcess::midiEvent(event);
    }
    std::size_t events = 0;
};

} // namespace

// At 400 BPM and 8000 Hz a demo pattern's loop is shorter than a block of 8192 frames: every
// pass plays, as many events as in 512-frame blocks, and the audio thread allocates nothing, also
// with the first rhythm's longest pattern, whose events fill the list reserved for one block.
TEST(Realtime, LoopShorterThanTheBlockPlaysEveryPassWithoutAllocating) {
    constexpr int32_t kTotal = 40 * 8192;
    std::size_t counted[2] = {};
    const int32_t blocks[2] = {512, 8192};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(blocks[i]);
        CountingEngine engine(TOMBELO_DEMO_DATA_DIR);
        // The first rhythm's one-bar pattern with the most events: a block that ends a pass
        // and holds the whole next one collects more than the longest pattern has.
        const MidiFileData& rhythm = engine.getRhythms().at(0);
        const uint32_t bar = rhythm.division * 4u * rhythm.numerator / rhythm.denominator;
        std::size_t chosen = 0;
        for (std::size_t t = 1; t < rhythm.tracks.size(); ++t) {
            const auto& track = rhythm.tracks[t];
            if (!track.empty() && static_cast<uint32_t>(track.back().tick) <= bar &&
                (chosen == 0 || track.size() > rhythm.tracks[chosen].size()))
                chosen = t;
        }
        ASSERT_NE(chosen, 0u);
        engine.rowSelector().select(static_cast<int32_t>(chosen) - 1);
        Host host(engine, 8000.0f);
        host.tempo = 400.0;
        host.loadKit(blocks[i]); // also sizes the mix buffers for the block
        engine.events = 0;
        // From the first block on: a list that grew once would not grow again.
        engine.setParameter(audio::kStartStop, 1.0f);
        std::size_t allocations = 0;
        for (int32_t done = 0; done < kTotal; done += blocks[i]) {
            test::startWatching();
            host.block(blocks[i]);
            allocations += test::stopWatching().count;
        }
        EXPECT_EQ(allocations, 0u);
        counted[i] = engine.events;
    }
    EXPECT_GT(counted[0], 100u);
    EXPECT_EQ(counted[1], counted[0]);
}
