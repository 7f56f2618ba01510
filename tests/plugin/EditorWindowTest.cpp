// The editor in a real window on a real X server (Xvfb in the test run), driven with xdotool as
// a user would: clicks on the rhythm list, arrow keys, a knob turned with the mouse, and a
// pattern dragged out onto another program's window. Skipped without a display.

#include "X11Support.h"

#include "common/TempDir.h"

#include "common/PanelLayout.h"

#include "editor/CommonEditor.h"
#include "editor/EditorBitmaps.h"
#include "editor/TemplateCustomUI.h"
#include "engine/PluginProcess.h"
#include "host/PluginInstance.h"
#include "rhythms/RhythmLibrary.h"
#include "support/Message.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zo;
using namespace zo::editor;
using namespace zo::test;

namespace {

// Where the test puts the editor's window on the screen.
constexpr int kWindowX = 40, kWindowY = 30;

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) GTEST_SKIP() << "no X display";
        setMessageHandler([](const std::string&, const std::string&) {});
        instance = std::make_unique<host::PluginInstance>(dataFolder());
        bridge = static_cast<CTemplateCustomUI*>(instance->editorBridge(editorFactory()));
        window.setBounds(kWindowX, kWindowY, 600, 450);
        window.addToDesktop(0);
        window.setVisible(true);
        ASSERT_TRUE(bridge->Open(&window, 0, 0));
        settle();
    }
    void TearDown() override {
        instance.reset();
        setMessageHandler({});
    }

    // The instance's data folder.
    virtual std::string dataFolder() { return TOMBELO_DEMO_DATA_DIR; }

    // Drags the active pattern from the editor onto a drop target in another program; what
    // that program printed.
    juce::String dragOutToAnotherProgram() {
        const juce::File self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
        juce::ChildProcess target;
        if (!target.start(juce::StringArray{self.getFullPathName(), "--drop-target=700,60"}))
            return "cannot start the drop target";
        pump(4000); // the target's window comes up, later on a loaded machine
        if (!target.isRunning()) return "no drop target: " + target.readAllProcessOutput();
        juce::StringArray drag = at(60, 60);
        drag.addArray({"mousedown", "1", "sleep", "0.3"});
        drag.addArray(at(70, 66));
        drag.addArray({"sleep", "0.3"});
        drag.addArray(at(700 - kWindowX + 100, 60 - kWindowY + 100));
        drag.addArray({"sleep", "0.3"});
        drag.addArray(at(700 - kWindowX + 150, 60 - kWindowY + 150));
        drag.addArray({"sleep", "0.5", "mouseup", "1"});
        if (!xdotool(drag)) return "xdotool failed";
        for (int i = 0; i < 400 && target.isRunning(); ++i)
            pump(25);
        const juce::String output = target.readAllProcessOutput();
        target.kill();
        return output;
    }

    // Lets the server and the editor catch up: events, idle, repaint.
    void settle(int milliseconds = 400) {
        for (int i = 0; i < milliseconds / 50; ++i) {
            pump(50);
            instance->idle();
        }
    }
    CommonEditor& editor() { return *bridge->editor(); }
    PluginProcess& engine() { return *instance->engine(); }
    // A point of the editor on the screen.
    juce::StringArray at(int x, int y) {
        return {"mousemove", "--sync", juce::String(kWindowX + x), juce::String(kWindowY + y)};
    }

    std::unique_ptr<host::PluginInstance> instance;
    CTemplateCustomUI* bridge = nullptr;
    juce::Component window;
};

// The rows of the first pattern of each rhythm.
std::vector<int32_t> firstRows(const RhythmList& rhythms) {
    std::vector<int32_t> rows;
    int32_t row = 0;
    for (const MidiFileData& rhythm : rhythms) {
        rows.push_back(row);
        row += std::max<int32_t>(rhythm.trackCount - 1, 0);
    }
    return rows;
}

} // namespace

