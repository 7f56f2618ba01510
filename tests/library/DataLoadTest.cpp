#include "library/DataLoad.h"

#include "common/TempDir.h"
#include "library/AudioStreamWav.h"
#include "library/Int24.h"
#include "library/LibraryFiles.h"
#include "library/WavWrite.h"
#include "support/EventListener.h"
#include "support/Message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace zo;
using ::testing::HasSubstr;

namespace {

// A small library: two kits that share "shared.wav" on key 36 and use
// "moving.wav" on key 38 (k1) and key 40 (k2), plus a kit whose key 37 file is missing.
const char* kSharingSetup = R"(<SetupData>
  <VelocityGroup><Name>all</Name><Velocity><start>1</start><end>127</end></Velocity></VelocityGroup>
  <Sample><Name>s-a</Name>
    <Channel><Filename>a.wav</Filename><Name>close</Name><ChannelNumber>0</ChannelNumber><Pan>0.5</Pan></Channel>
    <Channel><Filename>shared.wav</Filename><Name>room</Name><ChannelNumber>1</ChannelNumber><Pan>0</Pan></Channel>
  </Sample>
  <Sample><Name>s-c</Name>
    <Channel><Filename>c.wav</Filename><Name>close</Name><ChannelNumber>0</ChannelNumber><Pan>0.5</Pan></Channel>
    <Channel><Filename>shared.wav</Filename><Name>room</Name><ChannelNumber>1</ChannelNumber><Pan>0</Pan></Channel>
  </Sample>
  <Sample><Name>s-m</Name>
    <Channel><Filename>moving.wav</Filename><Name>close</Name><ChannelNumber>0</ChannelNumber><Pan>0.5</Pan></Channel>
  </Sample>
  <Sample><Name>s-x</Name>
    <Channel><Filename>missing.wav</Filename><Name>close</Name><ChannelNumber>0</ChannelNumber><Pan>0.5</Pan></Channel>
  </Sample>
  <Layer><Name>l-a</Name><Sample>s-a</Sample></Layer>
  <Layer><Name>l-c</Name><Sample>s-c</Sample></Layer>
  <Layer><Name>l-m</Name><Sample>s-m</Sample></Layer>
  <Layer><Name>l-x</Name><Sample>s-x</Sample></Layer>
  <Part><VelocityGroup>all</VelocityGroup><Showname>A</Showname><Name>p-a</Name><Layer>l-a</Layer></Part>
  <Part><VelocityGroup>all</VelocityGroup><Showname>C</Showname><Name>p-c</Name><Layer>l-c</Layer></Part>
  <Part><VelocityGroup>all</VelocityGroup><Showname>M</Showname><Name>p-m</Name><Layer>l-m</Layer></Part>
  <Part><VelocityGroup>all</VelocityGroup><Showname>X</Showname><Name>p-x</Name><Layer>l-x</Layer></Part>
  <Instrument><Showname>Drum</Showname><Name>drum</Name><Type>1</Type>
    <Part>p-a</Part><Part>p-c</Part><Part>p-m</Part><Part>p-x</Part></Instrument>
</SetupData>)";

const char* kSharingKitMap = R"(<SetupDataKitMap>
  <Kit><Showname>One</Showname><Name>k1</Name><Instrument>drum</Instrument></Kit>
  <Kit><Showname>Two</Showname><Name>k2</Name><Instrument>drum</Instrument></Kit>
  <Kit><Showname>Broken</Showname><Name>broken</Name><Instrument>drum</Instrument></Kit>
  <Kit><Showname>Unmapped</Showname><Name>unmapped</Name><Instrument>drum</Instrument></Kit>
  <Map><KitName>k1</KitName>
    <Key><Number>36</Number><Part><VelEnd>127</VelEnd><VelStart>1</VelStart><Name>p-a</Name></Part></Key>
    <Key><Number>38</Number><Part><VelEnd>127</VelEnd><VelStart>1</VelStart><Name>p-m</Name></Part></Key>
  </Map>
  <Map><KitName>k2</KitName>
    <Key><Number>36</Number><Part><VelEnd>127</VelEnd><VelStart>1</VelStart><Name>p-c</Name></Part></Key>
    <Key><Number>40</Number><Part><VelEnd>127</VelEnd><VelStart>1</VelStart><Name>p-m</Name></Part></Key>
  </Map>
  <Map><KitName>broken</KitName>
    <Key><Number>36</Number><Part><VelEnd>127</VelEnd><VelStart>1</VelStart><Name>p-a</Name></Part></Key>
    <Key><Number>37</Number><Part><VelEnd>127</VelEnd><VelStart>1</VelStart><Name>p-x</Name></Part></Key>
    <Key><Number>38</Number><Part><VelEnd>127</VelEnd><VelStart>1</VelStart><Name>p-m</Name></Part></Key>
  </Map>
