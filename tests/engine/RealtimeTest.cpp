// After warm-up the audio thread must not allocate: the demo pattern plays
// with host notes on every key while every allocation made by this thread
// during process is counted.

#include "EngineFixture.h"

#include "common/AllocationWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>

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
            notes.push_back(midiMessage(0x99, keys[(block + i * 3) % 8],
                                        static_cast<uint8_t>(1 + (block * 37 + i * 11) % 127),
                                        i * 150));
        return notes;
    };
    // Warm-up: every key and layer once, and one pass through several patterns.
    for (int block = 0; block < 800; ++block) {
        if (block % 200 == 0) engine.getRowSelector().select(block / 200);
        host.block(512, notesOf(block));
    }
    engine.getRowSelector().select(0);

    std::size_t peakVoices = 0;
    std::vector<std::vector<MidiEvent>> prepared;
    for (int block = 0; block < 2000; ++block)
        prepared.push_back(notesOf(block));
    std::size_t allocations = 0;
    for (int block = 0; block < 2000; ++block) {
        test::startWatching();
        host.block(512, prepared[static_cast<std::size_t>(block)]);
        allocations += test::stopWatching().count;
        peakVoices = std::max(peakVoices, engine.getVoices().size());
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(peakVoices, 8u); // the blocks really played
}