TEST_F(EditorWindow, TheServerShowsThePanelAsDesigned) {
    // Played as a host would until the kit is in: the tempo and memory fields fill in.
    instance->setSampleRate(48000.0);
    std::vector<float> left(512), right(512);
    const float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {left.data(), right.data()};
    for (int block = 0; block < 2000 && !engine().isKitLoaded(); ++block) {
        instance->setTransport(120.0, false, 0);
        instance->render(inputs, outputs, 512);
        if (block % 20 == 0) settle(50);
    }
    settle();
    EXPECT_EQ(editor().fieldText(InfoField::Tempo), "120 BPM");
    EXPECT_NE(editor().fieldText(InfoField::Memory), "0.0 MB");

    const juce::Image shot = grabWindow(windowOf(window));
    ASSERT_TRUE(shot.isValid());
    EXPECT_EQ(shot.getWidth(), 600);
    EXPECT_EQ(shot.getHeight(), 450);
    // What the server shows is what the panel draws.
    const juce::Image drawn = editor().frameComponent()->createComponentSnapshot({0, 0, 600, 450});
    EXPECT_GT(matchShare(shot, {}, drawn, {}), 0.97);
    // And outside the views, the panel is the background image.
    const EditorBitmaps bitmaps;
    EXPECT_GT(matchShare(shot, {}, bitmaps[Bitmap::Background], editorViewRects()), 0.97);
    const char* artefact = std::getenv("TOMBELO_EDITOR_SCREENSHOT");
    if (artefact != nullptr && *artefact != '\0') {
        juce::File file(artefact);
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));
    }
}

TEST_F(EditorWindow, ClickingARowAndTheArrowKeysChooseThePattern) {
    const std::vector<int32_t> rows = firstRows(engine().getRhythms());
    ASSERT_GE(rows.size(), 2u);
    const int32_t target = rows[1]; // the second rhythm's first pattern, in view at the top
    ASSERT_LT(target, 16);
    EXPECT_EQ(engine().getActiveRow().row, 0);
    EXPECT_EQ(editor().fieldText(InfoField::TempoRange), tempoRangeText(0));

    juce::StringArray click = at(44 + 60, 107 + target * 16 + 8);
    click.addArray({"click", "1"});
    ASSERT_TRUE(xdotool(click));
    settle();
    EXPECT_EQ(engine().getActiveRow().row, target);
    EXPECT_EQ(engine().getActiveRow().rhythmIndex, 1);
    EXPECT_EQ(editor().fieldText(InfoField::TempoRange), tempoRangeText(1));
    EXPECT_EQ(editor().fieldText(InfoField::Meter), meterText(engine().getRhythms()[1]));

    ASSERT_TRUE(xdotool({"key", "Down"}));
    settle();
    EXPECT_EQ(engine().getActiveRow().row, target + 1);
    ASSERT_TRUE(xdotool({"key", "Up", "key", "Up"}));
    settle();
    EXPECT_EQ(engine().getActiveRow().row, target - 1);
    EXPECT_EQ(editor().fieldText(InfoField::TempoRange), tempoRangeText(0));
}

TEST_F(EditorWindow, TurningAKnobWithTheMouseSetsItsParameter) {
    const auto* volume = engine().getAudioData()->param(2);
    const float before = volume->getNormalized();
    // From 12 o'clock (half way) round to 3 o'clock, around the knob's centre.
    ASSERT_TRUE(
        xdotool(turnKnobFromTwelveToThree(kWindowX + kVolumeCentreX, kWindowY + kVolumeCentreY)));
    settle();
    const float after = volume->getNormalized();
    EXPECT_NE(after, before);
    EXPECT_GT(after, 0.7f);
    EXPECT_NEAR(editor().control(2)->value(), after, 1e-6) << "the knob shows the parameter";
}

TEST_F(EditorWindow, APatternDraggedOutArrivesAsItsFileInAnotherProgram) {
    const std::string expected =
        patternFilePath(engine().getDataFolder(), engine().getRhythms()[0], 1);
    const juce::String output = dragOutToAnotherProgram();
    EXPECT_TRUE(output.contains("DROPPED " + juce::String(expected))) << output;
}

namespace {

// The demo data in a folder whose name has a space, "#", "%", an escape look-alike and a
// non-ASCII letter.
class EditorWindowAwkwardFolder : public EditorWindow {
protected:
    std::string dataFolder() override {
        const boost::filesystem::path folder = temp.path() / "my data #1 100% %41 Sa\xC3\xAF"
                                                             "di";
        boost::filesystem::create_directories(folder);
        for (const char* part : {"samples-db", "midi-files"})
            boost::filesystem::create_symlink(boost::filesystem::path(TOMBELO_DEMO_DATA_DIR) / part,
                                              folder / part);
        return folder.string();
    }
    TempDir temp;
};

} // namespace

TEST_F(EditorWindowAwkwardFolder, ThePatternsFileArrivesWhateverTheFolderIsCalled) {
    const std::string expected =
        patternFilePath(engine().getDataFolder(), engine().getRhythms()[0], 1);
    ASSERT_NE(expected.find("%41 Sa\xC3\xAF"), std::string::npos);
    const juce::String output = dragOutToAnotherProgram();
    EXPECT_TRUE(output.contains("DROPPED " + juce::String::fromUTF8(expected.c_str()))) << output;
    EXPECT_TRUE(juce::File(juce::String::fromUTF8(expected.c_str())).existsAsFile());
}
