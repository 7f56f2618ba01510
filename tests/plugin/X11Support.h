#pragma once

// What the editor tests on a real X server need besides JUCE: a picture of a
// window as the server shows it, xdotool driving the pointer and keys while
// JUCE's message loop runs, and a small window that takes file drops.

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace zo::test {

// True when an X server is at hand (DISPLAY names one that answers).
bool haveDisplay();

// Runs the message loop for about `milliseconds`.
void pump(int milliseconds);

// Runs xdotool with the arguments while the message loop goes on; true when it succeeded.
bool xdotool(const juce::StringArray& arguments, int timeoutMs = 20000);

// What the server shows of a window (its X id), as an RGB image; invalid on failure.
juce::Image grabWindow(unsigned long window);

// The X id of a component's window.
unsigned long windowOf(juce::Component& component);

// The share of `points` (up to 1) where `image` at `offset` matches `reference` within a small
// tolerance per channel, over a grid of points outside the `skip` rectangles.
double matchShare(const juce::Image& image, juce::Point<int> offset, const juce::Image& reference,
                  const juce::RectangleList<int>& skip);

// The rectangles of the editor's thirteen views.
juce::RectangleList<int> editorViewRects();

// xdotool's steps that press the left button 40 pixels above a knob's centre (twelve o'clock,
// on screen), move round to three o'clock and release.
juce::StringArray turnKnobFromTwelveToThree(int centreX, int centreY);

// A window at (x, y) that takes file drops: prints "READY" once shown and "DROPPED <path>" for
// each file of the first drop, then returns 0; 1 when nothing came within `timeoutMs`.
int runDropTarget(int x, int y, int timeoutMs);

} // namespace zo::test
