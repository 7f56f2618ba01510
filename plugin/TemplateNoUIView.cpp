#include "plugin/TemplateNoUIView.h"

namespace zo::plugin {

CTemplateNoUIView::CTemplateNoUIView(juce::AudioProcessor& processor,
                                     host::ITemplateCustomUI& bridge, OwnTempo* ownTempo,
                                     std::function<void()> idle)
    : AudioProcessorEditor(processor), bridge(bridge), ownTempo(ownTempo), idle(std::move(idle)) {
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    bridge.GetRect(&left, &top, &right, &bottom);
    const int width = right - left, height = bottom - top;
    if (ownTempo != nullptr) {
        tempoLabel = std::make_unique<juce::Label>("own-tempo-label", "Tempo");
        tempoLabel->setColour(juce::Label::textColourId, juce::Colours::white);
        tempoLabel->setBounds(8, height + 4, 60, kTempoStripHeight - 8);
        addAndMakeVisible(*tempoLabel);
        tempoSlider = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal,
                                                     juce::Slider::TextBoxRight);
        tempoSlider->setComponentID("own-tempo");
        tempoSlider->setRange(OwnTempo::kMinimum, OwnTempo::kMaximum, 0.1);
        tempoSlider->setNumDecimalPlacesToDisplay(1);
        tempoSlider->setTextValueSuffix(" BPM");
        tempoSlider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 90, kTempoStripHeight - 8);
        tempoSlider->setValue(ownTempo->get(), juce::dontSendNotification);
        // Only the user's changes arrive here: the timer shows the chosen tempo without
        // notification.
        tempoSlider->onValueChange = [this] { this->ownTempo->set(tempoSlider->getValue()); };
        tempoSlider->setBounds(72, height + 4, width - 80, kTempoStripHeight - 8);
        addAndMakeVisible(*tempoSlider);
    }
    setSize(width, height + (ownTempo != nullptr ? kTempoStripHeight : 0));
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
    // Covered by the editor's own panel; black shows only if it is missing, and behind the
    // tempo strip.
    g.fillAll(juce::Colours::black);
    bridge.Draw(0, 0, getWidth(), getHeight());
}

void CTemplateNoUIView::timerCallback() {
    if (idle) idle();
    // The tempo the instrument plays at, which follows the selected rhythm until the user
    // sets one.
    if (tempoSlider && !tempoSlider->isMouseButtonDown() &&
        tempoSlider->getValue() != ownTempo->get())
        tempoSlider->setValue(ownTempo->get(), juce::dontSendNotification);
}

} // namespace zo::plugin
