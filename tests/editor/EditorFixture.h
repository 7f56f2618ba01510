#pragma once

// A real instance (process shell and engine) over a data folder the test
// writes, its editor bridge, and a host that records the editor's changes
// instead of applying them. The test thread is JUCE's message thread.

#include "common/TempDir.h"
#include "editor/CommonEditor.h"
#include "editor/TemplateCustomUI.h"
#include "engine/PluginProcess.h"
#include "host/HostFixture.h"
#include "host/PluginInstance.h"
#include "host/ProcessShell.h"
#include "renderer/SmfWriter.h"
#include "support/Message.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace zo::test {

// A rhythm file: a first track with the meter, then one named track per pattern.
inline std::string rhythmFile(const std::string& stem, int patterns, int numerator,
                              int denominatorPower) {
    std::vector<std::vector<SmfEvent>> tracks{{timeSignature(numerator, denominatorPower)}};
    for (int i = 1; i <= patterns; ++i)
        tracks.push_back({trackName(stem + " " + std::to_string(i)), noteOn(0, 36, 100)});
    return smfBytes(tracks, 96);
}

class EditorTest : public ::testing::Test {
protected:
    // Two rhythms by default: Beat (4 patterns, 4/4) and Roll (2 patterns, 9/8).
    void SetUp() override {
        setMessageHandler([](const std::string&, const std::string&) {});
        writeRhythms();
        instance = std::make_unique<host::PluginInstance>(dataFolder());
        instance->setControlEditSink(&host);
        parent.setSize(700, 500);
    }
    void TearDown() override {
        instance.reset();
        setMessageHandler({});
    }

    // The instance's data folder: the temporary folder itself, or a folder below it.
    virtual std::string dataFolder() const { return data.str(); }
    virtual void writeRhythms() {
        data.write("midi-files/Beat.mid", rhythmFile("Beat", 4, 4, 2));
        data.write("midi-files/Roll.mid", rhythmFile("Roll", 2, 9, 3));
    }

    editor::CTemplateCustomUI& bridge() {
        return static_cast<editor::CTemplateCustomUI&>(
            *instance->editorBridge(editor::editorFactory()));
    }
    editor::CommonEditor& editor() { return *bridge().editor(); }
    editor::CommonEditor& openEditor() {
        EXPECT_TRUE(bridge().Open(&parent, 0, 0));
        return editor();
    }
    PluginProcess& engine() { return *instance->engine(); }
    float parameter(int index) {
        return engine().getAudioData()->param(static_cast<std::size_t>(index))->getNormalized();
    }

    TempDir data;
    RecordingHost host;
    std::unique_ptr<host::PluginInstance> instance;
    juce::Component parent;
};

} // namespace zo::test
