// Engines created and destroyed hundreds of times, at every stage of a kit switch: before any
// block, while a swap waits for the audio thread, while the loader reads a file, after the kit
// is in; and two instances side by side in one process, sharing the log but not their kits.
// Destruction must always return; a hang shows as the bound running out.

#include "stress/StressSupport.h"

#include "support/EventListener.h"
#include "support/NewProcess.h"

#include <condition_variable>
#include <random>
#include <sstream>

using namespace zo;
using namespace zo::test;

namespace {

const std::vector<SampleFile> kLifecycleFiles = {
    {"a.wav", 1000, 1000000},
    {"long.wav", 480000, 500000}, // ten seconds: the loader is busy with it for a while
    {"b.wav", 2000, -800000},
};

const std::vector<KitSpec> kLifecycleKits = {
    {"kit-tombelo", {{2, {"a.wav"}}, {3, {"long.wav", "b.wav"}}, {36, {"a.wav"}}}},
    {"other", {{3, {"b.wav"}}, {40, {"long.wav"}}}},
};

// Holds the loader inside its first memory notice, that is right after it has read a file and
// before it moves on, until the test lets it go.
class FileReadGate : public IEventListener {
public:
    void onCount(int32_t, int32_t, int32_t) override {
        std::unique_lock<std::mutex> lock(mutex);
        if (reached) return;
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void onValue(int32_t, int32_t, double) override {}

    bool isReached() {
        std::lock_guard<std::mutex> lock(mutex);
        return reached;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
};

} // namespace

TEST(Lifecycle, EnginesAreDestroyedAtEveryStageOfASwitch) {
    TempDir dir;
    writeKitLibrary(dir, kLifecycleFiles, kLifecycleKits);
    MessageRecorder quiet;
    finishesWithin(std::chrono::seconds(300), "creating and destroying engines", [&] {
        std::mt19937 rng(1234);
        for (int i = 0; i < 300; ++i) {
            auto engine = std::make_unique<PluginProcess>(dir.str());
            BlockDriver host(*engine);
            // 0 blocks: the first swap waits for the audio thread; 3 to 5: the loader is reading
            // the long file of key 3 (or has just finished); more: anywhere later, or done.
            const int stage = i % 4;
            const int blocks = stage == 0 ? 0 : stage == 1 ? 3 + int(rng() % 3) : int(rng() % 400);
            engine->setSampleRate(48000.0f); // requests the default kit
            for (int b = 0; b < blocks; ++b)
                host.render(1 + int32_t(rng() % 256), {midiMessage(0x90, 36, 100)});
            if (stage == 3) engine->getDataLoad().requestKit("other");
            if (stage == 3) host.render(64);
            engine.reset();
        }
    });
}

TEST(Lifecycle, DestructionWhileTheLoaderIsBetweenFiles) {
    TempDir dir;
    writeKitLibrary(dir, kLifecycleFiles, kLifecycleKits);
    MessageRecorder quiet;
    for (int i = 0; i < 20; ++i) {
        FileReadGate gate;
        auto engine = std::make_unique<PluginProcess>(dir.str());
        engine->setEventListener(&gate);
        BlockDriver host(*engine);
        // Slots 0 to 2 take a block each; the loader then reads a.wav for key 2 and stops in
        // its notice, while the audio thread goes on.
        for (int b = 0; b < 100000 && !gate.isReached(); ++b) {
            host.render(32);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ASSERT_TRUE(gate.isReached());
        finishesWithin(std::chrono::seconds(60), "destruction while the loader is busy", [&] {
            std::thread destroyer([&] { engine.reset(); });
            gate.release();
            destroyer.join();
        });
    }
}

TEST(Lifecycle, TwoInstancesShareTheLogButNotTheirKits) {
    const std::string log = runInNewProcess([] {
        TempDir root; // inside the new process, which ends right after this body
        ::setenv("XDG_DATA_HOME", root.str().c_str(), 1);
        boost::filesystem::create_directories(root.path() / "tombeloRTAS" / "logs");
        TempDir one, two;
        writeKitLibrary(one, {{"one.wav", 1000, 1000000}}, {{"kit-tombelo", {{36, {"one.wav"}}}}});
        writeKitLibrary(two, {{"two.wav", 3000, -1000000}}, {{"kit-tombelo", {{38, {"two.wav"}}}}});
        MessageRecorder messages;

        std::ostringstream out;
        {
            PluginProcess first(one.str());
            PluginProcess second(two.str());
            // Both render at once, each on its own audio thread; once its kit is in, each asks
            // for a kit its library does not have.
            bool loaded[2] = {false, false};
            finishesWithin(std::chrono::seconds(120), "two instances loading", [&] {
                const auto play = [](PluginProcess& engine, const char* unknownKit) {
                    BlockDriver host(engine);
                    if (!host.untilKitLoaded()) return false;
                    engine.getDataLoad().requestKit(unknownKit);
                    return host.untilKitLoaded();
                };
                std::thread audio([&] { loaded[1] = play(second, "only-in-two"); });
                loaded[0] = play(first, "only-in-one");
                audio.join();
            });
            out << loaded[0] << loaded[1] << " ";
            out << first.getDataLoad().loader().getMemoryBytes() << " "
                << second.getDataLoad().loader().getMemoryBytes() << " "
                << (first.getDataLoad().setupData().mapData->getMap("active")->keys[36] != nullptr)
                << (first.getDataLoad().setupData().mapData->getMap("active")->keys[38] != nullptr)
                << (second.getDataLoad().setupData().mapData->getMap("active")->keys[36] != nullptr)
                << (second.getDataLoad().setupData().mapData->getMap("active")->keys[38] != nullptr)
                << " " << messages.take().size() << "\n";
        }
        out << readFile(root.str() + "/tombeloRTAS/logs/tombeloRTAS.log");
        return out.str();
    });
    std::istringstream in(log);
    std::string figures;
    std::getline(in, figures);
    // The kits requested at the first block are each engine's own; the unknown kits are reported
    // once each (two messages, and two whole log lines).
    EXPECT_EQ(figures, "11 3000 9000 1001 2");
    int unknownOne = 0, unknownTwo = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("error - UnableToFindSomeSamples:") == std::string::npos) continue;
        unknownOne += line.find("The kit name does not exist : only-in-one") != std::string::npos;
        unknownTwo += line.find("The kit name does not exist : only-in-two") != std::string::npos;
    }
    EXPECT_EQ(unknownOne, 1);
    EXPECT_EQ(unknownTwo, 1);
}
