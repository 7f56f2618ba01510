// The Kit page: its tab, a row of controls per stroke and the drum's and groove's knobs, each
// going through the host like the main page's controls and showing what comes back.
#include "EditorFixture.h"

#include "editor/EditorViews.h"
#include "host/HostValue.h"
#include "params/PluginAudioData.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace zo;
using namespace zo::editor;
using namespace zo::test;

namespace {

using Page = CommonEditor::Page;

juce::MouseEvent mouseAt(juce::Component& on, juce::Point<float> at,
                         juce::ModifierKeys::Flags buttons) {
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                            juce::ModifierKeys(buttons), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &on, &on,
                            juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1,
                            false);
}

void press(juce::Component& on) {
    on.mouseDown(mouseAt(on, {4.0f, 4.0f}, juce::ModifierKeys::leftButtonModifier));
}

// What the host hears of one gesture on control `index` ending at `value`.
std::vector<std::string> gesture(int32_t index, double value) {
    return {"begin " + std::to_string(index),
            "set " + std::to_string(index) + " " + std::to_string(host::toHostValue(value)),
            "end " + std::to_string(index)};
}

class KitPage : public EditorTest {
protected:
    int32_t indexOf(int32_t slot) { return instance->process().GetControlIndexOfSlot(slot); }
    std::string parameterText(int32_t slot) {
        return engine().getAudioData()->param(static_cast<std::size_t>(slot))->getText();
    }
    CommonEditor& openKitPage() {
        CommonEditor& e = openEditor();
        auto* tab = dynamic_cast<PageTab*>(e.view("page-kit"));
        EXPECT_NE(tab, nullptr);
        if (tab != nullptr) press(*tab);
        return e;
    }
};

} // namespace

