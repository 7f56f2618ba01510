#pragma once

// What the stress and fault tests share: a sample library of several kits over shared files,
// written by the test; an engine driven like a host; the bound on how long a test may run; and
// the consistency checks of the loader's bookkeeping once it is idle.

#include "common/TempDir.h"
#include "engine/PluginProcess.h"
#include "library/AudioStreamWav.h"
#include "library/Int24.h"
#include "library/WavWrite.h"
#include "support/Message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zo::test {

struct SampleFile {
    std::string name;
    int32_t frames = 1000;
    int32_t value = 2000000; // every frame
};

// Keys and the files each key sounds together. A file that is not among the written ones is
// missing on disk.
struct KitSpec {
    std::string name;
    std::map<int, std::vector<std::string>> keys;
};

// Every kit key gets its own sample, layer, part and instrument; files are shared between keys
// and kits by name, as the library shares channels.
inline void writeKitLibrary(const TempDir& dir, const std::vector<SampleFile>& files,
                            const std::vector<KitSpec>& kits, uint32_t rate = 48000) {
    std::string setup = "<SetupData><VelocityGroup><Name>all</Name>"
                        "<Velocity><start>1</start><end>127</end></Velocity></VelocityGroup>";
    std::string kitMap = "<SetupDataKitMap>";
    for (const auto& kit : kits) {
        std::string kitXml =
            "<Kit><Showname>" + kit.name + "</Showname><Name>" + kit.name + "</Name>";
        std::string mapXml = "<Map><KitName>" + kit.name + "</KitName>";
        for (const auto& [key, keyFiles] : kit.keys) {
            const std::string id = kit.name + "-" + std::to_string(key);
            setup += "<Sample><Name>s-" + id + "</Name>";
            for (const auto& file : keyFiles)
                setup += "<Channel><Filename>" + file +
                         "</Filename><Name>c</Name>"
                         "<ChannelNumber>0</ChannelNumber><Pan>0.5</Pan></Channel>";
            setup += "</Sample><Layer><Name>l-" + id + "</Name><Sample>s-" + id +
                     "</Sample></Layer><Part><VelocityGroup>all</VelocityGroup><Showname>P" +
                     "</Showname><Name>p-" + id + "</Name><Layer>l-" + id +
                     "</Layer></Part><Instrument><Showname>I</Showname><Name>i-" + id +
                     "</Name><Type>1</Type><Part>p-" + id + "</Part></Instrument>";
            kitXml += "<Instrument>i-" + id + "</Instrument>";
            mapXml += "<Key><Number>" + std::to_string(key) +
                      "</Number><Part><VelEnd>127</VelEnd><VelStart>1</VelStart><Name>p-" + id +
                      "</Name></Part></Key>";
        }
        kitMap += kitXml + "</Kit>" + mapXml + "</Map>";
    }
    dir.write("samples-db/tSetupData.xml", setup + "</SetupData>");
    dir.write("samples-db/tSetupDataKitMap.xml", kitMap + "</SetupDataKitMap>");
    boost::filesystem::create_directories(dir.path() / "samples-db" / "t");
    for (const auto& file : files) {
        std::vector<uint8_t> bytes(static_cast<std::size_t>(file.frames) * 3);
        for (int32_t i = 0; i < file.frames; ++i)
            writeInt24(&bytes[static_cast<std::size_t>(i) * 3], file.value);
        writeWavInt24((dir.path() / "samples-db" / "t" / file.name).string(), {bytes.data()},
                      file.frames, rate);
    }
}

// Runs body on a thread of its own and waits for it at most `bound`. A body still running then
// is taken for a deadlock, and the program stops at once: its objects are still in use.
template <class Body>
void finishesWithin(std::chrono::seconds bound, const std::string& what, Body body) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        body();
        done.set_value();
    });
    if (finished.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %lld s: taken for a deadlock\n", what.c_str(),
                     static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::abort();
    }
    worker.join();
}

inline const char* const kUnableToFindSamples =
    "ERROR: Unable to find some samples. Please re-install tombelo.";

// Drives an engine the way the host binding does: one EngineBlock per block.
class BlockDriver {
public:
    explicit BlockDriver(PluginProcess& engine) : engine(engine) {}

    // Renders one block; false when an output sample is not a finite number.
    bool render(int32_t frames, const std::vector<MidiEvent>& midi = {}) {
        left.assign(static_cast<std::size_t>(std::max(frames, 0)), -1.0f);
        right.assign(left.size(), -1.0f);
        HostTime time;
        time.sampleRate = rate;
        time.tempo = tempo;
        float* out[2] = {left.data(), right.data()};
        engine.render(EngineBlock(frames, &time, midi, out));
        return std::all_of(left.begin(), left.end(), [](float x) { return std::isfinite(x); }) &&
               std::all_of(right.begin(), right.end(), [](float x) { return std::isfinite(x); });
    }

    // Renders silent blocks until the requested kit is loaded; false when it never is.
    bool untilKitLoaded(int32_t frames = 64) {
        return waitForKit(engine, [&] { render(frames); }) == KitWait::kLoaded;
    }

    float peak() const {
        float p = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i)
            p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
        return p;
    }

    PluginProcess& engine;
    float rate = 48000.0f;
    double tempo = 120.0;
    std::vector<float> left, right;
};

// The loader's bookkeeping, once it is idle: the memory figure is the sum of the loaded streams;
// a channel is counted once for every time an active key slot holds it, holds a stream exactly
// while it is counted, and the active slots are those of the kit.
inline void expectLoaderConsistent(DataLoad& loader, const std::string& kit) {
    LoaderSetupData& setup = loader.setupData();
    const auto active = setup.mapData->getMap(kActiveMapName);
    const auto kitMap = setup.mapData->getMap(kit);
    ASSERT_NE(kitMap, nullptr) << kit;
    std::map<const Channel*, int> uses;
    for (int32_t key = 0; key < static_cast<int32_t>(kKeyCount); ++key) {
        EXPECT_EQ(active->keys[static_cast<std::size_t>(key)],
                  kitMap->keys[static_cast<std::size_t>(key)])
            << "key " << key;
        if (!active->keys[static_cast<std::size_t>(key)]) continue;
        ChannelList channels;
        setup.getChannels(kActiveMapName, key, channels);
        for (const auto& c : channels)
            ++uses[c.get()];
    }
    int64_t sum = 0;
    for (const auto& [file, channel] : setup.kitData->channels) {
        EXPECT_EQ(channel->useCount.count(), uses[channel.get()]) << file;
        EXPECT_EQ(channel->stream != nullptr, uses[channel.get()] > 0) << file;
        if (channel->stream) sum += channel->stream->byteSize();
    }
    EXPECT_EQ(loader.loader().getMemoryBytes(), sum);
}

} // namespace zo::test
