#include "EditorFixture.h"

#include "common/PanelLayout.h"

#include "editor/CustomDataBrowser.h"
#include "editor/EditorBitmaps.h"
#include "editor/EditorViews.h"
#include "host/HostValue.h"
#include "host/PatternState.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace zo {

struct LockProbe {
    static std::mutex& tempoFieldOf(editor::CommonEditor& e) {
        return e.lockOf(editor::InfoField::Tempo);
    }
};

} // namespace zo

using namespace zo;
using namespace zo::editor;
using namespace zo::test;

TEST(EditorTexts, MemoryAndTempoAreFormattedAsTheStreamWouldAndCut) {
    const struct {
        int32_t bytes;
        const char* text;
    } memory[] = {
        {1572864, "1.5 MB"},    {123456789, "117.7 MB"}, {0, "0 MB"}, {2000000000, "1907. MB"},
        {INT32_MAX, "2048 MB"}, {100, "0.000 MB"}, // no exponent form for tiny totals
    };
    for (const auto& c : memory)
        EXPECT_EQ(memoryText(c.bytes), c.text) << c.bytes;

    const struct {
        double tempo;
        const char* text;
    } tempi[] = {{120.0, "120 BPM"}, {95.5, "95.5 BPM"}, {133.3333, "133.333 BPM"}, {0.0, "0 BPM"}};
    for (const auto& c : tempi) {
        char text[32];
        tempoText(c.tempo, text);
        EXPECT_STREQ(text, c.text);
    }
}

namespace {

// The process's numbers in a locale whose decimal point is a comma, as some hosts set it; built
// on the spot (only its LC_NUMERIC part), so no installed locale is needed. Back to "C" at the end.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        folder.write("comma.def",
                     "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                     "END LC_NUMERIC\n");
        const std::string build = "localedef -c -i '" + folder.str() +
                                  "/comma.def' -f ANSI_X3.4-1968 '" + folder.str() +
                                  "/comma' >/dev/null 2>&1";
        (void)std::system(build.c_str());
        ::setenv("LOCPATH", folder.str().c_str(), 1);
        active = std::setlocale(LC_NUMERIC, "comma") != nullptr;
        ::unsetenv("LOCPATH");
    }
    ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, "C"); }
    bool isActive() const { return active; }

private:
    TempDir folder;
    bool active = false;
};

} // namespace

TEST_F(EditorTest, NumbersKeepTheirPointInACommaDecimalLocale) {
    CommonEditor& e = openEditor();
    const CommaDecimalLocale locale;
    ASSERT_TRUE(locale.isActive()) << "localedef could not build the test's locale";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is in force";

    e.onValue(kTempoEvent, 0, 133.3333);
    e.onCount(kSampleMemoryEvent, 0, 1572864);
    EXPECT_EQ(e.fieldText(InfoField::Tempo), "133.333 BPM");
    EXPECT_EQ(e.fieldText(InfoField::Memory), "1.5 MB");
    EXPECT_EQ(memoryText(100), "0.000 MB");
}

TEST(EditorBitmaps, EveryImageIsBuiltInWithItsDesignedSize) {
    const EditorBitmaps bitmaps;
    for (int i = 0; i < kBitmapCount; ++i) {
        const auto bitmap = static_cast<Bitmap>(i);
        const BitmapInfo& info = bitmapInfo(bitmap);
        EXPECT_TRUE(bitmaps.decoded(bitmap)) << info.fileName;
        EXPECT_EQ(bitmaps[bitmap].getWidth(), info.width) << info.fileName;
        EXPECT_EQ(bitmaps[bitmap].getHeight(), info.height) << info.fileName;
    }
}