// A host may give its longest block at any time, the first one after a run of short ones
// included: up to the longest blocks hosts give, the buses are ready for it.
TEST(Realtime, TheLongestHostBlockAllocatesNothingAfterShortOnes) {
    PluginProcess engine(TOMBELO_DEMO_DATA_DIR);
    Host host(engine, 48000.0f);
    host.loadKit(64);
    engine.setParameter(audio::kStartStop, 1.0f);
    engine.setParameter(audio::kReverb, 0.6f);
    for (int block = 0; block < 16; ++block)
        host.block(64);
    // The host's own buffers, not the engine's, are made ready here.
    for (auto* buffer : {&host.left, &host.right, &host.roomLeft, &host.roomRight})
        buffer->reserve(8192);
    std::size_t allocations = 0;
    for (const int32_t frames : {1024, 4096, 8192}) {
        const std::vector<MidiEvent> note = {midiMessage(0x99, 36, 100, frames / 2)};
        test::startWatching();
        host.block(frames, note);
        allocations += test::stopWatching().count;
    }
    EXPECT_EQ(allocations, 0u);
    // Tuned voices too: the interpolator's buffers are made with the buses, and a Pitch Bend
    // retunes the sounding Dums in place.
    engine.setParameter(audio::kTune, 0.8f);
    for (const int32_t frames : {1024, 8192}) {
        const std::vector<MidiEvent> notes = {midiMessage(0x99, 38, 100, 10),
                                              midiMessage(0xE0, 0, frames == 1024 ? 100 : 20),
                                              midiMessage(0x99, 36, 100, frames / 2)};
        test::startWatching();
        host.block(frames, notes);
        allocations += test::stopWatching().count;
    }
    EXPECT_EQ(allocations, 0u);
    std::size_t tuned = 0;
    for (const Voice& voice : engine.getVoices())
        tuned += voice.tuned != 0 && voice.ratio != 1.0;
    EXPECT_GE(tuned, 2u);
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
        engine.getRowSelector().select(static_cast<int32_t>(chosen) - 1);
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

// --- The audio thread never waits for a lock that another thread holds

namespace zo {

struct LockProbe {
    static boost::mutex& of(const RowActive& rowActive) { return rowActive.lock; }
    static boost::mutex& requestLockOf(DataLoad& load) { return load.requestLock; }
    static boost::mutex& swapLockOf(KeySwap& swap) { return swap.lock; }
};

} // namespace zo

namespace {

// Holds `lock` on this thread while `blocks` runs on another, then releases it. True when
// `blocks` returned while the lock was still held. The deadline only ends a test whose audio
// side waits for the lock, instead of hanging it.
// `onHold` runs on this thread once the lock is taken.
template <typename Mutex, typename Blocks, typename OnHold = void (*)()>
bool returnsWhileHeld(
    Mutex& lock, Blocks blocks, OnHold onHold = [] {}) {
    std::unique_lock<Mutex> held(lock);
    onHold();
    auto audio = std::async(std::launch::async, blocks);
    const bool returned = audio.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.unlock();
    audio.get();
    return returned;
}

struct SmallKit {
    TempDir dir;
    SmallKit() {
        writeTestLibrary(dir, {{38, {{"a.wav", 0.5f, 0, 8192, 48000}}},
                               {40, {{"b.wav", 0.5f, 0, 8192, 48000}}},
                               {36, {{"z.wav", 0.5f, 0, 0, 48000}}}});
    }
};

std::size_t voicesOf(const PluginProcess& engine, int32_t note) {
    const auto& v = engine.getVoices();
    return static_cast<std::size_t>(
        std::count_if(v.begin(), v.end(), [note](const Voice& x) { return x.note == note; }));
}

} // namespace

// The loader's swap lock: the swap waits while the lock is held (its key refuses new notes, read
// without the lock) and is answered by the first block after it is released.
TEST(RealtimeLocks, SwapLockHeldByTheLoader) {
    SmallKit kit;
    PluginProcess engine(kit.dir.path().string());
    Host host(engine);
    host.loadKit();
    host.block(64, {midiMessage(0x90, 38, 127)});
    // The loader's side of the swap of key 38, played on a thread of its own.
    KeySwap& swap = engine.getDataLoad().getKeySwap();
    const std::atomic<bool> abort{false};
    std::thread loader([&] { swap.swapWhenSilent(38, abort); });
    while (!swap.waitsAt(38))
        std::this_thread::yield();

    std::size_t voices38 = 0;
    std::size_t voices40 = 0;
    const bool returned = returnsWhileHeld(LockProbe::swapLockOf(swap), [&] {
        for (int i = 0; i < 100; ++i)
            host.block(64, {midiMessage(0x90, 38, 127), midiMessage(0x90, 40, 100)});
        voices38 = voicesOf(engine, 38);
        voices40 = voicesOf(engine, 40);
    });
    EXPECT_TRUE(returned);
    EXPECT_EQ(voices38, 1u) << "the swap is not answered without the lock, and its key is refused";
    EXPECT_EQ(voices40, 100u);
    EXPECT_TRUE(swap.waitsAt(38));
    host.block(64);
    loader.join(); // answered once the lock is free
    EXPECT_FALSE(swap.waitsAt(38));
    EXPECT_EQ(voicesOf(engine, 38), 0u);
    EXPECT_EQ(voicesOf(engine, 40), 100u);
    swap.end();
}

// The loader's request lock: the default kit is requested by the first block after its release.
TEST(RealtimeLocks, RequestLockHeldByTheLoader) {
    SmallKit kit;
    PluginProcess engine(kit.dir.path().string());
    Host host(engine);
    EXPECT_TRUE(returnsWhileHeld(LockProbe::requestLockOf(engine.getDataLoad()), [&] {
        for (int i = 0; i < 100; ++i)
            host.block(64);
    }));
    EXPECT_EQ(engine.getDataLoad().currentKit(), "") << "no request could be made";
    host.loadKit();
    EXPECT_EQ(engine.getDataLoad().currentKit(), PluginProcess::kDefaultKit);
}

// RowActive's lock, held by the rhythm list: the blocks play the selection copied before, and
// the first block after the release plays the new one.
TEST(RealtimeLocks, RowSelectionLockHeldByTheRhythmList) {
    PluginProcess engine(TOMBELO_DEMO_DATA_DIR);
    Host host(engine);
    host.loadKit(512);
    engine.setParameter(audio::kStartStop, 1.0f);
    engine.setSwitchAtOnce(true);
    host.block(512);
    ASSERT_EQ(engine.getPlayingRow(), 0);
    engine.getRowSelector().select(5);
    int32_t playedWhileHeld = -1;
    EXPECT_TRUE(returnsWhileHeld(LockProbe::of(engine.getRowActive()), [&] {
        for (int i = 0; i < 100; ++i)
            host.block(512);
        playedWhileHeld = engine.getPlayingRow();
    }));
    EXPECT_EQ(playedWhileHeld, 0);
    host.block(512);
    EXPECT_EQ(engine.getPlayingRow(), 5);
}

// --- The voice pool

namespace {

// Left-channel differences between neighbouring frames, over the blocks given.
float largestStep(const std::vector<float>& frames) {
    float largest = 0.0f;
    for (std::size_t i = 1; i < frames.size(); ++i)
        largest = std::max(largest, std::fabs(frames[i] - frames[i - 1]));
    return largest;
}

} // namespace

// 5000 notes in one block, with the pool full of sounding voices: nothing is allocated, the
// sounding voices give way to the new notes (silent ones here) by fading out within the fade's
// time, and no frame steps further than the fade of all of them together allows.
TEST(VoicePool, AStormOfNotesAllocatesNothingAndFadesTheVoicesItTakes) {
    SmallKit kit;
    PluginProcess engine(kit.dir.path().string());
    Host host(engine);
    host.loadKit(512);
    engine.setParameter(audio::kLimiterOnOff, 0.0f); // the mix as the voices make it
    std::vector<MidiEvent> fill(VoicePool::kVoiceLimit, midiMessage(0x90, 38, 127));
    host.block(512, fill);
    host.block(512);
    ASSERT_EQ(engine.getVoices().size(), VoicePool::kVoiceLimit);
    const float level = host.left.back();
    ASSERT_GT(level, 0.1f);

    const std::vector<MidiEvent> storm(5000, midiMessage(0x90, 36, 127));
    std::vector<float> heard{level};
    test::startWatching();
    host.block(512, storm);
    const test::AllocationWatch watch = test::stopWatching();
    heard.insert(heard.end(), host.left.begin(), host.left.end());
    EXPECT_EQ(watch.count, 0u);
    // The one note 38 still held keeps its voice: released voices, the new notes' own among them,
    // are given up first.
    EXPECT_EQ(engine.getVoices().size(), VoicePool::kVoiceLimit);
    EXPECT_EQ(voicesOf(engine, 36), VoicePool::kVoiceLimit - 1) << "the new notes took the pool";
    EXPECT_EQ(voicesOf(engine, 38), 1u);

    const double fadeFrames = 48000.0 * PluginProcess::kStealFadeSeconds;
    const auto fadeEnd = static_cast<std::size_t>(std::ceil(fadeFrames)) + 1;
    // After the fade only the held voice sounds, at its full level: one voice's share.
    const float held = heard[fadeEnd];
    EXPECT_GT(held, 0.0f);
    EXPECT_LT(held, level / 1000.0f) << "the taken voices are silent after the fade";
    for (std::size_t i = fadeEnd; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], held) << "frame " << i;
    EXPECT_GT(heard[fadeEnd / 2], level * 0.3f) << "still fading half-way";
    // Each taken voice loses at most 1/fadeFrames of its full level per frame, and the released
    // ones their release step besides. Cut at once, they would step by the whole level.
    const double allowed = held * static_cast<double>(VoicePool::kVoiceLimit) *
                               (1.0 / fadeFrames + 1.0 / (48000.0 * 2.5)) * 1.001 +
                           1e-6;
    EXPECT_LE(largestStep(heard), allowed);
}

