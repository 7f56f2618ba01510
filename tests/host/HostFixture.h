#pragma once

// Instances over a data folder written by the test (empty: no kit, no
// rhythms), with an engine that records what the shell hands it.

#include "common/TempDir.h"
#include "engine/PluginProcess.h"
#include "host/PluginInstance.h"
#include "host/ProcessShell.h"
#include "support/Message.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zo::test {

// Passes everything on to the real engine after noting it.
class RecordingEngine : public PluginProcess {
public:
    using PluginProcess::PluginProcess;

    void midiEvent(const MidiEvent& event) override {
        events.push_back(event);
        PluginProcess::midiEvent(event);
    }
    void render(const EngineBlock& block) override {
        eventsPerBlock.push_back(block.eventCount);
        PluginProcess::render(block);
    }

    std::vector<MidiEvent> events;
    // How many host events each block carried.
    std::vector<std::size_t> eventsPerBlock;
};

// The loader reports the missing default kit of an empty data folder; the
// tests have no use for the message.
class QuietMessages {
public:
    QuietMessages() {
        setMessageHandler([](const std::string&, const std::string&) {});
    }
    ~QuietMessages() { setMessageHandler({}); }
};

// A host that records the editor's changes instead of applying them.
class RecordingHost : public host::IControlEditSink {
public:
    void beginControlEdit(int32_t index) override {
        calls.push_back("begin " + std::to_string(index));
    }
    void controlEdited(int32_t index, int32_t value) override {
        calls.push_back("set " + std::to_string(index) + " " + std::to_string(value));
    }
    void endControlEdit(int32_t index) override { calls.push_back("end " + std::to_string(index)); }
    std::vector<std::string> calls;
};

class InstanceTest : public ::testing::Test {
protected:
    InstanceTest()
        : instance([this] {
              auto engine = std::make_shared<RecordingEngine>(data.str());
              recorder = engine.get();
              return engine;
          }) {}

    // Stereo blocks; inputs keep what the test puts there.
    struct Block {
        explicit Block(int32_t frames, float value = 0.0f)
            : inL(static_cast<std::size_t>(frames), value),
              inR(static_cast<std::size_t>(frames), value),
              outL(static_cast<std::size_t>(frames), -9.0f),
              outR(static_cast<std::size_t>(frames), -9.0f) {}
        std::vector<float> inL, inR, outL, outR;
    };

    void render(Block& b) {
        const float* in[2] = {b.inL.data(), b.inR.data()};
        float* out[2] = {b.outL.data(), b.outR.data()};
        instance.render(in, out, static_cast<int32_t>(b.outL.size()));
    }

    QuietMessages quiet;
    TempDir data;
    RecordingEngine* recorder = nullptr;
    host::PluginInstance instance;
};

} // namespace zo::test