TEST_F(EditorTest, ViewsSitAtTheirRectanglesInStackingOrder) {
    CommonEditor& e = openEditor();
    ASSERT_NE(e.frameComponent(), nullptr);
    EXPECT_EQ(e.frameComponent()->getBounds(), juce::Rectangle<int>(0, 0, 600, 450));
    juce::Component* container = e.view("drag")->getParentComponent();
    ASSERT_EQ(container->getNumChildComponents(), 13);
    for (int i = 0; i < 13; ++i) {
        const PanelView& v = kPanelViews[i];
        juce::Component* view = e.view(v.id);
        ASSERT_NE(view, nullptr) << v.id;
        EXPECT_EQ(view->getBounds(),
                  juce::Rectangle<int>::leftTopRightBottom(v.left, v.top, v.right, v.bottom))
            << v.id;
        EXPECT_EQ(container->getIndexOfChildComponent(view), i) << v.id << " is drawn in order";
    }
    // Each control's tooltip is its name and value.
    const char* tips[][2] = {
        {"volume", "Volume +0.750"}, {"reverb", "Reverb +0.000"},
        {"limiter", "Limiter 30"},   {"limiter-on-off", "Limiter On/Off Active"},
        {"make-up", "Make Up 15"},   {"start-stop", "Start / Stop Passive"}};
    for (const auto& tip : tips)
        EXPECT_EQ(dynamic_cast<juce::SettableTooltipClient*>(e.view(tip[0]))->getTooltip(), tip[1]);

    // The whole panel draws without a display, and not as an empty picture.
    const juce::Image shot = e.frameComponent()->createComponentSnapshot({0, 0, 600, 450});
    EXPECT_EQ(shot.getWidth(), 600);
    EXPECT_EQ(shot.getHeight(), 450);
    EXPECT_NE(shot.getPixelAt(300, 225), shot.getPixelAt(379, 150)) << "field plate over panel";
}

TEST_F(EditorTest, FieldsFollowTheirEventsAndTheMemoryTextOutlivesClose) {
    CommonEditor& e = openEditor();
    // The active row's rhythm (Beat) at once; the loader has no samples to report.
    EXPECT_EQ(e.fieldText(InfoField::TempoRange), "80 - 100");
    EXPECT_EQ(e.fieldText(InfoField::Meter), "4 / 4");
    EXPECT_EQ(e.fieldText(InfoField::Memory), "0.0 MB");
    EXPECT_EQ(e.fieldText(InfoField::Tempo), "0 BPM");

    e.onCount(kSampleMemoryEvent, 0, 1572864);
    e.onValue(kTempoEvent, 0, 95.5);
    e.onText(kTempoRangeEvent, "70 - 120");
    e.onText(kMeterEvent, "2 / 4");
    // Ids that do not belong to the operation are ignored.
    e.onText(kSampleMemoryEvent, "x");
    e.onValue(kSampleMemoryEvent, 0, 1.0);
    e.onCount(kTempoEvent, 0, 1);
    EXPECT_EQ(e.fieldText(InfoField::Memory), "1.5 MB");
    EXPECT_EQ(e.fieldText(InfoField::Tempo), "95.5 BPM");
    EXPECT_EQ(e.fieldText(InfoField::TempoRange), "70 - 120");
    EXPECT_EQ(e.fieldText(InfoField::Meter), "2 / 4");

    EXPECT_TRUE(bridge().Close());
    EXPECT_FALSE(bridge().Close()) << "a second close does nothing";
    e.onCount(kSampleMemoryEvent, 0, 123456789);
    e.onValue(kTempoEvent, 0, 140.0);
    EXPECT_EQ(e.memoryText(), "117.7 MB");

    openEditor();
    EXPECT_EQ(e.fieldText(InfoField::Memory), "117.7 MB");
    EXPECT_EQ(e.fieldText(InfoField::Tempo), "0 BPM") << "the tempo is the engine's at open";
    EXPECT_EQ(e.fieldText(InfoField::TempoRange), "80 - 100");
}

