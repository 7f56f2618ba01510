#include "EditorFixture.h"

#include "editor/ZODragLabel.h"

#include <atomic>
#include <thread>

using namespace zo;
using namespace zo::editor;
using namespace zo::test;

namespace {

class DragTest : public EditorTest {
protected:
    // A label over the engine's library whose drags are only noted.
    std::unique_ptr<ZODragLabel> makeLabel() {
        return std::make_unique<ZODragLabel>(juce::Image(), engine().getRhythms(),
                                             engine().getRowActive(), data.str(),
                                             [this](const std::string& path, juce::Component&) {
                                                 started.push_back(path);
                                                 return true;
                                             });
    }

    static juce::MouseEvent mouse(juce::Component& on, juce::ModifierKeys::Flags buttons) {
        const juce::Point<float> at(5.0f, 5.0f);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                juce::ModifierKeys(buttons), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &on, &on,
                                juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1,
                                false);
    }

    std::vector<std::string> started;
};

class EmptyDragTest : public DragTest {
    void writeRhythms() override {}
};

} // namespace

TEST_F(DragTest, TheActivePatternsOwnFileIsDragged) {
    engine().rowSelector().select(2); // Beat, track 3
    auto label = makeLabel();
    const std::string expected = data.str() + "/midi-files/_as-tracks/Beat03.mid";
    EXPECT_EQ(label->dragPath(), expected);

    label->mouseDown(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE(label->isArmed());
    label->mouseDrag(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(started, std::vector<std::string>{expected});
    EXPECT_FALSE(label->isArmed());
    label->mouseDrag(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(started.size(), 1u) << "one drag per press";
}

TEST_F(DragTest, NoDragFromTheRightButtonOrAfterARelease) {
    auto label = makeLabel();
    label->mouseDown(mouse(*label, juce::ModifierKeys::rightButtonModifier));
    label->mouseDrag(mouse(*label, juce::ModifierKeys::rightButtonModifier));
    label->mouseDown(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    label->mouseUp(mouse(*label, juce::ModifierKeys::noModifiers));
    label->mouseMove(mouse(*label, juce::ModifierKeys::noModifiers));
    EXPECT_TRUE(started.empty());
}

TEST_F(EmptyDragTest, NoDragWithoutRhythms) {
    auto label = makeLabel();
    EXPECT_EQ(label->dragPath(), std::nullopt);
    label->mouseDown(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    label->mouseDrag(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(label->isArmed());
}

// The editor opens and closes over and over while the audio thread's tempo notices and the
// loader's memory notices keep arriving: no notice may reach a label that is gone (run it
// under AddressSanitizer to see one), and the memory text is the last total sent.
TEST_F(EditorTest, OpenAndCloseWhileNoticesArriveFromOtherThreads) {
    CommonEditor& e = editor();
    std::atomic<bool> stop{false};
    std::atomic<int32_t> lastTotal{0};
    std::thread audio([&] {
        for (int i = 0; !stop.load(); ++i)
            e.onValue(kTempoEvent, 0, 60.0 + i % 100);
    });
    std::thread loader([&] {
        for (int32_t total = 1; !stop.load(); total += 4096) {
            e.onCount(kSampleMemoryEvent, 0, total);
            lastTotal.store(total);
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(bridge().Open(&parent, 0, 0));
        instance->idle();
        EXPECT_FALSE(e.fieldText(InfoField::Tempo).empty());
        ASSERT_TRUE(bridge().Close());
    }
    stop.store(true);
    audio.join();
    loader.join();
    EXPECT_EQ(e.memoryText(), memoryText(lastTotal.load()));
}
