/*
 * Bridges JUCE tests to a live X server: it checks that a display answers, keeps JUCE's message
 * loop running while waiting on xdotool or on a drop window, and turns raw X pixel grabs into
 * juce::Image values that can be scored against a reference on a sparse grid. Pixel reading is
 * left to the Xlib-only functions declared below, which take the window id that windowOf reads
 * from a component's peer. pump is the shared wait, called by each waiting loop so that JUCE keeps
 * dispatching events while time passes.
 */
#include "X11Support.h"

#include "common/PanelLayout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace zo::test {

// X11Grab.cpp
bool grabWindowPixels(unsigned long window, int& width, int& height, std::vector<uint32_t>& rgb);
bool displayAnswers();

bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    // DISPLAY is checked first, so no connection is tried when it is unset or empty.
    return display != nullptr && *display != '\0' && displayAnswers();
}

void pump(int milliseconds) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool xdotool(const juce::StringArray& arguments, int timeoutMs) {
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    juce::ChildProcess process;
    // Stream flags of 0 capture none of the child's output.
    if (!process.start(command, 0)) return false;
    const juce::uint32 end =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    // xdotool's events reach the windows under test only while the loop runs. A command that
    // outlasts timeoutMs is killed and counts as a failure.
    while (process.isRunning() && juce::Time::getMillisecondCounter() < end)
        pump(10);
    if (process.isRunning()) {
        process.kill();
        return false;
    }
    return process.getExitCode() == 0;
}

juce::Image grabWindow(unsigned long window) {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    // A failed or empty grab gives the default, invalid image.
    if (!grabWindowPixels(window, width, height, rgb) || width <= 0 || height <= 0) return {};
    juce::Image image(juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(
                x, y, juce::Colour(0xFF000000u | rgb[static_cast<std::size_t>(y * width + x)]));
    return image;
}

unsigned long windowOf(juce::Component& component) {
    juce::ComponentPeer* peer = component.getPeer();
    // Returns 0 for a component without a peer.
    return peer ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

double matchShare(const juce::Image& image, juce::Point<int> offset, const juce::Image& reference,
                  const juce::RectangleList<int>& skip) {
    int compared = 0, matched = 0;
    // Samples every seventh pixel from 2 in each direction, so a reference 20 pixels wide gives x
    // = 2, 9, 16. Points in skip or outside image after the offset are not counted at all, so they
    // change neither side of the share.
    for (int y = 2; y < reference.getHeight(); y += 7) {
        for (int x = 2; x < reference.getWidth(); x += 7) {
            if (skip.containsPoint({x, y})) continue;
            const int ix = x + offset.x, iy = y + offset.y;
            if (ix < 0 || iy < 0 || ix >= image.getWidth() || iy >= image.getHeight()) continue;
            ++compared;
            const juce::Colour a = image.getPixelAt(ix, iy), b = reference.getPixelAt(x, y);
            if (std::abs(a.getRed() - b.getRed()) <= 8 &&
                std::abs(a.getGreen() - b.getGreen()) <= 8 &&
                std::abs(a.getBlue() - b.getBlue()) <= 8)
                ++matched;
        }
    }
    // With no point compared the share is 0, which avoids dividing by zero.
    return compared == 0 ? 0.0 : static_cast<double>(matched) / compared;
}

juce::RectangleList<int> editorViewRects() {
    juce::RectangleList<int> list;
    for (const PanelView& v : kPanelViews)
        list.add(juce::Rectangle<int>::leftTopRightBottom(v.left, v.top, v.right, v.bottom));
    return list;
}

juce::StringArray turnKnobFromTwelveToThree(int centreX, int centreY) {
    juce::StringArray steps{
        "mousemove", "--sync", juce::String(centreX), juce::String(centreY - 40), "mousedown", "1"};
    // Each point lies about 40 pixels from the centre (15² + 37² = 1594, near 40² = 1600), so the
    // drag follows the circle rather than a chord; --sync waits until each move has happened.
    for (const auto& [dx, dy] : {std::pair{15, -37}, {28, -28}, {37, -15}, {40, 0}})
        steps.addArray(
            {"mousemove", "--sync", juce::String(centreX + dx), juce::String(centreY + dy)});
    steps.addArray({"mouseup", "1"});
    return steps;
}

namespace {

class DropTarget final : public juce::Component, public juce::FileDragAndDropTarget {
public:
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    // Sets dropped, which runDropTarget polls to end its wait.
    void filesDropped(const juce::StringArray& files, int, int) override {
        for (const juce::String& file : files)
            std::printf("DROPPED %s\n", file.toRawUTF8());
        std::fflush(stdout);
        dropped = true;
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgreen); }
    bool dropped = false;
};

} // namespace

int runDropTarget(int x, int y, int timeoutMs) {
    DropTarget target;
    target.setBounds(x, y, 300, 300);
    target.addToDesktop(0);
    target.setVisible(true);
    // Gives the window time to appear before READY tells the driving process to start the drag.
    pump(300);
    std::printf("READY\n");
    std::fflush(stdout);
    const juce::uint32 end =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!target.dropped && juce::Time::getMillisecondCounter() < end)
        pump(20);
    // The last pump gives the message loop a final turn before the target goes out of scope.
    pump(100);
    return target.dropped ? 0 : 1;
}

} // namespace zo::test
