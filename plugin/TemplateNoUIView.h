#pragma once

// The format's editor window: only the port through which the host hands a
// window to the editor's bridge and takes it back. Creating it opens the
// bridge in it at (0, 0), at the size the bridge asks for; destroying it
// closes the bridge. A timer gives the instance its idle time, in which the
// editor repaints what changed.
//
// Given a tempo of the instrument's own (the standalone program, which has no
// song tempo), the window also shows a strip below the editor's panel with a
// control of that tempo: the user's setting, or, until the user sets one, the
// tempo the instrument chose (the middle of the selected rhythm's range).

#include "host/CustomUI.h"
#include "plugin/OwnTempo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace zo::plugin {

class CTemplateNoUIView final : public juce::AudioProcessorEditor, private juce::Timer {
public:
    static constexpr int kIdleHz = 30;
    static constexpr int kTempoStripHeight = 32;

    // `ownTempo` may be null: no tempo control.
    CTemplateNoUIView(juce::AudioProcessor& processor, host::ITemplateCustomUI& bridge,
                      OwnTempo* ownTempo, std::function<void()> idle);
    ~CTemplateNoUIView() override;

    void paint(juce::Graphics& g) override;
    // The tempo control ("own-tempo"), or null.
    juce::Slider* tempoControl() const { return tempoSlider.get(); }

private:
    void timerCallback() override;

    host::ITemplateCustomUI& bridge;
    OwnTempo* const ownTempo;
    const std::function<void()> idle;
    std::unique_ptr<juce::Label> tempoLabel;
    std::unique_ptr<juce::Slider> tempoSlider;
};

} // namespace zo::plugin
