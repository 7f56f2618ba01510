#include "plugin/TemplateNoUIView.h"

namespace zo::plugin {

CTemplateNoUIView::CTemplateNoUIView(juce::AudioProcessor& processor,
                                     host::ITemplateCustomUI& bridge, std::function<void()> idle)
    : AudioProcessorEditor(processor), bridge(bridge), idle(std::move(idle)) {
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    bridge.GetRect(&left, &top, &right, &bottom);
    setSize(right - left, bottom - top);
    setResizable(false, false);
    setOpaque(true);
    bridge.Open(static_cast<juce::Component*>(this), 0, 0);
    startTimerHz(kIdleHz);
}

CTemplateNoUIView::~CTemplateNoUIView() {
    stopTimer();
    bridge.Close();
}

void CTemplateNoUIView::paint(juce::Graphics& g) {
    // Covered by the editor's own panel; black shows only if it is missing.
    g.fillAll(juce::Colours::black);
    bridge.Draw(0, 0, getWidth(), getHeight());
}

void CTemplateNoUIView::timerCallback() {
    if (idle) idle();
}

} // namespace zo::plugin
