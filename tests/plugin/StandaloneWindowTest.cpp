// The standalone program's window as the X server shows it, looked at from outside: the test
// is given the window's id (TOMBELO_STANDALONE_WINDOW) by standalone-start-test.sh, which runs
// the program on a JACK server and listens to it. Skipped without a display or a window.

#include "X11Support.h"

#include "common/PanelLayout.h"

#include "editor/EditorBitmaps.h"
#include "editor/EditorViews.h"
#include "plugin/OwnTempo.h"
#include "plugin/TemplateNoUIView.h"
#include "rhythms/RhythmLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zo;
using namespace zo::editor;
using namespace zo::test;

namespace {

// The banner the standalone program shows above the editor when it mutes an audio input.
constexpr int kInputBannerHeight = 30;

class StandaloneWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char* id = std::getenv("TOMBELO_STANDALONE_WINDOW");
        if (!haveDisplay() || id == nullptr || *id == '\0')
            GTEST_SKIP() << "no standalone window to look at";
        window = std::strtoul(id, nullptr, 0);
        shot = grabWindow(window);
        ASSERT_TRUE(shot.isValid());
        // Where the panel is in the window: below the title bar, at the left.
        double best = 0.0;
        for (int dy = 0; dy <= 80; ++dy)
            for (int dx = 0; dx <= 20; ++dx) {
                const double share =
                    matchShare(shot, {dx, dy}, bitmaps[Bitmap::Background], editorViewRects());
                if (share > best) {
                    best = share;
                    panel = {dx, dy};
                }
            }
        ASSERT_GT(best, 0.9) << "the editor's panel is not in the window";
    }

    // An information field as the editor draws it with `text`.
    juce::Image field(const std::string& text) const {
        TextLabel label(bitmaps[Bitmap::InfoGroupItemBack], nullptr);
        label.setBounds(0, 0, 78, 34);
        label.setFont(editorFont());
        label.setFontColour(juce::Colour(148, 47, 51));
        label.setText(text);
        return label.createComponentSnapshot(label.getLocalBounds());
    }

    const EditorBitmaps bitmaps;
    unsigned long window = 0;
    juce::Image shot;
    juce::Point<int> panel;
};

} // namespace

TEST_F(StandaloneWindow, OpensWithoutTheInputBannerAndWithItsTempo) {
    EXPECT_LT(panel.y, kInputBannerHeight) << "only the title bar is above the panel";
    EXPECT_GE(shot.getHeight(), panel.y + bitmaps[Bitmap::Background].getHeight() +
                                    plugin::CTemplateNoUIView::kTempoStripHeight)
        << "the tempo control's strip is below the panel";

    // The tempo field shows the tempo the program plays at: the middle of the first rhythm's
    // range, selected when it starts.
    const double tempo = plugin::OwnTempo::middleOf(tempoRangeText(0));
    ASSERT_GT(tempo, 0.0);
    const juce::Point<int> tempoField = panel + juce::Point<int>(340, 269);
    char text[32];
    std::snprintf(text, sizeof text, "%g BPM", tempo);
    const double shown = matchShare(shot, tempoField, field(text), {});
    EXPECT_GT(shown, 0.97) << text;
    EXPECT_GT(shown, matchShare(shot, tempoField, field("0 BPM"), {}) + 0.01)
        << "the picture tells the texts apart";
}

TEST_F(StandaloneWindow, PressStart) {
    // "Start / Stop" at 476, 10 on the panel, 81 x 41.
    const juce::Point<int> start = panel + juce::Point<int>(476 + 40, 10 + 20);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", "--window", juce::String(window),
                         juce::String(start.x), juce::String(start.y), "click", "1"}));
    pump(300);
    const juce::Image after = grabWindow(window);
    ASSERT_TRUE(after.isValid());
    // The button shows its second frame, "Active".
    const juce::Image frames = bitmaps[Bitmap::StartStop];
    const juce::Image active = frames.getClippedImage(
        {0, frames.getHeight() / 2, frames.getWidth(), frames.getHeight() / 2});
    EXPECT_GT(matchShare(after, panel + juce::Point<int>(476, 10), active, {}), 0.9);
}
