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

constexpr int32_t kValue = 4194304; // every frame of the constant test samples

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
        writeTestLibrary(
            dir, {{36, {{"dum.wav", 1.0f, 0, kValue, 30000}, {"room.wav", 0.0f, 1, kValue, 30000}}},
                  {38, {{"tek-room.wav", 0.0f, 1, kValue / 2, 20000}}},
                  {40, {{"long.wav", 1.0f, 0, kValue, 30000}}},
                  {42, {{"short.wav", 1.0f, 0, kValue, 300}}}});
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
                    midiEvents.push_back(midi(0x90, n.key, 127, n.frame - done));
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
// room down by the "Reverb" factor when it starts and then at every 512th frame.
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
        if (i % 512 == 0) envelope *= factor;
        ASSERT_EQ(reference.left[static_cast<std::size_t>(i)],
                  fullSide(level(kValue, 0.75f, envelope)))
            << "frame " << i;
        ASSERT_EQ(reference.right[static_cast<std::size_t>(i)], fullSide(level(kValue, 0.75f)));
    }
    EXPECT_LT(envelope, 0.92f); // the room really died away meanwhile
}
