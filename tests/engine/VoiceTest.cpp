#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <set>
#include <thread>

using namespace zo;
using namespace zo::test;

namespace {

class VoiceTest : public ::testing::Test {
protected:
    VoiceTest() {
        writeTestLibrary(dir, {{36, {{"dum.wav", 0.5f, 0}, {"room.wav", 0.0f, 1}}},
                               {38, {{"left.wav", 0.0f, 0}}},
                               {40, {{"right.wav", 1.0f, 0}}},
                               {42, {{"closed.wav", 0.5f, 0}}},
                               {46, {{"open.wav", 0.5f, 0}}},
                               {60, {{"silent.wav", 0.5f, 0}}, 0}});
        engine = std::make_unique<PluginProcess>(dir.str());
        host = std::make_unique<Host>(*engine);
        host->loadKit();
        engine->setParameter(audio::kLimiterOnOff, 0.0f); // outputs are the plain mix
    }

    // One frame of a voice as the engine computes it.
    static float sampleOf(int32_t gain, float volume = 0.75f, float envelope = 1.0f) {
        return static_cast<float>(kTestSampleValue) / 8388607.0f * static_cast<float>(gain) *
               static_cast<float>(1.0 / 127.0) * volume * envelope;
    }

    std::vector<const Voice*> voicesOf(int note) {
        std::vector<const Voice*> found;
        for (const Voice& v : engine->getVoices())
            if (v.note == note) found.push_back(&v);
        return found;
    }

    TempDir dir;
    std::unique_ptr<PluginProcess> engine;
    std::unique_ptr<Host> host;
};

} // namespace

TEST_F(VoiceTest, NoVoicesGiveExactSilence) {
    engine->setParameter(audio::kLimiterOnOff, 1.0f);
    engine->setParameter(audio::kMakeUp, 1.0f);
    for (int32_t frames : {512, 256}) {
        host->block(frames);
        ASSERT_EQ(host->left.size(), static_cast<std::size_t>(frames));
        for (int32_t i = 0; i < frames; ++i) {
            ASSERT_EQ(host->left[static_cast<std::size_t>(i)], 0.0f);
            ASSERT_EQ(host->right[static_cast<std::size_t>(i)], 0.0f);
        }
    }
}

TEST_F(VoiceTest, VelocityGainAndPanLaw) {
    struct Case {
        int note, velocity;
        int32_t gain;
        double panLeft, panRight;
    };
    const Case cases[] = {
        {38, 100, 100, 1.0, 0.0}, // 96-127: 12700 / 127
        {38, 127, 127, 1.0, 0.0}, // top of the range: recorded level
        {38, 50, 66, 1.0, 0.0},   // 1-95: 6350 / 95
        {40, 127, 127, 0.0, 1.0}, // pan 1: right only
        {42, 127, 127, std::sin(0.5f * 1.5707964f), std::sin(0.5f * 1.5707964f)}, // centre
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note * 1000 + c.velocity);
        host->block(64, {midiMessage(0x99, static_cast<uint8_t>(c.note),
                                     static_cast<uint8_t>(c.velocity))});
        ASSERT_EQ(engine->getVoices().size(), 1u);
        EXPECT_EQ(voiceList(*engine)[0].gain, c.gain);
        const float s = sampleOf(c.gain);
        EXPECT_FLOAT_EQ(host->left[10], static_cast<float>(c.panLeft * s));
        EXPECT_FLOAT_EQ(host->right[10], static_cast<float>(c.panRight * s));
        engine->noteOff(PluginProcess::kRemoveVoices, c.note);
    }
    // Master volume is a plain factor.
    engine->setParameter(audio::kMasterVolume, 0.5f);
    host->block(64, {midiMessage(0x90, 38, 127)});
    EXPECT_FLOAT_EQ(host->left[0], sampleOf(127, 0.5f));
}

