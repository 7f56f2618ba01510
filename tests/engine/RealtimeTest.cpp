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