</SetupDataKitMap>)";

constexpr int32_t kFrames = 100; // every file; 300 bytes once loaded at its own rate
constexpr int32_t kFileBytes = kFrames * 3;

struct MemoryListener : IEventListener {
    void onCount(int32_t id, int32_t, int32_t value) override {
        std::lock_guard<std::mutex> guard(lock);
        if (id == kSampleMemoryEvent) figures.push_back(value);
    }
    std::vector<int32_t> take() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(figures, {});
    }
    std::mutex lock;
    std::vector<int32_t> figures;
};

class DataLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("samples-db/tSetupData.xml", std::string(kSharingSetup));
        dir.write("samples-db/tSetupDataKitMap.xml", std::string(kSharingKitMap));
        for (const char* name : {"a.wav", "c.wav", "shared.wav", "moving.wav"})
            writeSample(name);
        rate.set(44100.0f);
    }

    // A file of `frames` frames (kFrames unless given) whose samples depend on its name.
    void writeSample(const std::string& name, int32_t frames = kFrames) {
        std::vector<uint8_t> bytes(static_cast<std::size_t>(frames) * 3);
        const int32_t step = frames == kFrames ? 1000 : 97 + static_cast<int32_t>(name.size());
        for (int32_t i = 0; i < frames; ++i)
            writeInt24(&bytes[static_cast<std::size_t>(i) * 3], (i * step) % 300000 - 50000);
        const auto path = (dir.path() / "samples-db" / "t" / name).string();
        boost::filesystem::create_directories(dir.path() / "samples-db" / "t");
        writeWavInt24(path, {bytes.data()}, frames, 44100);
    }

    std::shared_ptr<DataLoad> makeLoader() {
        const LibraryFiles files = findLibraryFiles(dir.str());
        return std::make_shared<DataLoad>(files.setupFiles, files.kitMapFiles, files.sampleFolders,
                                          &rate);
    }

    // Starts the worker and an audio thread that answers one handshake per "block".
    void start(const std::shared_ptr<DataLoad>& loader) {
        swap = &loader->getKeySwap();
        worker = boost::thread([loader] { loader->run(); });
        audio = std::thread([this] {
            while (!stopAudio) {
                if (!pauseAudio) answerHandshake();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }

    void answerHandshake() {
        swap->tryAnswer([this](int32_t) { ++handshakes; });
    }

    // The engine's shutdown: stop, release a waiting swap, wake, join.
    void shutdown(const std::shared_ptr<DataLoad>& loader) {
        loader->stop(true);
        swap->release();
        worker.join();
        stopAudio = true;
        audio.join();
    }

    // Whether the loader waits for the audio thread at the key.
    bool swapWaitsAt(int32_t key) { return swap->waitsAt(key); }

    int32_t swapKey() { return swap->swappingKey(); }

    void waitIdle(DataLoad& loader) {
        for (int i = 0; i < 20000 && !loader.isIdle(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        ASSERT_TRUE(loader.isIdle());
    }

    std::shared_ptr<Channel> channel(DataLoad& loader, const std::string& file) {
        return loader.setupData().kitData->channels.at(file);
    }

    std::shared_ptr<Key> activeKey(DataLoad& loader, int key) {
        return loader.setupData().mapData->getMap("active")->keys[static_cast<std::size_t>(key)];
    }

    test::TempDir dir;
    SampleRate rate;
    KeySwap* swap = nullptr;
    boost::thread worker;
    std::thread audio;
    std::atomic<bool> stopAudio{false};
    std::atomic<bool> pauseAudio{false};
    std::atomic<int> handshakes{0};
};

} // namespace

TEST_F(DataLoadTest, CreationReadsTheLibraryAndAddsTheActiveMap) {
    auto loader = makeLoader();
    const auto& setup = loader->setupData();
    EXPECT_TRUE(setup.kitData->hasKit("k1"));
    ASSERT_NE(setup.mapData->getMap("active"), nullptr);
    EXPECT_TRUE(loader->isIdle());
    EXPECT_EQ(loader->loader().getMemoryBytes(), 0);

    // A library that already defines "active" cannot be read.
    dir.write(
        "samples-db/tSetupDataKitMap.xml",
        std::string(R"(<SetupDataKitMap><Map><KitName>active</KitName></Map></SetupDataKitMap>)"));
    EXPECT_THAT([&] { makeLoader(); }, ::testing::ThrowsMessage<std::logic_error>(
                                           HasSubstr("The map name already exists")));
}

TEST_F(DataLoadTest, SwitchLoadsKeyByKeyAndSharesFiles) {
    auto loader = makeLoader();
    MemoryListener listener;
    loader->loader().setListener(&listener);
    start(loader);

    loader->requestKit("k1");
    waitIdle(*loader);
    EXPECT_EQ(handshakes, 200); // one per key slot, even for empty ones
    EXPECT_EQ(loader->loader().getMemoryBytes(), 3 * kFileBytes);
    EXPECT_EQ(listener.take(), (std::vector<int32_t>{kFileBytes, 2 * kFileBytes, 3 * kFileBytes}));
    ASSERT_NE(channel(*loader, "a.wav")->stream, nullptr);
    EXPECT_EQ(channel(*loader, "a.wav")->stream->frameCount(), kFrames);
    EXPECT_EQ(activeKey(*loader, 36), loader->setupData().mapData->getMap("k1")->keys[36]);

    // Note queries see the loaded kit.
    ChannelList played;
    int32_t start = 0, end = 0;
    loader->getChannels(36, 100, played, start, end);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0]->fileName, "a.wav");
    EXPECT_EQ(played[1]->fileName, "shared.wav");
    std::vector<int32_t> types;
    loader->getType(36, types);
    EXPECT_EQ(types, std::vector<int32_t>{1});

    // k1 -> k2: shared.wav stays on key 36 (same stream, counted once), a.wav goes, c.wav comes;
    // moving.wav goes from key 38 to key 40, so it is released first and read again.
    const auto sharedStream = channel(*loader, "shared.wav")->stream;
    const auto movingStream = channel(*loader, "moving.wav")->stream;
    handshakes = 0;
    loader->requestKit("k2");
    waitIdle(*loader);
    EXPECT_EQ(handshakes, 200);
    EXPECT_EQ(loader->loader().getMemoryBytes(), 3 * kFileBytes);
    EXPECT_EQ(channel(*loader, "shared.wav")->stream, sharedStream);
    EXPECT_EQ(channel(*loader, "shared.wav")->useCount.count(), 1);
    EXPECT_EQ(channel(*loader, "a.wav")->stream, nullptr);
    ASSERT_NE(channel(*loader, "moving.wav")->stream, nullptr);
    EXPECT_NE(channel(*loader, "moving.wav")->stream, movingStream);
    EXPECT_EQ(activeKey(*loader, 38), nullptr);
    EXPECT_EQ(activeKey(*loader, 40), loader->setupData().mapData->getMap("k2")->keys[40]);
    // key 36: a.wav released, c.wav loaded; key 38 released; key 40 loaded.
    EXPECT_EQ(listener.take(), (std::vector<int32_t>{2 * kFileBytes, 3 * kFileBytes, 2 * kFileBytes,
                                                     3 * kFileBytes}));

    // The kit that is already active: handshakes, but no file is touched.
    handshakes = 0;
    loader->requestKit("k2");
    waitIdle(*loader);
    EXPECT_EQ(handshakes, 200);
    EXPECT_TRUE(listener.take().empty());
    EXPECT_EQ(loader->loader().getMemoryBytes(), 3 * kFileBytes);

    // A listener that comes later (an editor opened after the kit loaded) hears the total at once.
    MemoryListener late;
    loader->loader().setListener(&late);
    EXPECT_EQ(late.take(), std::vector<int32_t>{3 * kFileBytes});
    EXPECT_TRUE(listener.take().empty());

    loader->loader().setListener(nullptr);
    shutdown(loader);
}

TEST_F(DataLoadTest, FilesAreConvertedToTheRateOfTheirLoad) {
    auto loader = makeLoader();
    rate.set(48000.0f);
    start(loader);
    loader->requestKit("k1");
    waitIdle(*loader);
    const auto stream = channel(*loader, "a.wav")->stream;
    ASSERT_NE(stream, nullptr);
    EXPECT_GT(stream->frameCount(), kFrames);
    EXPECT_EQ(loader->loader().getMemoryBytes(), 3 * static_cast<int32_t>(stream->byteSize()));
    shutdown(loader);
}

namespace {

// The rate of every loaded stream; read while the loader waits for the audio thread or is idle.
std::multiset<float> loadedRates(DataLoad& loader) {
    std::multiset<float> rates;
    for (const auto& entry : loader.setupData().kitData->channels)
        if (const auto& stream = entry.second->stream) rates.insert(stream->sampleRate());
    return rates;
}

} // namespace

// After a change of the rate the current kit is loaded again: first every key is released, key
// by key after its handshake, then the kit is loaded afresh, so the kit never holds two rates.
// The memory figure follows. A reload at the rate the streams have touches no file.
TEST_F(DataLoadTest, ReloadAtANewRateLoadsTheKitAgainAtThatRate) {
    auto loader = makeLoader();
    MemoryListener listener;
    loader->loader().setListener(&listener);
    EXPECT_TRUE(loader->tryReloadKit()); // nothing loaded yet: nothing to do
    EXPECT_TRUE(loader->isIdle());
    start(loader);
    loader->requestKit("k1");
    waitIdle(*loader);
    listener.take();
    const auto oldStream = channel(*loader, "a.wav")->stream;
    EXPECT_EQ(loadedRates(*loader), (std::multiset<float>{44100.0f, 44100.0f, 44100.0f}));

    handshakes = 0;
    EXPECT_TRUE(loader->tryReloadKit());
    waitIdle(*loader);
    EXPECT_EQ(handshakes, 200);
    EXPECT_TRUE(listener.take().empty());
    EXPECT_EQ(channel(*loader, "a.wav")->stream, oldStream);

    rate.set(48000.0f);
    handshakes = 0;
    EXPECT_TRUE(loader->tryReloadKit());
    waitIdle(*loader);
    EXPECT_EQ(handshakes, 2 + 200); // keys 36 and 38 released, then the whole walk
    EXPECT_EQ(loadedRates(*loader), (std::multiset<float>{48000.0f, 48000.0f, 48000.0f}));
    const auto stream = channel(*loader, "a.wav")->stream;
    ASSERT_NE(stream, nullptr);
    EXPECT_NEAR(stream->frameCount(), kFrames * 48000 / 44100, 1);
    const auto bytes = static_cast<int32_t>(stream->byteSize());
    EXPECT_EQ(loader->loader().getMemoryBytes(), 3 * bytes);
    // Released down to nothing, then loaded at the new rate.
    EXPECT_EQ(listener.take(),
              (std::vector<int32_t>{2 * kFileBytes, kFileBytes, 0, bytes, 2 * bytes, 3 * bytes}));
    EXPECT_EQ(activeKey(*loader, 36), loader->setupData().mapData->getMap("k1")->keys[36]);
    EXPECT_EQ(activeKey(*loader, 38), loader->setupData().mapData->getMap("k1")->keys[38]);
    EXPECT_EQ(loader->currentKit(), "k1");

    loader->loader().setListener(nullptr);
    shutdown(loader);
}

// A rate change while a kit is being switched to: the switch starts again at the new rate, and
// what it had loaded at the old one is released before anything is loaded at the new.
TEST_F(DataLoadTest, RateChangeDuringASwitchRestartsItAtTheNewRate) {
    auto loader = makeLoader();
    start(loader);
    pauseAudio = true;
    // Plays the audio thread's part by hand: answers every swap until the loader waits at `key`.
    const auto answerUntilSwapAt = [&](int32_t key) {
        for (int i = 0; i < 20000; ++i) {
            if (swap->waitsAt(key)) return true;
            answerHandshake();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    };
    loader->requestKit("k1");
    ASSERT_TRUE(answerUntilSwapAt(37)); // key 36 is loaded
    EXPECT_EQ(loadedRates(*loader), (std::multiset<float>{44100.0f, 44100.0f}));

    rate.set(96000.0f);
    EXPECT_TRUE(loader->tryReloadKit());
    // The restarted switch releases key 36 before it loads anything at the new rate.
    ASSERT_TRUE(answerUntilSwapAt(36));
    EXPECT_EQ(loadedRates(*loader), (std::multiset<float>{44100.0f, 44100.0f}));
    ASSERT_TRUE(answerUntilSwapAt(0));
    EXPECT_TRUE(loadedRates(*loader).empty());

    pauseAudio = false;
    waitIdle(*loader);
    EXPECT_EQ(loadedRates(*loader), (std::multiset<float>{96000.0f, 96000.0f, 96000.0f}));
    EXPECT_EQ(loader->loader().getMemoryBytes(),
              3 * static_cast<int32_t>(channel(*loader, "a.wav")->stream->byteSize()));
    EXPECT_EQ(activeKey(*loader, 38), loader->setupData().mapData->getMap("k1")->keys[38]);
    shutdown(loader);
}

TEST_F(DataLoadTest, MissingFileIsReportedOnceAndSilencesOnlyItsOwnChannel) {
    MessageRecorder messages;
    auto loader = makeLoader();
    start(loader);

    ::testing::internal::CaptureStdout();
    loader->requestKit("broken");
    waitIdle(*loader);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("UnableToFindSomeSamples:Error : Unable to open file \""));
    EXPECT_THAT(out, HasSubstr("missing.wav\" for reading.\n"));
    EXPECT_EQ(
        messages.take(),
        std::vector<std::string>{"ERROR: Unable to find some samples. Please re-install tombelo."});
    // Every key of the kit is switched, the ones after the failing file too.
    const auto& broken = loader->setupData().mapData->getMap("broken")->keys;
    for (const int key : {36, 37, 38})
        EXPECT_EQ(activeKey(*loader, key), broken[static_cast<std::size_t>(key)]) << key;
    // The failed file holds an empty stream, counted in use but not in memory.
    const auto missing = channel(*loader, "missing.wav");
    ASSERT_NE(missing->stream, nullptr);
    EXPECT_EQ(missing->stream->frameCount(), 0);
    EXPECT_EQ(missing->useCount.count(), 1);
    EXPECT_EQ(loader->loader().getMemoryBytes(), 3 * kFileBytes); // a, shared, moving
    EXPECT_EQ(swapKey(), -1); // the audio thread may play every key again

    // An unknown kit and a kit without a map are reported the same way; the active kit stays.
    ::testing::internal::CaptureStdout();
    loader->requestKit("no-such-kit");
    waitIdle(*loader);
    loader->requestKit("unmapped");
    waitIdle(*loader);
    const std::string out2 = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out2, HasSubstr("UnableToFindSomeSamples:LoaderSetupData::zo::LoaderSetupData::"
                                "loadKit: The kit name does not exist : no-such-kit\n"));
    EXPECT_THAT(out2, HasSubstr("The kit has no key map : unmapped\n"));
    EXPECT_EQ(messages.take().size(), 2u);
    EXPECT_NE(activeKey(*loader, 36), nullptr);

    // The worker goes on: a good kit still loads, and the failed file is let go with its key.
    loader->requestKit("k1");
    waitIdle(*loader);
    EXPECT_EQ(activeKey(*loader, 37), nullptr);
    EXPECT_EQ(activeKey(*loader, 38), loader->setupData().mapData->getMap("k1")->keys[38]);
    EXPECT_EQ(missing->stream, nullptr);
    EXPECT_EQ(missing->useCount.count(), 0);
    shutdown(loader);
}