TEST_F(VoiceTest, StartDelayCarriesAcrossBlocks) {
    host->block(512, {midiMessage(0x90, 38, 127, 600)});
    for (float v : host->left)
        ASSERT_EQ(v, 0.0f);
    host->block(512);
    EXPECT_EQ(host->left[87], 0.0f);
    EXPECT_FLOAT_EQ(host->left[88], sampleOf(127));
}

TEST_F(VoiceTest, MessagesThatStartNothing) {
    const std::vector<MidiEvent> events = {
        midiMessage(0x90, 38, 0),    // note-on with velocity 0
        midiMessage(0x80, 38, 64),   // note-off
        midiMessage(0x90, 0xC8, 90), // data byte with its top bit set
        midiMessage(0x90, 60, 100),  // a key of type 0
        midiMessage(0x90, 70, 100),  // an unmapped key
        midiMessage(0xC0, 38, 0xFF), // program change
    };
    host->block(64, events);
    EXPECT_EQ(engine->getVoices().size(), 0u);
    host->block(64, {midiMessage(0x90, 38, 100)});
    host->block(64, {midiMessage(0x80, 38, 0)}); // note-offs are ignored
    ASSERT_EQ(engine->getVoices().size(), 1u);
    EXPECT_EQ(voiceList(*engine)[0].state, VoiceState::kPlaying);
}

TEST_F(VoiceTest, ChokeRetriggerAndSustain) {
    const float rate = 48000.0f;
    host->block(64, {midiMessage(0x90, 46, 127)});
    host->block(64, {midiMessage(0x90, 42, 127)}); // closed stroke chokes the open one
    auto open = voicesOf(46);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->state, VoiceState::kReleased);
    EXPECT_FLOAT_EQ(open[0]->releaseStep, 1.0f / (rate / 7.5f));
    for (int i = 0; i < 101; ++i) // 6464 frames > 133 1/3 ms
        host->block(64);
    EXPECT_TRUE(voicesOf(46).empty());

    host->block(64, {midiMessage(0x90, 38, 127)});
    host->block(64, {midiMessage(0x90, 38, 127)}); // a repeated note releases the sounding one
    auto snare = voicesOf(38);
    ASSERT_EQ(snare.size(), 2u);
    EXPECT_EQ(snare[0]->state, VoiceState::kReleased);
    EXPECT_FLOAT_EQ(snare[0]->releaseStep, 1.0f / (rate * 2.5f));
    EXPECT_EQ(snare[1]->state, VoiceState::kPlaying);
    EXPECT_FLOAT_EQ(snare[1]->envelope, 1.0f);

    // Sustain on: neither chokes nor repeats release; off: the held voices go in 50 ms.
    engine->noteOff(PluginProcess::kRemoveVoices, 38);
    host->block(64, {midiMessage(0xB0, 64, 127), midiMessage(0x90, 46, 127)});
    host->block(64, {midiMessage(0x90, 42, 127), midiMessage(0x90, 46, 127)});
    auto held = voicesOf(46);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0]->state, VoiceState::kPlaying); // choked and repeated, but held by the pedal
    EXPECT_EQ(held[0]->keyDown, 0);
    EXPECT_EQ(held[1]->keyDown, 1);

    host->block(64, {midiMessage(0xB0, 64, 0)});
    held = voicesOf(46);
    EXPECT_EQ(held[0]->state, VoiceState::kReleased);
    EXPECT_FLOAT_EQ(held[0]->releaseStep, 1.0f / (rate / 20.0f));
    EXPECT_EQ(held[1]->state, VoiceState::kPlaying); // its key is still down
    EXPECT_EQ(voicesOf(42).back()->state, VoiceState::kPlaying);
}

