// Kit switches requested at random from another thread while the audio thread renders blocks
// with host notes on the very keys being swapped. Among the requests: a kit name that does not
// exist and a kit with a missing and a corrupt file. Afterwards the loader's bookkeeping must be
// exact, every failed request reported at most once, and the final kit must play. Reading a
// released buffer shows up under AddressSanitizer; a deadlock as the bound running out.

#include "stress/StressSupport.h"

#include <atomic>
#include <random>

using namespace zo;
using namespace zo::test;

namespace {

const std::vector<SampleFile> kFiles = {
    {"a.wav", 1200, 1000000},   {"b.wav", 900, -1500000}, {"c.wav", 3000, 700000},
    {"d.wav", 500, 2500000},    {"e.wav", 48000, 900000}, // long: the loader reads it a while
    {"room.wav", 2000, 300000},
};

const std::vector<KitSpec> kKits = {
    {"kit-tombelo",
     {{36, {"a.wav", "room.wav"}}, {37, {"b.wav"}}, {38, {"c.wav", "room.wav"}}, {40, {"d.wav"}}}},
    // the same files on other keys, and one key shared with the default kit
    {"swapped", {{36, {"b.wav"}}, {37, {"a.wav", "room.wav"}}, {38, {"c.wav"}}, {41, {"e.wav"}}}},
    {"sparse", {{40, {"e.wav", "room.wav"}}, {44, {"a.wav"}}}},
    // a missing file on 37 and a corrupt one on 39; 36 and 41 are fine
    {"broken",
     {{36, {"a.wav"}}, {37, {"missing.wav"}}, {39, {"corrupt.wav"}}, {41, {"d.wav", "room.wav"}}}},
};

const std::vector<std::string> kRequests = {"kit-tombelo", "swapped", "sparse", "broken",
                                            "no-such-kit"};

constexpr int kRequestCount = 600;

} // namespace

TEST(KitSwitchStorm, BookkeepingStaysExactAndTheFinalKitPlays) {
    TempDir dir;
    writeKitLibrary(dir, kFiles, kKits);
    dir.write("samples-db/t/corrupt.wav", std::string("RIFF\x10\0\0\0WAVEjunk", 16));
    MessageRecorder messages;
    ::testing::internal::CaptureStdout(); // the loader's failure lines

    finishesWithin(std::chrono::seconds(300), "the kit-switch storm", [&] {
        PluginProcess engine(dir.str());
        BlockDriver host(engine);
        std::atomic<bool> requesting{true};
        int failingRequests = 0;

        std::thread requester([&] {
            std::mt19937 rng(20240611);
            for (int i = 0; i < kRequestCount; ++i) {
                const std::string& name = kRequests[rng() % kRequests.size()];
                if (name == "broken" || name == "no-such-kit") ++failingRequests;
                engine.getDataLoad().requestKit(name);
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
            }
            requesting = false;
        });

        std::mt19937 rng(7);
        bool finite = true;
        while (requesting) {
            std::vector<MidiEvent> midi;
            const int32_t frames = 1 + static_cast<int32_t>(rng() % 512);
            for (int note = 35; note <= 45; ++note) {
                if (rng() % 3 != 0) continue;
                const auto offset = static_cast<int32_t>(rng() % static_cast<uint32_t>(frames));
                if (rng() % 4 == 0)
                    midi.push_back(midiMessage(0x80, static_cast<uint8_t>(note), 0, offset));
                else
                    midi.push_back(midiMessage(0x90, static_cast<uint8_t>(note),
                                               static_cast<uint8_t>(1 + rng() % 127), offset));
            }
            if (rng() % 50 == 0) midi.push_back(midiMessage(0xB0, 64, rng() % 2 ? 127 : 0));
            finite = host.render(frames, midi) && finite;
            // Now and then the host skips rendering a while, and a switch waits for it.
            if (rng() % 200 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        requester.join();
        EXPECT_TRUE(finite);

        engine.getDataLoad().requestKit("swapped");
        ASSERT_TRUE(host.untilKitLoaded());
        expectLoaderConsistent(engine.getDataLoad(), "swapped");

        // Every failing request is reported at most once, nothing else is reported.
        const auto shown = messages.take();
        EXPECT_FALSE(shown.empty());
        EXPECT_LE(static_cast<int>(shown.size()), failingRequests);
        for (const auto& text : shown)
            EXPECT_EQ(text, kUnableToFindSamples);

        // What is left plays: every key of the final kit sounds, an unmapped key does not.
        for (int note = 0; note < 128; ++note)
            engine.noteOff(PluginProcess::kRemoveVoices, note);
        for (const int note : {36, 37, 38, 41, 39}) {
            host.render(256, {midiMessage(0x90, static_cast<uint8_t>(note), 100)});
            const bool sounds = host.peak() > 0.0f;
            EXPECT_EQ(sounds, note != 39) << note;
            engine.noteOff(PluginProcess::kRemoveVoices, note);
        }
    });
    ::testing::internal::GetCapturedStdout();
}