TEST_F(EditorTest, AKnobGoesThroughTheHostAndShowsWhatComesBack) {
    CommonEditor& e = openEditor();
    auto* volume = dynamic_cast<juce::Slider*>(e.view("volume"));
    ASSERT_NE(volume, nullptr);
    const float before = parameter(2);

    volume->setValue(0.25, juce::sendNotificationSync); // as a drag does
    const int32_t sent = host::toHostValue(0.25);
    EXPECT_EQ(host.calls, std::vector<std::string>{"set 2 " + std::to_string(sent)});
    EXPECT_EQ(parameter(2), before) << "the editor writes no parameter";

    // The host applies it and reports back; the knob shows the parameter.
    instance->setControlValue(2, sent);
    EXPECT_FLOAT_EQ(parameter(2), host::fromHostValue(sent));
    EXPECT_DOUBLE_EQ(e.control(2)->value(), parameter(2));

    // Another index, or the bypass, moves no control.
    instance->setControlValue(3, host::toHostValue(1.0));
    EXPECT_DOUBLE_EQ(e.control(3)->value(), 1.0);
    const double reverb = e.control(3)->value();
    e.updateControl(1, 0.0f);
    e.updateControl(8, 0.0f);
    EXPECT_DOUBLE_EQ(e.control(3)->value(), reverb);

    // The on/off buttons toggle on a press and ask the host too.
    host.calls.clear();
    auto* startStop = e.view("start-stop");
    const double stopped = e.control(7)->value();
    juce::MouseEvent press(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f},
                           juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f,
                           0.0f, 0.0f, 0.0f, startStop, startStop, juce::Time::getCurrentTime(),
                           {5.0f, 5.0f}, juce::Time::getCurrentTime(), 1, false);
    startStop->mouseDown(press);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"begin 7",
                                        "set 7 " + std::to_string(host::toHostValue(1.0 - stopped)),
                                        "end 7"}));
}

namespace {

juce::MouseEvent mouseOn(juce::Component& on, juce::ModifierKeys::Flags buttons, int clicks = 1) {
    const juce::Point<float> at{5.0f, 5.0f};
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                            juce::ModifierKeys(buttons), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &on, &on,
                            juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), clicks,
                            false);
}

} // namespace

TEST_F(EditorTest, ValuesShowWhileHoveredAndTurnedAndADoubleClickReturnsTheDefault) {
    CommonEditor& e = openEditor();
    auto* volume = dynamic_cast<AnimKnob*>(e.view("volume"));
    auto* limiterOnOff = dynamic_cast<OnOffButton*>(e.view("limiter-on-off"));
    auto* bubble = dynamic_cast<ValueBubble*>(e.frameComponent()->findChildWithID("value-bubble"));
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(limiterOnOff, nullptr);
    ASSERT_NE(bubble, nullptr);
    EXPECT_FALSE(bubble->isVisible());

    // Hovering shows the value by the control, inside the panel; leaving hides it.
    volume->mouseEnter(mouseOn(*volume, juce::ModifierKeys::noModifiers));
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->shownFor(), volume);
    EXPECT_EQ(bubble->getText(), "+0.750");
    EXPECT_TRUE(juce::Rectangle<int>(0, 0, 600, 450).contains(bubble->getBounds()));
    volume->mouseExit(mouseOn(*volume, juce::ModifierKeys::noModifiers));
    EXPECT_FALSE(bubble->isVisible());

    // Turned (a drag, not hovered any more): the text follows the value as it goes.
    {
        juce::Slider::ScopedDragNotification drag(*volume);
        volume->juce::Slider::setValue(0.25, juce::sendNotificationSync);
        EXPECT_TRUE(bubble->isVisible());
        EXPECT_EQ(bubble->getText(), "+0.250");
        EXPECT_EQ(volume->getTooltip(), "Volume +0.250");
    }
    EXPECT_FALSE(bubble->isVisible()) << "gone when the drag ends off the knob";

    // The text of each kind of parameter, in value and knob units.
    const struct {
        const char* id;
        double value;
        const char* text;
    } texts[] = {{"reverb", 1.0, "+1.000"},
                 {"limiter", 0.5, "50"},
                 {"make-up", 1.0, "100"},
                 {"limiter-on-off", 0.0, "Passive"},
                 {"start-stop", 1.0, "Active"}};
    for (const auto& t : texts) {
        auto* control = dynamic_cast<ControlView*>(e.view(t.id));
        ASSERT_NE(control, nullptr) << t.id;
        control->setValue(t.value);
        EXPECT_EQ(control->valueText(), t.text) << t.id;
    }

    // A button's value shows on hover and follows a toggle.
    limiterOnOff->mouseEnter(mouseOn(*limiterOnOff, juce::ModifierKeys::noModifiers));
    EXPECT_EQ(bubble->getText(), "Passive");
    limiterOnOff->mouseDown(mouseOn(*limiterOnOff, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(bubble->getText(), "Active");
    limiterOnOff->mouseExit(mouseOn(*limiterOnOff, juce::ModifierKeys::noModifiers));

    // A double-click asks the host for the default, as one gesture; each knob its own.
    host.calls.clear();
    volume->mouseDoubleClick(mouseOn(*volume, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{
                  "begin 2", "set 2 " + std::to_string(host::toHostValue(0.75)), "end 2"}));
    auto* limiter = dynamic_cast<AnimKnob*>(e.view("limiter"));
    host.calls.clear();
    limiter->mouseDoubleClick(mouseOn(*limiter, juce::ModifierKeys::leftButtonModifier, 2));
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[1], "set 4 " + std::to_string(host::toHostValue(limiter->getValue())));
    EXPECT_EQ(limiter->valueText(), "30");
}