// In one block of 900 frames (the test samples last 1000), a repeated note, a choke and the sustain
// pedal's release start the release at their own frame: the frame before it is exactly the
// unreleased level, and the envelope has fallen by the release's steps from there to the block's
// end only.
TEST_F(VoiceTest, ReleasesBeginAtTheEventsFrame) {
    const float rate = 48000.0f;
    const float centre = static_cast<float>(std::sin(0.5f * 1.5707964f));
    struct Case {
        const char* name;
        std::vector<MidiEvent> events;
        int note;     // whose first voice is released
        int32_t at;   // the releasing event's frame
        bool right;   // the side the key plays on
        float before; // that side at frame at - 1, as a share of one full voice
        float step;   // the release's step per frame
    };
    // clang-format off
    const Case cases[] = {
        {"repeated", {midiMessage(0x90, 38, 127), midiMessage(0x90, 38, 127, 300)},
         38, 300, false, 1.0f, 1.0f / (rate * 2.5f)},
        {"choked", {midiMessage(0x90, 46, 127), midiMessage(0x90, 42, 127, 600)},
         46, 600, false, centre, 1.0f / (rate / 7.5f)},
        {"pedal up", {midiMessage(0xB0, 64, 127), midiMessage(0x90, 40, 127), midiMessage(0x90, 40, 127, 100),
                      midiMessage(0xB0, 64, 0, 400)},
         40, 400, true, 2.0f, 1.0f / (rate / 20.0f)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->block(900, c.events);
        const std::vector<float>& side = c.right ? host->right : host->left;
        EXPECT_EQ(side[static_cast<std::size_t>(c.at - 1)], c.before * sampleOf(127));
        const auto released = voicesOf(c.note);
        ASSERT_FALSE(released.empty());
        EXPECT_EQ(released[0]->state, VoiceState::kReleased);
        EXPECT_NEAR(released[0]->envelope, 1.0f - static_cast<float>(900 - c.at) * c.step, 1e-4f);
        for (int note : {38, 40, 42, 46})
            engine->noteOff(PluginProcess::kRemoveVoices, note);
        host->block(64, {midiMessage(0xB0, 64, 0)});
    }
}

// Callers outside the engine reach the removal and the end of the sustain through noteOff with
// the codes -1 (channel) and -3 (note); the named calls do the same.
TEST_F(VoiceTest, NoteOffCodesAndTheirNamedCalls) {
    struct Case {
        const char* name;
        void (*releaseSustained)(PluginProcess&);
        void (*remove)(PluginProcess&, int32_t note);
    };
    const Case cases[] = {
        {"noteOff codes", [](PluginProcess& e) { e.noteOff(5, -3); },
         [](PluginProcess& e, int32_t note) { e.noteOff(-1, note); }},
        {"named calls", [](PluginProcess& e) { e.releaseSustainedVoices(); },
         [](PluginProcess& e, int32_t note) { e.removeNoteVoices(note); }},
    };
    const float rate = 48000.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        engine = std::make_unique<PluginProcess>(dir.str());
        host = std::make_unique<Host>(*engine);
        host->loadKit();
        host->block(64, {midiMessage(0xB0, 64, 127), midiMessage(0x90, 38, 127),
                         midiMessage(0x90, 46, 127)});
        engine->noteOff(0, 46); // key up while the pedal holds it
        ASSERT_EQ(voicesOf(46).size(), 1u);
        EXPECT_EQ(voicesOf(46)[0]->keyDown, 0);
        EXPECT_EQ(voicesOf(46)[0]->state, VoiceState::kPlaying);

        c.releaseSustained(*engine);
        EXPECT_EQ(voicesOf(46)[0]->state, VoiceState::kReleased);
        // From the start of the coming block.
        EXPECT_FLOAT_EQ(voicesOf(46)[0]->nextReleaseStep, 1.0f / (rate / 20.0f));
        EXPECT_EQ(voicesOf(46)[0]->releaseAt, 0);
        ASSERT_EQ(voicesOf(38).size(), 1u);
        EXPECT_EQ(voicesOf(38)[0]->state, VoiceState::kPlaying); // its key is still down

        c.remove(*engine, 38);
        EXPECT_TRUE(voicesOf(38).empty());
        EXPECT_EQ(voicesOf(46).size(), 1u);
        c.remove(*engine, 46);
        EXPECT_EQ(engine->getVoices().size(), 0u);
    }
}

