// The host's block size against the sound: the room channels die away at the same speed in any
// block size, and a changed "Master Volume", "Make Up" or "Limiter" moves across a block instead
// of stepping at its start.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace zo;
using namespace zo::test;

namespace {

struct Note {
    int32_t frame; // from the first played block on
    uint8_t key;
};

struct Output {
    std::vector<float> left, right;
};

class ControlTiming : public ::testing::Test {
protected:
    ControlTiming() {
        // Key 36: a dry channel on the right and a room channel on the left, so each side holds
        // one of them alone. Key 38: a quieter room channel. Key 40: a long dry channel, key 42 a
        // short one, both on the right.
        writeTestLibrary(dir, {{36,
                                {{"dum.wav", 1.0f, 0, kTestSampleValue, 30000},
                                 {"room.wav", 0.0f, 1, kTestSampleValue, 30000}}},
                               {38, {{"tek-room.wav", 0.0f, 1, kTestSampleValue / 2, 20000}}},
                               {40, {{"long.wav", 1.0f, 0, kTestSampleValue, 30000}}},
                               {42, {{"short.wav", 1.0f, 0, kTestSampleValue, 300}}}});
    }

    std::unique_ptr<PluginProcess> openEngine() {
        auto engine = std::make_unique<PluginProcess>(dir.str());
        Host host(*engine);
        host.loadKit();
        engine->setParameter(audio::kLimiterOnOff, 0.0f); // outputs are the plain mix
        return engine;
    }

    // Plays `total` frames in blocks of the given sizes (the last one repeats), each note in the
    // block that holds its frame.
    static Output play(PluginProcess& engine, const std::vector<int32_t>& sizes, int32_t total,
                       const std::vector<Note>& notes) {
        Host host(engine);
        Output out;
        std::size_t next = 0;
        for (int32_t done = 0; done < total;) {
            const int32_t frames =
                std::min(sizes[std::min(next++, sizes.size() - 1)], total - done);
            std::vector<MidiEvent> midiEvents;
            for (const Note& n : notes)
                if (n.frame >= done && n.frame < done + frames)
                    midiEvents.push_back(midiMessage(0x90, n.key, 127, n.frame - done));
            host.block(frames, midiEvents);
            out.left.insert(out.left.end(), host.left.begin(), host.left.end());
            out.right.insert(out.right.end(), host.right.begin(), host.right.end());
            done += frames;
        }
        return out;
    }

    // One frame of a full-velocity voice, as the engine scales it.
    static float level(int32_t value, float volume, float envelope = 1.0f) {
        return static_cast<float>(value) / 8388607.0f * 127.0f * static_cast<float>(1.0 / 127.0) *
               volume * envelope;
    }

    // What a voice panned fully to one side adds to a silent mix.
    static float fullSide(float s) {
        return static_cast<float>(0.0 + std::sin(static_cast<double>(1.0f * 1.5707964f)) * s);
    }

    // The largest difference between neighbouring frames in [first, last].
    static float largestStep(const std::vector<float>& x, std::size_t first, std::size_t last) {
        float largest = 0.0f;
        for (std::size_t i = first + 1; i <= last; ++i)
            largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
        return largest;
    }

    TempDir dir;
};

} // namespace

// Two room channels, one starting inside the first block and one while the first still rings:
// every block size, regular or not, gives the samples of 512-frame blocks, and those step the
// room down by the "Reverb" factor when it starts and then every 512 frames of its playing.
TEST_F(ControlTiming, RoomDecayIsTheSameInEveryBlockSize) {
    constexpr int32_t kTotal = 40000;
    const std::vector<Note> notes{{300, 36}, {7777, 38}};
    const std::vector<std::vector<int32_t>> blockSizes{
        {512}, {2048}, {301, 32}, {400, 100}, {1000, 7, 300, 45, 513, 64, 1}, {333, 1}};

    Output reference;
    for (const auto& sizes : blockSizes) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        auto engine = openEngine();
        engine->setParameter(audio::kReverb, 0.5f);
        const Output out = play(*engine, sizes, kTotal, notes);
        if (reference.left.empty()) {
            reference = out;
            continue;
        }
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            ASSERT_EQ(out.left[i], reference.left[i]) << "left frame " << i;
            ASSERT_EQ(out.right[i], reference.right[i]) << "right frame " << i;
        }
    }

    const float factor = ReverbCurve().lookup(0.5f);
    float envelope = factor; // the step at the voice's start, frame 300
    for (int32_t i = 300; i < 7777; ++i) {
        if (i > 300 && (i - 300) % 512 == 0) envelope *= factor;
        ASSERT_EQ(reference.left[static_cast<std::size_t>(i)],
                  fullSide(level(kTestSampleValue, 0.75f, envelope)))
            << "frame " << i;
        ASSERT_EQ(reference.right[static_cast<std::size_t>(i)],
                  fullSide(level(kTestSampleValue, 0.75f)));
    }
    EXPECT_LT(envelope, 0.92f); // the room really died away meanwhile
}