TEST_F(EditorTest, ControlChangesFromOtherThreadsShowAtTheNextIdleAndNotWhenClosed) {
    CommonEditor& e = openEditor();
    std::thread automation([&] { instance->setControlValue(6, host::toHostValue(0.75)); });
    automation.join();
    EXPECT_NE(e.control(6)->value(), parameter(6)) << "not touched off the message thread";
    instance->idle();
    EXPECT_DOUBLE_EQ(e.control(6)->value(), parameter(6));

    bridge().Close();
    instance->setControlValue(6, host::toHostValue(0.1));
    EXPECT_EQ(e.control(6), nullptr);
    openEditor();
    EXPECT_DOUBLE_EQ(e.control(6)->value(), parameter(6)) << "the knob is made with the value";
}

TEST_F(EditorTest, BridgeOpensAChildWindowAndClosesIt) {
    editor::CTemplateCustomUI& b = bridge();
    int16_t left = -1, top = -1, right = -1, bottom = -1;
    b.GetRect(&left, &top, &right, &bottom);
    EXPECT_EQ(std::vector<int>({left, top, right, bottom}), std::vector<int>({0, 0, 600, 450}));

    EXPECT_FALSE(b.Open(nullptr, 10, 20));
    EXPECT_FALSE(b.editor()->isOpen());
    ASSERT_TRUE(b.Open(&parent, 10, 20));
    ASSERT_NE(b.childWindow(), nullptr);
    EXPECT_EQ(b.childWindow()->getParentComponent(), &parent);
    EXPECT_EQ(b.childWindow()->getBounds(), juce::Rectangle<int>(10, 20, 600, 450));
    EXPECT_EQ(b.editor()->frameComponent()->getParentComponent(), b.childWindow());
    int32_t index = 5;
    b.GetControlIndexFromPoint(500, 100, &index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(b.SetControlValue(1, 0), 0);

    EXPECT_TRUE(b.Close());
    EXPECT_EQ(parent.getNumChildComponents(), 0);
    EXPECT_FALSE(b.Close());

    // Reopened, then the instance goes with the editor open: everything closes first.
    ASSERT_TRUE(b.Open(&parent, 0, 0));
    EXPECT_EQ(parent.getNumChildComponents(), 1);
    instance.reset();
    EXPECT_EQ(parent.getNumChildComponents(), 0);
}

TEST_F(EditorTest, BrowserRowsAndSelectionEvents) {
    CommonEditor& e = openEditor();
    juce::ListBox* list = e.rhythmList();
    ASSERT_NE(list, nullptr);
    auto* browser = dynamic_cast<CustomDataBrowser*>(list->getModel());
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(browser->rowCount(), 6);
    const char* names[] = {"Beat 1", "Beat 2", "Beat 3", "Beat 4", "Roll 1", "Roll 2"};
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(browser->cellText(row), names[row]);
    EXPECT_EQ(browser->cellText(6), "");
    EXPECT_EQ(list->getRowHeight(), 16);
    EXPECT_EQ(list->getSelectedRow(), 0);

    list->selectRow(4);
    const RowSelection active = engine().getActiveRow();
    EXPECT_EQ(active.row, 4);
    EXPECT_EQ(active.rhythmIndex, 1);
    EXPECT_EQ(active.trackIndex, 1);
    EXPECT_EQ(e.fieldText(InfoField::TempoRange), "90 - 110");
    EXPECT_EQ(e.fieldText(InfoField::Meter), "9 / 8");

    // The selected row again sends nothing.
    e.onText(kTempoRangeEvent, "unchanged");
    list->selectRow(4);
    EXPECT_EQ(e.fieldText(InfoField::TempoRange), "unchanged");

    // Arrow down: the next row, then nothing past the last.
    EXPECT_TRUE(list->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(engine().getActiveRow().row, 5);
    EXPECT_EQ(e.fieldText(InfoField::TempoRange), "90 - 110");
    e.onText(kTempoRangeEvent, "unchanged");
    list->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_EQ(engine().getActiveRow().row, 5);
    EXPECT_EQ(e.fieldText(InfoField::TempoRange), "unchanged");

    // Only the selected row is filled; every row's text is white on the left.
    juce::Image selected(juce::Image::ARGB, 230, 16, true), plain(juce::Image::ARGB, 230, 16, true);
    {
        juce::Graphics g(selected);
        browser->paintListBoxItem(5, g, 230, 16, true);
        juce::Graphics h(plain);
        browser->paintListBoxItem(4, h, 230, 16, false);
    }
    EXPECT_EQ(selected.getPixelAt(200, 2), juce::Colour(100, 100, 100));
    EXPECT_EQ(plain.getPixelAt(200, 2).getAlpha(), 0);
    int whiteLeft = 0, whiteRight = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 230; ++x)
            if (plain.getPixelAt(x, y).getBrightness() > 0.5f) ++(x < 115 ? whiteLeft : whiteRight);
    EXPECT_GT(whiteLeft, 0);
    EXPECT_EQ(whiteRight, 0);
}

TEST_F(EditorTest, TheListMovesThePatternControlAndFollowsIt) {
    CommonEditor& e = openEditor();
    juce::ListBox* list = e.rhythmList();
    ASSERT_NE(list, nullptr);
    auto* browser = dynamic_cast<CustomDataBrowser*>(list->getModel());
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(host.calls.empty()) << "opening chooses nothing";

    // A click: the row plays, and the host hears "Pattern" move as one gesture.
    list->selectRow(3);
    EXPECT_EQ(engine().getActiveRow().row, 3);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{
                  "begin 8", "set 8 " + std::to_string(host::PatternHostValue(3)), "end 8"}));

    // A row chosen elsewhere (the host's automation, a Program Change): the list follows at the
    // next idle and tells the host nothing.
    host.calls.clear();
    instance->setControlValue(8, host::PatternHostValue(5));
    EXPECT_EQ(engine().getActiveRow().row, 5);
    e.idle();
    EXPECT_EQ(list->getSelectedRow(), 5);
    EXPECT_EQ(e.fieldText(InfoField::Meter), "9 / 8");
    EXPECT_TRUE(host.calls.empty());

    // While the chosen pattern waits for its bar line, the playing row is outlined.
    EXPECT_TRUE(browser->setPlayingRow(1));
    juce::Image outlined(juce::Image::ARGB, 230, 16, true);
    {
        juce::Graphics g(outlined);
        browser->paintListBoxItem(1, g, 230, 16, false);
    }
    EXPECT_EQ(outlined.getPixelAt(200, 0), juce::Colour(100, 100, 100));
    EXPECT_EQ(outlined.getPixelAt(200, 2).getAlpha(), 0);
    // A stopped engine takes the new pattern in its next block: no row waits then.
    std::vector<float> l(64), r(64);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    instance->render(in, out, 64);
    EXPECT_EQ(engine().getPlayingRow(), 5);
    e.idle();
    EXPECT_FALSE(browser->setPlayingRow(-1)) << "no row waits";
}