TEST_F(VoiceTest, ReverbDecaysRoomChannelsOnly) {
    host->block(64, {midiMessage(0x90, 36, 127)}); // "Reverb" 0: the room channel ends at once
    ASSERT_EQ(engine->getVoices().size(), 1u);
    EXPECT_EQ(voiceList(*engine)[0].reverbChannel, 0);
    EXPECT_EQ(host->right[5], static_cast<float>(std::sin(0.5f * 1.5707964f) * sampleOf(127)));
    host->block(1000); // the dry channel ends too
    ASSERT_EQ(engine->getVoices().size(), 0u);

    // The factor, about 0.99346, applies when the room channel starts and then every 512 frames.
    engine->setParameter(audio::kReverb, 0.5f);
    const float factor = ReverbCurve().lookup(0.5f);
    host->block(64, {midiMessage(0x90, 36, 127)});
    ASSERT_EQ(engine->getVoices().size(), 2u);
    // A voice keeps its slot while it sounds.
    const Voice& room = *std::next(engine->getVoices().begin());
    EXPECT_EQ(room.reverbChannel, 1);
    EXPECT_EQ(room.envelope, factor);
    for (int i = 0; i < 7; ++i)
        host->block(64);
    EXPECT_EQ(room.envelope, factor);
    host->block(64);
    EXPECT_EQ(room.envelope, factor * factor);
    EXPECT_EQ(voiceList(*engine)[0].envelope, 1.0f);
}

// With the "Room" bus taken, the voices of channel number 1 sound there alone and the main
// outputs keep the rest; without it the main outputs carry the sum and the bus stays untouched.
// The switch takes effect at the next block, for voices already sounding too.
TEST_F(VoiceTest, RoomChannelsPlayIntoTheRoomBusWhileTheHostTakesIt) {
    engine->setParameter(audio::kReverb, 1.0f); // factor 1: the room channel keeps its level
    const float s = sampleOf(127);
    const double centre = std::sin(0.5f * 1.5707964f);
    const double side = std::sin(1.0f * 1.5707964f); // the full side of pan 0 or pan 1
    const float dry = static_cast<float>(centre * s);
    const float room = static_cast<float>(side * s);
    // In list order: the dry and the room channel of note 36, then note 40 (pan 1, dry).
    const float dryAndRoom = static_cast<float>(static_cast<double>(dry) + side * s);
    const float dryAndRight = dryAndRoom;

    struct Case {
        bool room;
        float left, right, roomLeft, roomRight;
    };
    const Case cases[] = {
        {false, dryAndRoom, dryAndRight, -1.0f, -1.0f},
        {true, dry, dryAndRight, room, 0.0f},
        {false, dryAndRoom, dryAndRight, -1.0f, -1.0f},
        {true, dry, dryAndRight, room, 0.0f},
    };
    host->block(64, {midiMessage(0x90, 36, 127), midiMessage(0x90, 40, 127)});
    ASSERT_EQ(engine->getVoices().size(), 3u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        host->room = cases[i].room;
        host->block(64);
        for (std::size_t f = 0; f < 64; ++f) {
            ASSERT_EQ(host->left[f], cases[i].left);
            ASSERT_EQ(host->right[f], cases[i].right);
            ASSERT_EQ(host->roomLeft[f], cases[i].roomLeft);
            ASSERT_EQ(host->roomRight[f], cases[i].roomRight);
        }
    }
    // Without voices both buses are silent.
    engine->noteOff(PluginProcess::kRemoveVoices, 36);
    engine->noteOff(PluginProcess::kRemoveVoices, 40);
    host->block(64);
    host->block(64);
    for (std::size_t f = 0; f < 64; ++f)
        ASSERT_TRUE(host->left[f] == 0.0f && host->roomLeft[f] == 0.0f &&
                    host->roomRight[f] == 0.0f);
}

