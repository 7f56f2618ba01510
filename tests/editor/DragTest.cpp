/*
 * Tests the label that drags the selected pattern's MIDI file. It covers which path a left-button
 * drag hands over, how the right button opens a start menu that reads and writes the engine's
 * switch-at-once setting, and how paths become file URIs. It also checks how the pattern's name is
 * drawn and cut with an ellipsis. DragTest builds labels whose drag callback only records paths in
 * `started`, then feeds them synthetic mouse events. The fixture subclasses change the library the
 * instance loads: none, a folder with awkward characters, or a very long track name. One test runs
 * two threads sending notices while the editor opens and closes over and over.
 */
#include "EditorFixture.h"

#include "editor/CustomDataBrowser.h"
#include "editor/ZODragLabel.h"
#include "host/PatternState.h"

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
                                             engine().getRowActive(), dataFolder(),
                                             [this](const std::string& path, juce::Component&) {
                                                 // Each started drag appends its path, so the tests
                                                 // can check both which file was offered and how many
                                                 // drags one press produced.
                                                 started.push_back(path);
                                                 return true;
                                             });
    }

    // The event sits at (5, 5), and both its event and original component are `on`, with a click
    // count of 1. Only `buttons` varies between calls, and the label reads it to tell a left press
    // from a right press.
    static juce::MouseEvent mouse(juce::Component& on, juce::ModifierKeys::Flags buttons) {
        const juce::Point<float> at(5.0f, 5.0f);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                juce::ModifierKeys(buttons), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &on, &on,
                                juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1,
                                false);
    }

    // The paths passed to the drag callback, in call order; empty means no drag ever started.
    std::vector<std::string> started;
};

class EmptyDragTest : public DragTest {
    // No rhythm files are written, so the library has no rows and there is no pattern to drag.
    void writeRhythms() override {}
};

// A data folder whose name has everything a URI must escape.
class AwkwardFolderDragTest : public DragTest {
protected:
    // The literal is split because a hex escape swallows every hex digit that follows it, and 'd'
    // is a hex digit. The name holds a space, '#', '%', a "%41" that a careless decoder would read
    // as an escape, and non-ASCII bytes.
    static constexpr const char* kFolder = "my data #1 100% %41 Sa\xC3\xAF"
                                           "di";
    // The data folder sits below the temporary folder, so writeRhythms must write under kFolder
    // for the instance to find the file.
    std::string dataFolder() const override { return data.str() + "/" + kFolder; }
    void writeRhythms() override {
        data.write(std::string(kFolder) + "/midi-files/Beat.mid", rhythmFile("Beat", 4, 4, 2));
    }
};

} // namespace