namespace {

class LongLibrary : public EditorTest {
    void writeRhythms() override {
        data.write("midi-files/Long.mid", rhythmFile("Long", 40, 4, 2));
    }
};

class EmptyLibrary : public EditorTest {
    void writeRhythms() override {}
};

} // namespace

TEST_F(LongLibrary, TheActiveRowIsSelectedAtOpenWithoutScrolling) {
    engine().getRowSelector().select(30);
    CommonEditor& e = openEditor();
    EXPECT_TRUE(e.rhythmList()->isRowSelected(30));
    EXPECT_EQ(e.rhythmList()->getViewport()->getViewPositionY(), 0);
}

TEST_F(EmptyLibrary, NoRowsNoSelectionAndTheDefaultTexts) {
    CommonEditor& e = openEditor();
    EXPECT_EQ(e.rhythmList()->getModel()->getNumRows(), 0);
    EXPECT_EQ(e.rhythmList()->getSelectedRow(), -1);
    EXPECT_EQ(e.fieldText(InfoField::TempoRange), "80 - 120");
    EXPECT_EQ(e.fieldText(InfoField::Meter), "4 / 4");
}

namespace {

// Track names as users' own files have them: UTF-8, Latin-1, and bytes that only look like UTF-8.
class ForeignNames : public EditorTest {
    void writeRhythms() override {
        std::vector<std::vector<SmfEvent>> tracks{{timeSignature(4, 2)}};
        for (const char* name : {"Sa\xEF"
                                 "di",
                                 "Sa\xC3\xAF"
                                 "di"})
            tracks.push_back({trackName(name), noteOn(0, 36, 100)});
        data.write("midi-files/Saidi.mid", smfBytes(tracks, 96));
    }
};

} // namespace

