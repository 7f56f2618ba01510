#pragma once

// A tiny sample library written by the test: every listed key plays one part
// whose samples are short constant or impulse signals, so the engine's output
// can be predicted exactly.

#include "common/TempDir.h"
#include "engine/PluginProcess.h"
#include "library/AudioStreamWav.h"
#include "library/Int24.h"
#include "library/WavWrite.h"

#include <boost/thread/lock_guard.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zo::test {

// Every frame of a constant test sample, unless its channel gives another value.
inline constexpr int32_t kTestSampleValue = 4194304;

struct TestChannel {
    std::string file;
    float pan = 0.5f;
    int channelNumber = 0;
    int32_t value = kTestSampleValue; // every frame, or only the first with `impulse`
    int32_t frames = 1000;
    bool impulse = false;
};

struct TestKey {
    int key;
    std::vector<TestChannel> channels;
    int type = 1;
};

// Velocity ranges of every part: 1-95 and 96-127.
inline std::string setupXml(const std::vector<TestKey>& keys) {
    std::string xml = "<SetupData><VelocityGroup><Name>vg</Name>"
                      "<Velocity><start>1</start><end>95</end></Velocity>"
                      "<Velocity><start>96</start><end>127</end></Velocity></VelocityGroup>";
    for (const auto& k : keys) {
        const std::string id = std::to_string(k.key);
        xml += "<Sample><Name>s" + id + "</Name>";
        for (const auto& c : k.channels)
            xml += "<Channel><Filename>" + c.file + "</Filename><Name>c</Name><ChannelNumber>" +
                   std::to_string(c.channelNumber) + "</ChannelNumber><Pan>" +
                   std::to_string(c.pan) + "</Pan></Channel>";
        xml += "</Sample>";
    }
    for (const auto& k : keys) {
        const std::string id = std::to_string(k.key);
        xml += "<Layer><Name>l" + id + "</Name><Sample>s" + id + "</Sample></Layer>";
        xml += "<Part><VelocityGroup>vg</VelocityGroup><Showname>P</Showname><Name>p" + id +
               "</Name><Layer>l" + id + "</Layer><Layer>l" + id + "</Layer></Part>";
        xml += "<Instrument><Showname>I</Showname><Name>i" + id + "</Name><Type>" +
               std::to_string(k.type) + "</Type><Part>p" + id + "</Part></Instrument>";
    }
    return xml + "</SetupData>";
}

inline std::string kitMapXml(const std::vector<TestKey>& keys) {
    std::string xml = "<SetupDataKitMap><Kit><Showname>K</Showname><Name>kit-tombelo</Name>";
    for (const auto& k : keys)
        xml += "<Instrument>i" + std::to_string(k.key) + "</Instrument>";
    xml += "</Kit><Map><KitName>kit-tombelo</KitName>";
    for (const auto& k : keys)
        xml += "<Key><Number>" + std::to_string(k.key) +
               "</Number><Part><VelEnd>127</VelEnd>"
               "<VelStart>1</VelStart><Name>p" +
               std::to_string(k.key) + "</Name></Part></Key>";
    return xml + "</Map></SetupDataKitMap>";
}

inline void writeTestLibrary(const TempDir& dir, const std::vector<TestKey>& keys,
                             uint32_t fileRate = 48000) {
    dir.write("samples-db/tSetupData.xml", setupXml(keys));
    dir.write("samples-db/tSetupDataKitMap.xml", kitMapXml(keys));
    boost::filesystem::create_directories(dir.path() / "samples-db" / "t");
    for (const auto& k : keys)
        for (const auto& c : k.channels) {
            std::vector<uint8_t> bytes(static_cast<std::size_t>(c.frames) * 3, 0);
            for (int32_t i = 0; i < (c.impulse ? 1 : c.frames); ++i)
                writeInt24(&bytes[static_cast<std::size_t>(i) * 3], c.value);
            writeWavInt24((dir.path() / "samples-db" / "t" / c.file).string(), {bytes.data()},
                          c.frames, fileRate);
        }
}

// The engine's voices, oldest first.
inline std::vector<Voice> voiceList(const PluginProcess& engine) {
    const VoicePool& pool = engine.getVoices();
    return {pool.begin(), pool.end()};
}

// Drives an engine like a host: one EngineBlock per block with the block's MIDI, the rate and
// the host's time.
class Host {
public:
    explicit Host(PluginProcess& engine, float rate = 48000.0f) : engine(engine), rate(rate) {}

    void block(int32_t frames, const std::vector<MidiEvent>& midi = {}) {
        left.assign(static_cast<std::size_t>(frames), -1.0f);
        right.assign(static_cast<std::size_t>(frames), -1.0f);
        roomLeft.assign(static_cast<std::size_t>(frames), -1.0f);
        roomRight.assign(static_cast<std::size_t>(frames), -1.0f);
        HostTime time;
        time.sampleRate = rate;
        time.tempo = tempo;
        time.playing = hostPlaying;
        time.samplePosition = hostPosition;
        time.hasPpqPosition = ppqPosition.has_value();
        time.ppqPosition = ppqPosition.value_or(0.0);
        float* out[4] = {left.data(), right.data(), roomLeft.data(), roomRight.data()};
        engine.render(EngineBlock(frames, &time, midi, out, room ? 4 : 2));
        if (hostPlaying) hostPosition += frames;
    }

    // Renders silent blocks until the kit is loaded.
    void loadKit(int32_t frames = 64) {
        ASSERT_EQ(waitForKit(engine, [&] { block(frames); }), KitWait::kLoaded);
    }

    PluginProcess& engine;
    float rate;
    double tempo = 120.0;
    bool hostPlaying = false;
    int32_t hostPosition = 0;
    // The musical position the host tells, if it does.
    std::optional<double> ppqPosition;
    // Whether the host takes the "Room" bus (roomLeft, roomRight; untouched without it).
    bool room = false;
    std::vector<float> left, right, roomLeft, roomRight;
};

} // namespace zo::test