TEST_F(DataLoadTest, RequestDuringSwitchRestartsFromKeyZeroWithTheLatestKit) {
    auto loader = makeLoader();
    start(loader);
    pauseAudio = true; // the switch waits at its first slot
    loader->requestKit("k1");
    for (int i = 0; i < 2000 && !swapWaitsAt(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(loader->isIdle());

    loader->requestKit("k2");
    pauseAudio = false;
    waitIdle(*loader);
    EXPECT_EQ(activeKey(*loader, 36), loader->setupData().mapData->getMap("k2")->keys[36]);
    EXPECT_EQ(activeKey(*loader, 38), nullptr);
    EXPECT_EQ(channel(*loader, "a.wav")->stream, nullptr);
    EXPECT_EQ(loader->loader().getMemoryBytes(), 3 * kFileBytes);
    shutdown(loader);
}

TEST_F(DataLoadTest, DestructionWhileASwitchWaitsForTheAudioThread) {
    auto loader = makeLoader();
    start(loader);
    pauseAudio = true; // no rendering: the switch waits at its first slot
    loader->requestKit("k1");
    for (int i = 0; i < 2000 && !swapWaitsAt(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(swapWaitsAt(0));

    shutdown(loader); // returns: the worker left the switch and ended
    EXPECT_EQ(swapKey(), -1);
    EXPECT_EQ(activeKey(*loader, 36), nullptr);
    EXPECT_EQ(loader->loader().getMemoryBytes(), 0);
}

// A stop that comes while the loader announces a swap finds nothing to release yet; the swap it
// then waits for is never answered. The stop alone, with a wake-up, must end that wait.
TEST_F(DataLoadTest, StopEndsAWaitForTheAudioThreadThatNoOneAnswers) {
    auto loader = makeLoader();
    start(loader);
    pauseAudio = true;
    loader->requestKit("k1");
    for (int i = 0; i < 2000 && !swapWaitsAt(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(swapWaitsAt(0));

    loader->stop(true);
    swap->release(); // as the engine wakes it
    std::promise<void> ended;
    std::thread joiner([&] {
        worker.join();
        ended.set_value();
    });
    if (ended.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the loader still waits for the audio thread after the stop";
        std::abort(); // the worker is stuck with objects this test owns
    }
    joiner.join();
    EXPECT_EQ(swapKey(), -1);
    EXPECT_EQ(activeKey(*loader, 36), nullptr);
    stopAudio = true;
    audio.join();
}

namespace {

// What a series of switches leaves behind: the memory notices, the messages, and every
// channel's use count and loaded samples.
struct SwitchOutcome {
    std::vector<int32_t> notices;
    std::vector<std::string> messages;
    std::vector<std::string> channels; // "file uses rate frames bytes..." per channel
    int handshakes = 0;

    bool operator==(const SwitchOutcome& o) const {
        return notices == o.notices && messages == o.messages && channels == o.channels &&
               handshakes == o.handshakes;
    }
};

void PrintTo(const SwitchOutcome& o, std::ostream* os) {
    *os << "notices:";
    for (const auto n : o.notices)
        *os << ' ' << n;
    *os << "; handshakes " << o.handshakes << "; messages " << o.messages.size();
    for (const auto& c : o.channels)
        *os << "\n  " << c.substr(0, 60);
}

} // namespace

// Files read ahead by the loader's worker threads give the same kit, the same memory notices in
// the same order and the same errors as files read by the loader thread alone, whatever the
// number of workers: a kit switch, a switch that keeps one file and reads another again
// (moving.wav goes from key 38 to 40), and a kit with a missing file, at a converted rate.
TEST_F(DataLoadTest, WorkerThreadsChangeNeitherTheKitNorTheNotices) {
    // Files long enough that the walk catches up with the workers.
    for (const char* name : {"a.wav", "c.wav", "shared.wav", "moving.wav"})
        writeSample(name, 20000 + static_cast<int32_t>(std::string(name).size()) * 1000);
    rate.set(48000.0f);
    const char* given = std::getenv("XDG_CACHE_HOME");
    const std::string previous = given ? given : "";
    int round = 0;
    const auto run = [&](unsigned workers) {
        // A cache of its own for every round, so that each converts its files.
        const std::string cache = dir.str() + "/cache-" + std::to_string(++round);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        MessageRecorder messages;
        MemoryListener listener;
        auto loader = makeLoader();
        loader->loader().setWorkerCount(workers);
        loader->loader().setListener(&listener);
        handshakes = 0;
        stopAudio = false;
        start(loader);
        ::testing::internal::CaptureStdout();
        for (const char* kit : {"k1", "k2", "broken", "k1"}) {
            loader->requestKit(kit);
            waitIdle(*loader);
        }
        ::testing::internal::GetCapturedStdout();
        SwitchOutcome outcome;
        outcome.handshakes = handshakes;
        shutdown(loader);
        outcome.notices = listener.take();
        outcome.messages = messages.take();
        for (const auto& [file, ch] : loader->setupData().kitData->channels) {
            std::string text = file + " " + std::to_string(ch->useCount.count());
            if (ch->stream) {
                text += " " + std::to_string(ch->stream->sampleRate()) + " " +
                        std::to_string(ch->stream->frameCount()) + " ";
                const auto* data = ch->stream->channelData(0);
                text.append(reinterpret_cast<const char*>(data), ch->stream->byteSize());
            }
            outcome.channels.push_back(text);
        }
        return outcome;
    };
    const SwitchOutcome alone = run(0);
    EXPECT_EQ(alone.messages.size(), 1u); // the missing file of "broken"
    EXPECT_EQ(alone.handshakes, 4 * 200);
    for (const unsigned workers : {1u, 3u})
        EXPECT_EQ(run(workers), alone) << workers << " workers";
    if (previous.empty())
        unsetenv("XDG_CACHE_HOME");
    else
        setenv("XDG_CACHE_HOME", previous.c_str(), 1);
}