TEST(EditorTexts, TrackNamesAreUtf8WhenTheyAreAndLatin1Otherwise) {
    const struct {
        const char* bytes;
        const char* shown;
    } cases[] = {
        {"Maqsum", "Maqsum"},
        {"Sa\xC3\xAF"
         "di",
         "Sa\xC3\xAF"
         "di"},                                                             // UTF-8 ï
        {"\xE2\x82\xAC \xF0\x9F\xA5\x81", "\xE2\x82\xAC \xF0\x9F\xA5\x81"}, // 3 and 4 bytes
        {"Sa\xEF"
         "di",
         "Sa\xC3\xAF"
         "di"},                                       // Latin-1 ï
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},           // Latin-1 é, twice
        {"\xC3", "\xC3\x83"},                         // a lead byte and nothing after it
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},             // an overlong "/"
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"}, // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"}, // past U+10FFFF
        {"\x85", "\xC2\x85"},                                     // one byte, one character
    };
    for (const auto& c : cases)
        EXPECT_EQ(trackNameText(c.bytes), c.shown) << c.bytes;
}

TEST_F(ForeignNames, TheListShowsLatin1AndUtf8NamesAlike) {
    CommonEditor& e = openEditor();
    auto* browser = dynamic_cast<CustomDataBrowser*>(e.rhythmList()->getModel());
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(browser->rowCount(), 2);
    EXPECT_EQ(browser->cellText(0), "Sa\xC3\xAF"
                                    "di");
    EXPECT_EQ(browser->cellText(1), "Sa\xC3\xAF"
                                    "di");
    // Both rows draw the same picture.
    juce::Image first(juce::Image::ARGB, 230, 16, true), second(juce::Image::ARGB, 230, 16, true);
    {
        juce::Graphics g(first);
        browser->paintListBoxItem(0, g, 230, 16, false);
        juce::Graphics h(second);
        browser->paintListBoxItem(1, h, 230, 16, false);
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 230; ++x)
            ASSERT_EQ(first.getPixelAt(x, y), second.getPixelAt(x, y)) << x << "," << y;
}