// "Master Volume" from 0.75 to 0.25 between two blocks of 256 frames: the step is spread over the
// second block, which ends on the new level; the block after it is exactly the new level. A change
// made while nothing sounds takes effect from the next note's first frame.
TEST_F(ControlTiming, MasterVolumeMovesAcrossTheBlock) {
    auto engine = openEngine();
    Host host(*engine);
    std::vector<float> right;
    auto block = [&](const std::vector<MidiEvent>& midiEvents = {}) {
        host.block(256, midiEvents);
        right.insert(right.end(), host.right.begin(), host.right.end());
    };
    block({midiMessage(0x90, 40, 127)});
    engine->setParameter(audio::kMasterVolume, 0.25f);
    block();
    block();

    const float before = fullSide(level(kTestSampleValue, 0.75f));
    const float after = fullSide(level(kTestSampleValue, 0.25f));
    EXPECT_EQ(right[255], before);
    EXPECT_LE(largestStep(right, 255, 511), (before - after) / 256.0f * 1.001f);
    EXPECT_NEAR(right[511], after, after * 1e-6f);
    for (std::size_t i = 512; i < 768; ++i)
        ASSERT_EQ(right[i], after) << "frame " << i;

    engine->noteOff(PluginProcess::kRemoveVoices, 40);
    block(); // silence
    engine->setParameter(audio::kMasterVolume, 0.5f);
    block({midiMessage(0x90, 42, 127)});
    for (std::size_t i = right.size() - 256; i < right.size(); ++i)
        ASSERT_EQ(right[i], fullSide(level(kTestSampleValue, 0.5f))) << "frame " << i;
}

// With the limiter on a steady note: "Make Up" from 0 % to 100 % (gain 1 to 10) and then
// "Limiter" from 0 % to 100 % (sensitivity 0.1 to 10) move the output in small steps over one
// block, where they used to jump at its first frames.
TEST_F(ControlTiming, LimiterAndMakeUpMoveAcrossTheBlock) {
    auto engine = openEngine();
    engine->setParameter(audio::kLimiterOnOff, 1.0f);
    engine->setParameter(audio::kLimiter, 0.0f);
    engine->setParameter(audio::kMakeUp, 0.0f);
    Host host(*engine);
    std::vector<float> right;
    auto block = [&](const std::vector<MidiEvent>& midiEvents = {}) {
        host.block(256, midiEvents);
        right.insert(right.end(), host.right.begin(), host.right.end());
    };
    block({midiMessage(0x90, 40, 127)});
    for (int i = 0; i < 10; ++i) // the gain settles on its target within a few frames
        block();
    const float x = fullSide(level(kTestSampleValue, 0.75f)); // the voice, alone on the right
    const float settled = right.back();
    EXPECT_NEAR(settled, x / (x * 0.1f + 1.0f), 1e-6f);

    // Make-up: the output goes from `settled` to ten times it, a ninth of that range each step
    // of 256 at most.
    std::size_t start = right.size() - 1;
    engine->setParameter(audio::kMakeUp, 1.0f);
    block();
    block();
    EXPECT_LE(largestStep(right, start, right.size() - 1), 9.0f * settled / 256.0f * 1.01f);
    EXPECT_NEAR(right.back(), 10.0f * settled, 1e-5f);

    // Sensitivity: the target gain 1 / (x T + 1) changes by at most x per unit of T, and the gain
    // follows it closely; the output is ten times x times that gain.
    start = right.size() - 1;
    engine->setParameter(audio::kLimiter, 1.0f);
    block();
    for (int i = 0; i < 4; ++i)
        block();
    EXPECT_LE(largestStep(right, start, right.size() - 1), 10.0f * x * x * 9.9f / 256.0f * 2.0f);
    EXPECT_NEAR(right.back(), 10.0f * x / (x * 10.0f + 1.0f), 1e-5f);
}