// Each bus has a limiter of its own: the outputs are each bus's plain mix through a limiter that
// hears that bus alone, with the same controls.
TEST_F(VoiceTest, EachBusHasItsOwnLimiter) {
    engine->setParameter(audio::kReverb, 1.0f);
    PluginProcess limited(dir.str());
    Host limitedHost(limited);
    limitedHost.loadKit();
    limited.setParameter(audio::kReverb, 1.0f);
    limited.setParameter(audio::kLimiter, 0.8f);
    limited.setParameter(audio::kMakeUp, 0.4f);
    host->room = limitedHost.room = true;

    Limiter mainReference;
    Limiter roomReference;
    const auto& controls = *limited.getAudioData();
    for (Limiter* l : {&mainReference, &roomReference})
        l->update(controls.param(audio::kLimiter)->getNormalized(),
                  controls.param(audio::kMakeUp)->getNormalized());
    double roomLevel = 0.0;
    for (int b = 0; b < 40; ++b) {
        SCOPED_TRACE(b);
        std::vector<MidiEvent> notes;
        if (b % 10 == 0) notes = {midiMessage(0x90, 36, 127, 7), midiMessage(0x90, 38, 60, 20)};
        host->block(64, notes);
        limitedHost.block(64, notes);
        mainReference.process(host->left.data(), host->right.data(), 64);
        roomReference.process(host->roomLeft.data(), host->roomRight.data(), 64);
        for (std::size_t f = 0; f < 64; ++f) {
            ASSERT_EQ(limitedHost.left[f], host->left[f]);
            ASSERT_EQ(limitedHost.right[f], host->right[f]);
            ASSERT_EQ(limitedHost.roomLeft[f], host->roomLeft[f]);
            ASSERT_EQ(limitedHost.roomRight[f], host->roomRight[f]);
            roomLevel = std::max(roomLevel, std::fabs(static_cast<double>(host->roomLeft[f])));
        }
    }
    EXPECT_GT(roomLevel, 0.1); // the room bus did sound
    // The references, which gave the engine's outputs sample for sample, reduced gain each by
    // their own amount.
    EXPECT_LT(mainReference.gain, 1.0f);
    EXPECT_LT(roomReference.gain, 1.0f);
    EXPECT_NE(mainReference.gain, roomReference.gain);
}

TEST_F(VoiceTest, KeySwapRemovesTheKeysVoicesAndRefusesItsNotes) {
    host->block(64, {midiMessage(0x90, 38, 127), midiMessage(0x90, 40, 127)});
    host->block(64, {midiMessage(0x90, 38, 127)});
    ASSERT_EQ(voicesOf(38).size(), 2u);

    // The loader's side of the swap of key 38, played on a thread of its own.
    KeySwap& swap = engine->getDataLoad().getKeySwap();
    std::atomic<bool> abort{false};
    std::thread loader([&] { swap.swapWhenSilent(38, abort); });
    while (!swap.waitsAt(38))
        std::this_thread::yield();
    // The loader announces the swap while it holds the swap lock, which a block only tries: a
    // block that comes before the loader waits leaves the answer to the next one, as a host's
    // next block would. Every one of them refuses the key's note.
    for (int i = 0; i < 10000 && swap.waitsAt(38); ++i)
        host->block(64, {midiMessage(0x90, 38, 127)});
    const bool answered = !swap.waitsAt(38);
    if (!answered) {
        abort = true;
        swap.release();
    }
    loader.join();
    ASSERT_TRUE(answered) << "no block answered the swap";
    EXPECT_TRUE(voicesOf(38).empty());
    EXPECT_EQ(voicesOf(40).size(), 1u);
    EXPECT_EQ(swap.swappingKey(), 38) << "the key stays refused until the loader moves on";
    swap.end();
}