// The engine's tempo notice comes on the audio thread: while painting (here, this thread) holds
// the tempo field's lock, 100 blocks with a new tempo each still return, and the next idle shows
// the engine's last tempo.
TEST_F(EditorTest, TheTempoNoticeNeverWaitsForTheFieldsLock) {
    CommonEditor& e = openEditor();
    PluginProcess& audio = engine();
    std::unique_lock<std::mutex> painting(LockProbe::tempoFieldOf(e));
    auto blocks = std::async(std::launch::async, [&audio] {
        std::vector<float> left(64), right(64);
        float* out[2] = {left.data(), right.data()};
        for (int i = 0; i < 100; ++i) {
            HostTime time;
            time.sampleRate = 48000.0f;
            time.tempo = 100.0 + i;
            audio.render(EngineBlock(64, &time, {}, out));
        }
    });
    // The deadline only ends a test whose blocks wait for the lock, instead of hanging it.
    const bool returned = blocks.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    painting.unlock();
    blocks.get();
    EXPECT_TRUE(returned);
    instance->idle();
    EXPECT_EQ(e.fieldText(InfoField::Tempo), "199 BPM");
}

// Knobs and switches work from the keyboard and tell a screen reader their names and values.
TEST_F(EditorTest, KeysChangeAKnobAndASwitchAndScreenReadersHearNamesAndValues) {
    CommonEditor& e = openEditor();
    auto* reverb = dynamic_cast<AnimKnob*>(e.view("reverb"));
    auto* startStop = dynamic_cast<OnOffButton*>(e.view("start-stop"));
    ASSERT_NE(reverb, nullptr);
    ASSERT_NE(startStop, nullptr);
    EXPECT_TRUE(reverb->getWantsKeyboardFocus());
    EXPECT_TRUE(startStop->getWantsKeyboardFocus());

    reverb->setValue(0.5);
    EXPECT_TRUE(reverb->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{
                  "begin 3", "set 3 " + std::to_string(host::toHostValue(0.51)), "end 3"}));
    host.calls.clear();
    EXPECT_TRUE(reverb->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_TRUE(reverb->keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_NEAR(reverb->getValue(), 0.49, 1e-9);
    EXPECT_EQ(host.calls.size(), 6u);
    EXPECT_FALSE(reverb->keyPressed(juce::KeyPress('x'))) << "other keys go on to the panel";

    host.calls.clear();
    const double stopped = startStop->value();
    EXPECT_TRUE(startStop->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"begin 7",
                                        "set 7 " + std::to_string(host::toHostValue(1.0 - stopped)),
                                        "end 7"}));
    EXPECT_TRUE(startStop->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(startStop->value(), stopped);
    EXPECT_FALSE(startStop->keyPressed(juce::KeyPress('a')));

    // Names and value texts; a screen reader sets a knob and presses a switch.
    // Without a window the handlers are made directly, as JUCE makes them for a window.
    const std::unique_ptr<juce::AccessibilityHandler> knobAccess =
        reverb->createAccessibilityHandler();
    ASSERT_NE(knobAccess, nullptr);
    EXPECT_EQ(knobAccess->getTitle(), "Reverb");
    ASSERT_NE(knobAccess->getValueInterface(), nullptr);
    EXPECT_EQ(knobAccess->getValueInterface()->getCurrentValueAsString(), "+0.490");
    host.calls.clear();
    knobAccess->getValueInterface()->setValue(0.25);
    EXPECT_EQ(host.calls[1], "set 3 " + std::to_string(host::toHostValue(0.25)));

    const std::unique_ptr<juce::AccessibilityHandler> switchAccess =
        startStop->createAccessibilityHandler();
    ASSERT_NE(switchAccess, nullptr);
    EXPECT_EQ(switchAccess->getTitle(), "Start / Stop");
    EXPECT_EQ(switchAccess->getRole(), juce::AccessibilityRole::toggleButton);
    ASSERT_NE(switchAccess->getValueInterface(), nullptr);
    EXPECT_EQ(switchAccess->getValueInterface()->getCurrentValueAsString(), "Passive");
    EXPECT_FALSE(switchAccess->getCurrentState().isChecked());
    EXPECT_TRUE(switchAccess->getActions().invoke(juce::AccessibilityActionType::toggle));
    EXPECT_EQ(switchAccess->getValueInterface()->getCurrentValueAsString(), "Active");
    EXPECT_TRUE(switchAccess->getCurrentState().isChecked());
}