// The tabs choose the page by mouse, keyboard or screen reader; the main page comes back as it
// was, still working, and the page shown outlives a close.
TEST_F(KitPage, TheTabsSwitchPagesAndTheMainPageKeepsWorking) {
    CommonEditor& e = openEditor();
    auto* mainTab = dynamic_cast<PageTab*>(e.view("page-main"));
    auto* kitTab = dynamic_cast<PageTab*>(e.view("page-kit"));
    juce::Component* kit = e.view("kit-page");
    juce::Component* volume = e.view("volume");
    ASSERT_NE(mainTab, nullptr);
    ASSERT_NE(kitTab, nullptr);
    ASSERT_NE(kit, nullptr);
    ASSERT_NE(volume, nullptr);
    juce::Component* mainPage = volume->getParentComponent();
    EXPECT_EQ(mainTab->getBounds(), juce::Rectangle<int>(336, 50, 46, 22));
    EXPECT_EQ(kitTab->getBounds(), juce::Rectangle<int>(384, 50, 46, 22));
    EXPECT_EQ(kit->getBounds(), juce::Rectangle<int>(0, 0, 600, 450));

    const auto shows = [&](Page page) {
        EXPECT_EQ(e.shownPage(), page);
        EXPECT_EQ(mainPage->isVisible(), page == Page::Main);
        EXPECT_EQ(kit->isVisible(), page == Page::Kit);
        EXPECT_EQ(mainTab->isSelected(), page == Page::Main);
        EXPECT_EQ(kitTab->isSelected(), page == Page::Kit);
    };
    shows(Page::Main);
    press(*kitTab);
    shows(Page::Kit);
    EXPECT_TRUE(host.calls.empty()) << "a page is no control of the host's";
    EXPECT_TRUE(mainTab->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    shows(Page::Main);
    EXPECT_FALSE(mainTab->keyPressed(juce::KeyPress('k')));

    // A screen reader hears two radio buttons, the shown page's checked, and can press them.
    const std::unique_ptr<juce::AccessibilityHandler> access = kitTab->createAccessibilityHandler();
    EXPECT_EQ(access->getTitle(), "Kit");
    EXPECT_EQ(access->getRole(), juce::AccessibilityRole::radioButton);
    EXPECT_FALSE(access->getCurrentState().isChecked());
    EXPECT_TRUE(access->getActions().invoke(juce::AccessibilityActionType::press));
    shows(Page::Kit);
    EXPECT_TRUE(access->getCurrentState().isChecked());

    // Back on the main page its knob still goes through the host.
    press(*mainTab);
    host.calls.clear();
    auto* knob = dynamic_cast<AnimKnob*>(volume);
    knob->setValue(0.5);
    EXPECT_TRUE(knob->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(host.calls, gesture(2, 0.51));

    // Closed on the Kit page, it opens on the Kit page.
    press(*kitTab);
    bridge().Close();
    EXPECT_EQ(e.view("kit-page"), nullptr);
    openEditor();
    EXPECT_TRUE(e.view("kit-page")->isVisible());
    EXPECT_TRUE(dynamic_cast<PageTab*>(e.view("page-kit"))->isSelected());
}

// Each stroke's row: its name, then its level, pan and tune sliders and its mute key, side by
// side at the row's height, each named by its parameter for a screen reader, each showing the
// parameter's value and sending a change to the host's control of its slot.
TEST_F(KitPage, EveryStrokeRowHasItsControlsWiredToItsSlots) {
    CommonEditor& e = openKitPage();
    const struct {
        const char* suffix;
        audio::StrokeParam which;
        const char* name;
    } cells[] = {{"level", audio::kStrokeLevel, " Level"},
                 {"pan", audio::kStrokePan, " Pan"},
                 {"tune", audio::kStrokeTune, " Tune"},
                 {"mute", audio::kStrokeMute, " Mute"}};
    int previousTop = 0;
    for (std::size_t s = 0; s < audio::kStrokes.size(); ++s) {
        const std::string stroke = audio::kStrokes[s].name;
        const juce::String id = juce::String("kit-") + audio::kStrokes[s].id;
        auto* name = dynamic_cast<PrintedLabel*>(e.view(id + "-name"));
        ASSERT_NE(name, nullptr) << id;
        EXPECT_EQ(name->getText(), juce::String(stroke));
        const std::unique_ptr<juce::AccessibilityHandler> read = name->createAccessibilityHandler();
        EXPECT_EQ(read->getRole(), juce::AccessibilityRole::staticText);
        EXPECT_EQ(read->getTitle(), juce::String(stroke));
        EXPECT_GT(name->getY(), previousTop) << "rows in the order of the strokes";
        previousTop = name->getY();
        int previousRight = name->getRight();
        for (const auto& cell : cells) {
            const int32_t slot = audio::strokeParam(s, cell.which);
            juce::Component* view = e.view(id + "-" + cell.suffix);
            ASSERT_NE(view, nullptr) << id << "-" << cell.suffix;
            EXPECT_EQ(dynamic_cast<ControlView*>(view), e.control(slot)) << slot;
            EXPECT_TRUE(
                name->getBounds().getVerticalRange().contains(view->getBounds().getVerticalRange()))
                << id << " " << cell.suffix << " in its row";
            EXPECT_GE(view->getX(), previousRight) << id << " " << cell.suffix;
            previousRight = view->getRight();
            EXPECT_TRUE(view->getWantsKeyboardFocus());
            EXPECT_EQ(view->getTitle(), juce::String(stroke + cell.name));
            EXPECT_EQ(e.control(slot)->valueText(), juce::String(parameterText(slot)))
                << stroke + cell.name;
            // Mouse-free: the controls lie on the page, inside the panel, below the tabs.
            EXPECT_TRUE(juce::Rectangle<int>(0, 80, 600, 370).contains(view->getBounds()));
        }
        EXPECT_LE(previousRight, 600 - 24);
    }

    // A knob per control of the drum and the groove, under the stroke table.
    const std::pair<const char*, int32_t> knobs[] = {{"kit-tune", audio::kTune},
                                                     {"kit-bend-range", audio::kBendRange},
                                                     {"kit-dynamics", audio::kDynamics},
                                                     {"kit-swing", audio::kSwing},
                                                     {"kit-humanize", audio::kHumanize}};
    for (const auto& [id, slot] : knobs) {
        auto* knob = dynamic_cast<AnimKnob*>(e.view(id));
        ASSERT_NE(knob, nullptr) << id;
        EXPECT_EQ(static_cast<ControlView*>(knob), e.control(slot));
        EXPECT_GT(knob->getY(), previousTop + 22) << id;
        EXPECT_EQ(knob->getTitle(),
                  juce::String(engine().getAudioData()->param(std::size_t(slot))->getName()));
        EXPECT_EQ(knob->valueText(), juce::String(parameterText(slot))) << id;
        // A screen reader's value is one gesture on the knob's own host control.
        host.calls.clear();
        knob->createAccessibilityHandler()->getValueInterface()->setValue(0.25);
        EXPECT_EQ(host.calls, gesture(indexOf(slot), 0.25)) << id;
    }
}

// A change by keyboard, mouse or screen reader reaches the host as one gesture on the slot's
// control, and the value the host applies shows on the page; so does the host's own change,
// from any thread.
TEST_F(KitPage, ChangesGoThroughTheHostAndHostChangesShow) {
    CommonEditor& e = openKitPage();
    using audio::strokeParam;
    auto* tekLevel = dynamic_cast<TrackSlider*>(e.view("kit-tek-level"));
    auto* dumPan = dynamic_cast<TrackSlider*>(e.view("kit-dum-pan"));
    auto* kaMute = dynamic_cast<OnOffButton*>(e.view("kit-ka-mute"));
    auto* rollTune = dynamic_cast<TrackSlider*>(e.view("kit-roll-tune"));
    ASSERT_NE(tekLevel, nullptr);
    ASSERT_NE(dumPan, nullptr);
    ASSERT_NE(kaMute, nullptr);
    ASSERT_NE(rollTune, nullptr);

    struct Change {
        const char* what;
        int32_t slot;
        std::function<void()> act;
        double expected;
    };
    const double tekBefore = tekLevel->getValue();
    const Change changes[] = {
        {"arrow key on a level", strokeParam(2, audio::kStrokeLevel),
         [&] { EXPECT_TRUE(tekLevel->keyPressed(juce::KeyPress(juce::KeyPress::leftKey))); },
         tekBefore - 0.01},
        {"space on a mute", strokeParam(4, audio::kStrokeMute),
         [&] { EXPECT_TRUE(kaMute->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey))); }, 1.0},
        {"click on a mute", strokeParam(4, audio::kStrokeMute), [&] { press(*kaMute); }, 0.0},
        {"screen reader on a tune", strokeParam(7, audio::kStrokeTune),
         [&] { rollTune->createAccessibilityHandler()->getValueInterface()->setValue(0.75); },
         0.75},
    };
    for (const Change& change : changes) {
        host.calls.clear();
        change.act();
        EXPECT_EQ(host.calls, gesture(indexOf(change.slot), change.expected)) << change.what;
        EXPECT_NE(parameter(change.slot), float(change.expected)) << "no parameter is written";
        // The host applies it and reports back: the parameter moves, the control shows it.
        instance->setControlValue(indexOf(change.slot), host::toHostValue(change.expected));
        EXPECT_NEAR(parameter(change.slot), change.expected, 1e-5) << change.what;
        EXPECT_DOUBLE_EQ(e.control(change.slot)->value(), parameter(change.slot)) << change.what;
        EXPECT_EQ(e.control(change.slot)->valueText(), juce::String(parameterText(change.slot)));
    }

    // A drag along a pan: the thumb follows the mouse, the host hears one gesture, all the way
    // to the right end.
    host.calls.clear();
    const float middle = static_cast<float>(dumPan->getHeight()) / 2.0f;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    dumPan->mouseDown(mouseAt(*dumPan, {60.0f, middle}, left));
    dumPan->mouseDrag(mouseAt(*dumPan, {200.0f, middle}, left));
    dumPan->mouseUp(mouseAt(*dumPan, {200.0f, middle}, juce::ModifierKeys::noModifiers));
    const int32_t pan = indexOf(strokeParam(0, audio::kStrokePan));
    ASSERT_GE(host.calls.size(), 3u);
    EXPECT_EQ(host.calls.front(), "begin " + std::to_string(pan));
    EXPECT_EQ(host.calls[host.calls.size() - 2],
              "set " + std::to_string(pan) + " " + std::to_string(host::toHostValue(1.0)));
    EXPECT_EQ(host.calls.back(), "end " + std::to_string(pan));
    EXPECT_EQ(dumPan->thumbCentre(), dumPan->getWidth() - 9);

    // The host's automation from another thread shows at the next idle; the Dum's pan hard left.
    std::thread automation([&] { instance->setControlValue(pan, host::toHostValue(0.0)); });
    automation.join();
    EXPECT_DOUBLE_EQ(dumPan->value(), 1.0) << "not touched off the message thread";
    instance->idle();
    EXPECT_DOUBLE_EQ(dumPan->value(), 0.0);
    EXPECT_EQ(dumPan->valueText(), "-100");
    EXPECT_EQ(dumPan->thumbCentre(), 9);
}