// A full pool gives the oldest released voice to a new note; with none released, the oldest.
TEST(VoicePool, ANewNoteTakesTheOldestReleasedVoiceElseTheOldest) {
    SmallKit kit;
    PluginProcess engine(kit.dir.path().string());
    Host host(engine);
    host.loadKit(512);
    // Note 38 holds; each note 40 releases the ones before it.
    std::vector<MidiEvent> notes{midiMessage(0x90, 38, 127)};
    notes.insert(notes.end(), VoicePool::kVoiceLimit - 1, midiMessage(0x90, 40, 127));
    host.block(64, notes);
    host.block(64, {midiMessage(0x90, 36, 127)});
    const std::vector<Voice> voices = voiceList(engine);
    ASSERT_EQ(voices.size(), VoicePool::kVoiceLimit + 1);
    EXPECT_EQ(voices[0].note, 38);
    EXPECT_EQ(voices[0].stolen, 0) << "the oldest voice still holds";
    EXPECT_EQ(voices[1].note, 40);
    EXPECT_EQ(voices[1].stolen, 1) << "the oldest released voice fades";

    // With the sustain pedal down no voice is released: the oldest, note 38, gives way.
    PluginProcess held(kit.dir.path().string());
    Host heldHost(held);
    heldHost.loadKit(512);
    notes.insert(notes.begin(), midiMessage(0xB0, 64, 127));
    heldHost.block(64, notes);
    heldHost.block(64, {midiMessage(0x90, 36, 127)});
    ASSERT_EQ(held.getVoices().size(), VoicePool::kVoiceLimit + 1);
    EXPECT_EQ(voiceList(held)[0].note, 38);
    EXPECT_EQ(voiceList(held)[0].stolen, 1);
    EXPECT_EQ(voiceList(held)[1].stolen, 0);
}