namespace {

// The high-frequency energy of `area` of an image: the sum of the squared Laplacian of its
// brightness. Soft edges have little of it.
double edgeEnergy(const juce::Image& image, juce::Rectangle<int> area) {
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    auto level = [&](int x, int y) {
        return static_cast<double>(data.getPixelColour(x, y).getPerceivedBrightness());
    };
    double sum = 0.0;
    for (int y = area.getY() + 1; y < area.getBottom() - 1; ++y)
        for (int x = area.getX() + 1; x < area.getRight() - 1; ++x) {
            const double laplacian = 4.0 * level(x, y) - level(x - 1, y) - level(x + 1, y) -
                                     level(x, y - 1) - level(x, y + 1);
            sum += laplacian * laplacian;
        }
    return sum;
}

} // namespace

// At scale 2 the panel draws from the images drawn at twice the size: the captions printed in
// the background are as crisp as at scale 1, not the 1x drawing enlarged.
TEST_F(EditorTest, AtScaleTwoThePrintedCaptionsAreAsSharpAsAtOne) {
    CommonEditor& e = openEditor();
    juce::Component* frame = e.frameComponent();
    const juce::Image one = frame->createComponentSnapshot({0, 0, 600, 450}, true, 1.0f);
    const juce::Image two = frame->createComponentSnapshot({0, 0, 600, 450}, true, 2.0f);
    ASSERT_EQ(two.getWidth(), 1200);
    ASSERT_EQ(two.getHeight(), 900);
    EXPECT_GE(EditorBitmaps::decodedSets(true), 1);

    // What a context at scale 2 makes of the 1x drawing.
    juce::Image enlarged(juce::Image::RGB, 1200, 900, true);
    {
        juce::Graphics g(enlarged);
        g.drawImageTransformed(one, juce::AffineTransform::scale(2.0f));
    }
    // The captions "Tempo Range" (above its field) and "Rhythms" (below the list), in panel
    // pixels.
    for (const juce::Rectangle<int> caption :
         {juce::Rectangle<int>(336, 112, 86, 20), juce::Rectangle<int>(120, 400, 90, 18)}) {
        const double sharp = edgeEnergy(two, caption * 2);
        const double soft = edgeEnergy(enlarged, caption * 2);
        EXPECT_GT(sharp, 1.5 * soft) << caption.toString();
    }
}