TEST_F(VoiceTest, StartStopSwitchAndTempoNotice) {
    engine->setParameter(audio::kStartStop, 1.0f);
    EXPECT_TRUE(engine->getTimeInfo().internal.playing);
    engine->setParameter(audio::kStartStop, 0.4f);
    EXPECT_FALSE(engine->getTimeInfo().internal.playing);

    struct Listener : IEventListener {
        void onValue(int32_t id, int32_t, double value) override {
            if (id == kTempoEvent) tempos.push_back(value);
        }
        std::vector<double> tempos;
    } listener;
    engine->setEventListener(&listener);
    const double tempi[] = {120.0, 120.0, 120.0000000001, 121.0, 121.0};
    for (double t : tempi) {
        host->tempo = t;
        host->block(32);
    }
    EXPECT_EQ(listener.tempos, (std::vector<double>{121.0}));
    engine->setEventListener(nullptr);
    host->tempo = 90.0;
    host->block(32);
    EXPECT_EQ(listener.tempos.size(), 1u);
}

TEST(EngineLifecycle, DefaultKitWaitsForTheHostsRate) {
    TempDir dir;
    writeTestLibrary(dir, {{38, {{"a.wav", 0.5f, 0, 1000, 4410}}}}, 44100);
    PluginProcess engine(dir.str());
    EXPECT_FALSE(engine.isKitLoaded()); // construction requests nothing
    EXPECT_TRUE(engine.getDataLoad().isIdle());

    Host host(engine, 48000.0f);
    host.loadKit();
    const auto& channel = engine.getDataLoad().setupData().kitData->channels.at("a.wav");
    ASSERT_NE(channel->stream, nullptr);
    EXPECT_NEAR(channel->stream->frameCount(), 4800, 2); // converted to the host's rate
}

// A host that moves to another rate after the kit is in: the kit is loaded again at the new
// rate, so a note lasts as long and sounds at the same pitch as before, and the memory figure
// follows.
TEST(EngineLifecycle, KitIsLoadedAgainAtANewRate) {
    TempDir dir;
    writeTestLibrary(
        dir, {{36, {{"a.wav", 0.5f, 0, 1000, 44100}}}, {38, {{"b.wav", 0.5f, 0, 1000, 4410}}}},
        44100);
    PluginProcess engine(dir.str());
    struct Memory : IEventListener {
        void onCount(int32_t id, int32_t, int32_t value) override {
            if (id == kSampleMemoryEvent) figure = value;
        }
        std::atomic<int32_t> figure{-1};
    } memory;
    engine.setEventListener(&memory);
    Host host(engine, 44100.0f);
    host.loadKit();
    const auto& channels = engine.getDataLoad().setupData().kitData->channels;
    const auto ratesOfLoadedStreams = [&] {
        std::set<float> rates;
        for (const auto& entry : channels)
            if (const auto& stream = entry.second->stream) rates.insert(stream->sampleRate());
        return rates;
    };
    ASSERT_EQ(channels.at("a.wav")->stream->frameCount(), 44100);
    EXPECT_EQ(memory.figure, (44100 + 4410) * 3);

    host.rate = 48000.0f;
    host.block(64);
    EXPECT_FALSE(engine.isKitLoaded());
    host.loadKit();
    EXPECT_EQ(ratesOfLoadedStreams(), std::set<float>{48000.0f});
    const int32_t a = channels.at("a.wav")->stream->frameCount();
    const int32_t b = channels.at("b.wav")->stream->frameCount();
    EXPECT_NEAR(a, 48000, 2);
    EXPECT_NEAR(b, 4800, 2);
    EXPECT_EQ(memory.figure, (a + b) * 3);

    host.block(64, {midiMessage(0x90, 36, 127)});
    ASSERT_EQ(engine.getVoices().size(), 1u);
    EXPECT_EQ(voiceList(engine)[0].length, a);

    // The same rate again changes nothing.
    host.block(64);
    EXPECT_TRUE(engine.isKitLoaded());
    engine.setEventListener(nullptr);
}