namespace {

// Where a snapshot goes when TOMBELO_EDITOR_SNAPSHOTS names a folder: for looking at by eye.
void keepSnapshot(const juce::Image& image, const char* fileName) {
    const char* folder = std::getenv("TOMBELO_EDITOR_SNAPSHOTS");
    if (folder == nullptr || *folder == '\0') return;
    const juce::File file = juce::File(folder).getChildFile(fileName);
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

} // namespace

// The Kit page draws without a display at 1x and 2x: the stroke table over the panel where the
// main page has its rhythm list, its artwork decoded at both sizes.
TEST_F(KitPage, DrawsAtOneAndTwoTimesTheSize) {
    const EditorBitmaps bitmaps;
    for (const Bitmap bitmap : {Bitmap::KitBackground, Bitmap::KitMute, Bitmap::KitSliderThumb,
                                Bitmap::KitSliderTrack, Bitmap::PageTabKit, Bitmap::PageTabMain}) {
        EXPECT_TRUE(bitmaps.decoded(bitmap)) << bitmapInfo(bitmap).fileName;
        EXPECT_EQ(bitmaps.doubleSize(bitmap).getWidth(), 2 * bitmapInfo(bitmap).width);
    }
    CommonEditor& e = openEditor();
    juce::Component* frame = e.frameComponent();
    const juce::Image main = frame->createComponentSnapshot({0, 0, 600, 450}, true, 1.0f);
    e.showPage(Page::Kit);
    // A muted stroke and a moved level, so that both frames of each show.
    e.control(audio::strokeParam(1, audio::kStrokeMute))->setValue(1.0);
    e.control(audio::strokeParam(3, audio::kStrokeLevel))->setValue(0.4);
    const juce::Image kit = frame->createComponentSnapshot({0, 0, 600, 450}, true, 1.0f);
    const juce::Image kit2x = frame->createComponentSnapshot({0, 0, 600, 450}, true, 2.0f);
    ASSERT_EQ(kit2x.getWidth(), 1200);
    keepSnapshot(main, "main-page.png");
    keepSnapshot(kit, "kit-page.png");
    keepSnapshot(kit2x, "kit-page@2x.png");

    // The title and the tabs stay; below them the pages differ.
    EXPECT_EQ(kit.getPixelAt(200, 50), main.getPixelAt(200, 50));
    int differing = 0;
    for (int y = 100; y < 440; y += 4)
        for (int x = 30; x < 570; x += 4)
            differing += kit.getPixelAt(x, y) != main.getPixelAt(x, y);
    EXPECT_GT(differing, 5000);
    // The selected tab is lit: the Kit tab is brighter than the Main tab now.
    EXPECT_GT(kit.getPixelAt(407, 61).getBrightness(), kit.getPixelAt(359, 61).getBrightness());
    EXPECT_LT(main.getPixelAt(407, 61).getBrightness(), main.getPixelAt(359, 61).getBrightness());
}