namespace {

std::vector<int32_t> notesOf(const VoicePool& pool) {
    std::vector<int32_t> notes;
    for (const Voice& v : pool)
        notes.push_back(v.note);
    return notes;
}

Voice voiceOf(int32_t note) {
    Voice v;
    v.note = note;
    v.length = v.remaining = 100;
    return v;
}

} // namespace

// The pool's lists: removing a key, releasing a key and removing finished voices leave the
// others in the order they started, and each key's voices are found whatever lies between them.
TEST(VoicePool, KeysLeaveAndReleaseWithoutDisturbingTheOrder) {
    VoicePool pool;
    for (int32_t note : {38, 40, 38, 42, 40, 38})
        pool.add(voiceOf(note), 0, 0.1f);
    pool.removeKey(38);
    EXPECT_EQ(notesOf(pool), (std::vector<int32_t>{40, 42, 40}));

    pool.releaseKey(40, 0.25f, false, 7);
    pool.releaseKey(42, 0.25f, true, 7); // held by the pedal: only its key goes up
    for (const Voice& v : pool) {
        SCOPED_TRACE(v.note);
        EXPECT_EQ(v.state, v.note == 40 ? VoiceState::kReleased : VoiceState::kPlaying);
        EXPECT_EQ(v.nextReleaseStep, v.note == 40 ? 0.25f : 0.0f);
        EXPECT_EQ(v.keyDown, 0);
    }
    pool.releaseKeysUp(0.5f, 3);
    EXPECT_EQ(std::next(pool.begin())->nextReleaseStep, 0.5f) << "the held key now releases";

    pool.at(pool.first()).remaining = 0;
    pool.removeFinished();
    pool.add(voiceOf(38), 0, 0.1f);
    EXPECT_EQ(notesOf(pool), (std::vector<int32_t>{42, 40, 38}));
    pool.removeKey(40);
    pool.removeKey(200); // no such key: nothing happens
    EXPECT_EQ(notesOf(pool), (std::vector<int32_t>{42, 38}));
}

// Notes far beyond the pool's slots: voices that have not sounded give way at once, so the pool
// keeps the newest kVoiceLimit notes in order and never runs out of slots.
TEST(VoicePool, UnsoundedVoicesGiveWayAndSlotsAreReused) {
    VoicePool pool;
    const int32_t total = static_cast<int32_t>(3 * VoicePool::kSlots) + 5;
    for (int32_t i = 0; i < total; ++i)
        pool.add(voiceOf(i % VoicePool::kKeys), 0, 0.1f);
    ASSERT_EQ(pool.size(), VoicePool::kVoiceLimit);
    std::vector<int32_t> expected;
    for (int32_t i = total - static_cast<int32_t>(VoicePool::kVoiceLimit); i < total; ++i)
        expected.push_back(i % VoicePool::kKeys);
    EXPECT_EQ(notesOf(pool), expected);
}