TEST_F(DragTest, TheActivePatternsOwnFileIsDragged) {
    engine().getRowSelector().select(2); // Beat, track 3
    auto label = makeLabel();
    // Rows are zero-based and Beat's four patterns fill rows 0 to 3, so row 2 is the third track,
    // written with a two-digit number.
    const std::string expected = data.str() + "/midi-files/_as-tracks/Beat03.mid";
    EXPECT_EQ(label->dragPath(), expected);

    // A left press arms the label, and the first drag uses up the arming. The second drag at 68
    // therefore starts nothing.
    label->mouseDown(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE(label->isArmed());
    label->mouseDrag(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(started, std::vector<std::string>{expected});
    EXPECT_FALSE(label->isArmed());
    label->mouseDrag(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(started.size(), 1u) << "one drag per press";
}

// A right press never arms the label, and a left press followed by a release disarms it. A later
// mouseMove is not a drag, so nothing starts.
TEST_F(DragTest, NoDragFromTheRightButtonOrAfterARelease) {
    auto label = makeLabel();
    label->mouseDown(mouse(*label, juce::ModifierKeys::rightButtonModifier));
    label->mouseDrag(mouse(*label, juce::ModifierKeys::rightButtonModifier));
    label->mouseDown(mouse(*label, juce::ModifierKeys::leftButtonModifier));
    label->mouseUp(mouse(*label, juce::ModifierKeys::noModifiers));
    label->mouseMove(mouse(*label, juce::ModifierKeys::noModifiers));
    EXPECT_TRUE(started.empty());
}

// The start menu as the label shows it: each item's id and whether it is ticked.
std::vector<std::pair<int, bool>> menuItems(const juce::PopupMenu& menu) {
    // Only top-level items are visited, because the iterator is built without recursion.
    std::vector<std::pair<int, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.emplace_back(it.getItem().itemID, it.getItem().isTicked);
    return items;
}

TEST_F(DragTest, TheRightButtonOpensTheStartMenuOverTheEnginesSetting) {
    auto label = makeLabel();
    std::vector<juce::PopupMenu> shown;
    std::function<void(int)> answer;
    // The test's show function keeps the menu and its answer callback instead of opening a popup.
    // This lets it reply by hand, including after the label is gone.
    label->setStartChoice(
        {[this] { return engine().switchesAtOnce(); },
         [this](bool atOnce) { engine().setSwitchAtOnce(atOnce); }},
        [&](juce::PopupMenu menu, juce::Component& source, std::function<void(int)> chosen) {
            EXPECT_EQ(&source, label.get());
            shown.push_back(std::move(menu));
            answer = std::move(chosen);
        });
    using Items = std::vector<std::pair<int, bool>>;
    // The engine's default is "at next bar", so the first menu only ticks that item.
    const Items atNextBar{{ZODragLabel::kAtNextBarItem, true}, {ZODragLabel::kAtOnceItem, false}};
    const Items atOnce{{ZODragLabel::kAtNextBarItem, false}, {ZODragLabel::kAtOnceItem, true}};

    label->mouseDown(mouse(*label, juce::ModifierKeys::rightButtonModifier));
    label->mouseDrag(mouse(*label, juce::ModifierKeys::rightButtonModifier));
    EXPECT_TRUE(started.empty()) << "the right button opens the menu, it drags nothing";
    EXPECT_FALSE(label->isArmed());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(menuItems(shown[0]), atNextBar);

    answer(ZODragLabel::kAtOnceItem);
    EXPECT_TRUE(engine().switchesAtOnce());
    // startMenu is rebuilt from the getter, so it shows the choice just made.
    EXPECT_EQ(menuItems(label->startMenu()), atOnce);
    // An answer of 0 stands for a dismissed menu and leaves the setting as it was.
    answer(0); // dismissed
    EXPECT_TRUE(engine().switchesAtOnce());
    answer(ZODragLabel::kAtNextBarItem);
    EXPECT_FALSE(engine().switchesAtOnce());

    // The menu may answer after the editor closed.
    label->mouseDown(mouse(*label, juce::ModifierKeys::rightButtonModifier));
    // Once the label is destroyed, the pending answer must not reach the engine. The setting stays
    // false from the choice made at 118.
    label.reset();
    answer(ZODragLabel::kAtOnceItem);
    EXPECT_FALSE(engine().switchesAtOnce());
}

// The editor's drag source sets the very setting the state saves, and reads it back.
TEST_F(EditorTest, TheDragSourcesStartMenuSetsTheSavedSetting) {
    CommonEditor& e = openEditor();
    auto* label = dynamic_cast<ZODragLabel*>(e.view("drag"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->getTooltip().contains("right-click"));
    label->chooseStart(ZODragLabel::kAtOnceItem);
    EXPECT_TRUE(engine().switchesAtOnce());
    // Index 1 is the at-once item, following the item order checked above.
    EXPECT_TRUE(menuItems(label->startMenu())[1].second);

    const std::vector<uint8_t> state = instance->saveState();
    // A fresh instance over the same folder starts at the default of false. Its switch to true can
    // therefore only come from restoreState.
    host::PluginInstance reopened(dataFolder());
    ASSERT_FALSE(reopened.engine()->switchesAtOnce());
    ASSERT_TRUE(reopened.restoreState(state.data(), state.size()));
    EXPECT_TRUE(reopened.engine()->switchesAtOnce()) << "the choice is saved with the song";

    label->chooseStart(ZODragLabel::kAtNextBarItem);
    EXPECT_FALSE(engine().switchesAtOnce());
    // Changing the engine directly still shows in the next startMenu, so the menu reads the
    // setting each time it is built.
    engine().setSwitchAtOnce(true);
    EXPECT_TRUE(menuItems(label->startMenu())[1].second) << "the menu shows the engine's setting";
}

TEST_F(EmptyDragTest, NoDragWithoutRhythms) {
    auto label = makeLabel();
    // With no rows there is no path, and the press at 153 never arms the label.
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
    // editor() does not open the view, so the notice threads start before the first Open.
    CommonEditor& e = editor();
    std::atomic<bool> stop{false};
    std::atomic<int32_t> lastTotal{0};
    std::thread audio([&] {
        // The tempo cycles through 60 to 159, so each notice differs from the one before.
        for (int i = 0; !stop.load(); i = (i + 1) % 100)
            e.onValue(kTempoEvent, 0, 60.0 + i);
    });
    std::thread loader([&] {
        // The totals wrap long before they could overflow, however long the rounds take.
        for (int32_t total = 1; !stop.load(); total = total < (1 << 30) ? total + 4096 : 1) {
            e.onCount(kSampleMemoryEvent, 0, total);
            // The total is stored after its notice is sent, so once the thread is joined,
            // lastTotal is the last value the editor received.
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
    // The check runs with the editor closed, so the memory text must have been kept across every
    // close.
    EXPECT_EQ(e.memoryText(), memoryText(lastTotal.load()));
}

TEST(FileUri, EscapesAllButUnreservedCharactersAndSlashes) {
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/data/midi-files/_as-tracks/Beat03.mid", "file:///data/midi-files/_as-tracks/Beat03.mid"},
        {"/a b/c~d", "file:///a%20b/c~d"},
        {"/x/#1/100%/%41", "file:///x/%231/100%25/%2541"},
        {"/Sa\xC3\xAF"
         "di/?&+;=:@",
         "file:///Sa%C3%AFdi/%3F%26%2B%3B%3D%3A%40"},
        {"/latin\xEF", "file:///latin%EF"}, // bytes as they are, not re-encoded
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileUri(c.path), c.uri) << c.path;
    // A relative path is first resolved against the working directory and then encoded as an
    // absolute path.
    EXPECT_EQ(fileUri("rel dir/x"), fileUri(juce::File::getCurrentWorkingDirectory()
                                                .getChildFile("rel dir/x")
                                                .getFullPathName()
                                                .toStdString()));
}

TEST_F(AwkwardFolderDragTest, TheDroppedUriDecodesToTheFileItself) {
    // Row 1 is Beat's second pattern, so the expected file is Beat02.
    engine().getRowSelector().select(1); // Beat, track 2
    auto label = makeLabel();
    const std::optional<std::string> path = label->dragPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dataFolder() + "/midi-files/_as-tracks/Beat02.mid");
    // What a drop target does with it: take the part after "file://" and decode it.
    const std::string uri = fileUri(*path);
    // rfind at position 0 only matches at the start of the string, so this is a starts-with check.
    ASSERT_EQ(uri.rfind("file://", 0), 0u);
    const juce::String decoded = juce::URL::removeEscapeChars(juce::String(uri.substr(7)));
    EXPECT_EQ(decoded.toStdString(), *path);
}

// The drag source shows a hand on hover and says which pattern a drag drops, on its tile and
// in its tooltip, following the list.
TEST_F(EditorTest, TheDragSourceShowsAHandAndTheSelectedPatternsName) {
    CommonEditor& e = openEditor();
    auto* label = dynamic_cast<ZODragLabel*>(e.view("drag"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->getMouseCursor() ==
                juce::MouseCursor(juce::MouseCursor::DraggingHandCursor));
    // Row 0 is selected by default, so the label starts with Beat's first pattern.
    EXPECT_EQ(label->patternName(), "Beat 1");
    EXPECT_EQ(label->shownName(), "Beat 1");
    EXPECT_TRUE(label->getTooltip().contains("\"Beat 1\""));

    e.rhythmList()->selectRow(4);
    EXPECT_EQ(label->patternName(), "Roll 1") << "a click shows at once";
    // Control 8 is the pattern control. Its value for row 5 selects Roll's second pattern, and the
    // label only picks that up when idle runs.
    instance->setControlValue(8, host::PatternHostValue(5));
    e.idle();
    EXPECT_EQ(label->patternName(), "Roll 2") << "a change elsewhere shows at the next idle";

    // The name is drawn inside the tile: the tile with a name differs from the bare tile only
    // inside the name's area.
    const juce::Image named = label->createComponentSnapshot(label->getLocalBounds());
    juce::Image bare(juce::Image::ARGB, label->getWidth(), label->getHeight(), true);
    {
        juce::Graphics g(bare);
        // The qualified call skips ZODragLabel's own paint, so `bare` is the tile without the
        // name.
        label->TextLabel::paint(g);
    }
    // Each pixel where the two pictures differ is counted inside or outside nameArea. Any
    // difference outside it means something besides the name was drawn.
    int inside = 0, outside = 0;
    for (int y = 0; y < bare.getHeight(); ++y)
        for (int x = 0; x < bare.getWidth(); ++x)
            if (named.getPixelAt(x, y) != bare.getPixelAt(x, y))
                ++(ZODragLabel::nameArea().contains(x, y) ? inside : outside);
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
}

namespace {

class LongNameLibrary : public EditorTest {
    void writeRhythms() override {
        // The first track carries only the meter; the two named tracks become rows 0 and 1.
        std::vector<std::vector<SmfEvent>> tracks{{timeSignature(4, 2)}};
        tracks.push_back({trackName("Maqsum - Open and Closed, with the doubled dum and the "
                                    "rolled tak at the end of the bar"),
                          noteOn(0, 36, 100)});
        tracks.push_back({trackName("Short"), noteOn(0, 36, 100)});
        data.write("midi-files/Maqsum.mid", smfBytes(tracks, 96));
    }
};

} // namespace

TEST_F(LongNameLibrary, LongNamesEndWithAnEllipsisInTheListAndOnTheDragSource) {
    CommonEditor& e = openEditor();
    auto* browser = dynamic_cast<CustomDataBrowser*>(e.rhythmList()->getModel());
    ASSERT_NE(browser, nullptr);
    const juce::String ellipsis = juce::String::charToString(0x2026);
    const juce::Font font = editorFont();

    // shownText gets a row and a width in pixels, and a name that fits in 225 comes back
    // unchanged.
    EXPECT_EQ(browser->shownText(1, 225), "Short");
    const juce::String cut = browser->shownText(0, 225);
    EXPECT_TRUE(cut.endsWith(ellipsis)) << cut;
    EXPECT_TRUE(cut.startsWith("Maqsum - Open and Closed"));
    EXPECT_LE(font.getStringWidthFloat(cut), 225.0f);
    // Dropping the ellipsis must not leave a trailing space, so the cut trims whitespace before
    // appending it.
    EXPECT_FALSE(cut.dropLastCharacters(1).endsWithChar(' ')) << "no space before the ellipsis";

    auto* label = dynamic_cast<ZODragLabel*>(e.view("drag"));
    const juce::String shown = label->shownName();
    EXPECT_TRUE(shown.startsWith("Maq") && shown.endsWith(ellipsis)) << shown;

    // Widths at the edges: exactly the text's width keeps it; nothing fits but the ellipsis.
    const juce::String name = "Baladi - Fill";
    // A width equal to the text's own width keeps it whole, and one pixel less forces the
    // ellipsis. A width of 1 leaves only the ellipsis.
    EXPECT_EQ(fittedText(name, font, font.getStringWidthFloat(name)), name);
    EXPECT_EQ(fittedText(name, font, font.getStringWidthFloat(name) - 1.0f).getLastCharacter(),
              0x2026);
    EXPECT_EQ(fittedText(name, font, 1.0f), ellipsis);
}
