#pragma once

// The format's editor window: only the port through which the host hands a
// window to the editor's bridge and takes it back. Creating it opens the
// bridge in it at (0, 0), at the size the bridge asks for; destroying it
// closes the bridge. A timer gives the instance its idle time, in which the
// editor repaints what changed.

#include "host/CustomUI.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace zo::plugin {

class CTemplateNoUIView final : public juce::AudioProcessorEditor, private juce::Timer {
public:
    static constexpr int kIdleHz = 30;

    CTemplateNoUIView(juce::AudioProcessor& processor, host::ITemplateCustomUI& bridge,
                      std::function<void()> idle);
    ~CTemplateNoUIView() override;

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;

    host::ITemplateCustomUI& bridge;
    const std::function<void()> idle;
};

} // namespace zo::plugin
