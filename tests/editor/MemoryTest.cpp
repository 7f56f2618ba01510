#include "EditorFixture.h"

#include "editor/EditorBitmaps.h"

#include <fstream>
#include <string>

using namespace zo;
using namespace zo::test;

namespace {

// The process's resident memory in kB, from /proc; 0 where it cannot be read.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

} // namespace

// Four instances with their editors open and drawn: what they hold on top of one instance
// without an editor. The figure goes to the test's output (a record property) for reading;
// memory is measured, never asserted.
TEST_F(EditorTest, FourOpenEditorsMemory) {
    std::vector<std::unique_ptr<host::PluginInstance>> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(std::make_unique<host::PluginInstance>(dataFolder()));
    const long before = residentKilobytes();
    std::vector<std::unique_ptr<juce::Component>> parents;
    auto show = [&](host::PluginInstance& each) {
        parents.push_back(std::make_unique<juce::Component>());
        parents.back()->setSize(700, 500);
        auto& bridge =
            static_cast<editor::CTemplateCustomUI&>(*each.editorBridge(editor::editorFactory()));
        ASSERT_TRUE(bridge.Open(parents.back().get(), 0, 0));
        const juce::Image shot =
            bridge.editor()->frameComponent()->createComponentSnapshot({0, 0, 600, 450});
        EXPECT_EQ(shot.getWidth(), 600);
    };
    show(*instance);
    for (auto& other : others)
        show(*other);
    const long after = residentKilobytes();
    RecordProperty("four_editors_kB", std::to_string(after - before));
    std::printf("four open editors: %ld kB more resident memory\n", after - before);
    others.clear();
}

// Every editor of the process draws from one decoded set; the set at twice the size is decoded
// only when asked for, once as well; and a set nobody holds any more is let go.
TEST_F(EditorTest, EditorsShareOneDecodedSetOfImages) {
    using editor::Bitmap;
    using editor::EditorBitmaps;
    const int before = EditorBitmaps::decodedSets(false);
    const int doubleBefore = EditorBitmaps::decodedSets(true);
    openEditor();
    auto second = std::make_unique<host::PluginInstance>(dataFolder());
    juce::Component secondParent;
    ASSERT_TRUE(second->editorBridge(editor::editorFactory())->Open(&secondParent, 0, 0));
    {
        const EditorBitmaps a, b;
        EXPECT_EQ(EditorBitmaps::decodedSets(false), before + 1) << "two editors, one decoding";
        for (int i = 0; i < editor::kBitmapCount; ++i) {
            const auto bitmap = static_cast<Bitmap>(i);
            EXPECT_EQ(a[bitmap].getPixelData(), b[bitmap].getPixelData());
        }
        EXPECT_EQ(EditorBitmaps::decodedSets(true), doubleBefore);
        EXPECT_EQ(a.doubleSize(Bitmap::VolumeKnobAnim).getPixelData(),
                  b.doubleSize(Bitmap::VolumeKnobAnim).getPixelData());
        EXPECT_EQ(EditorBitmaps::decodedSets(true), doubleBefore + 1);
    }
    second.reset();
    instance.reset();
    const EditorBitmaps later;
    EXPECT_EQ(EditorBitmaps::decodedSets(false), before + 2) << "released with the last editor";
}
