#pragma once

// The instrument's editor: a fixed 600 x 450 panel of two pages, chosen by the
// two tabs right of the title ("Main", "Kit"). The main page holds the six
// controls of the parameters 2 to 7 (volume, reverb, limiter, limiter on/off,
// make-up, start/stop), the rhythm list, the drag source of the active pattern
// and four information fields (tempo range, sample memory, tempo, meter). The
// Kit page holds a row per stroke of audio::kStrokes (its name and its level,
// pan, tune and mute) and knobs for the drum's Tune and Bend Range and the
// groove's Dynamics, Swing and Humanize. The page shown stays across close and
// open.
//
// A control is known by its parameter slot; the host knows it by its control
// index, which the process shell gives for each slot (GetControlIndexOfSlot).
//
// The editor never writes a parameter. A user change goes to its owner's
// SetControlValue as a host value; the host applies it and reports it back,
// and the bridge then calls updateControl, which shows the parameter's value.
//
// The information fields are fed by the memory total from the kit loader's
// thread and the tempo range and meter from the rhythm list on the
// user-interface thread; the tempo is the engine's, which idle reads without a
// lock (the engine's tempo notice comes on the audio thread, which must never
// wait for a field's lock, and is taken only on the user-interface thread).
// Each field has a lock of its own; an event takes only that lock, sets the
// text if the field exists and marks it dirty, and the next idle repaints it.
// Close takes all four locks, always in the order tempo range, memory, tempo,
// meter, before the views go, so no event can reach a label being destroyed.
//
// Construction, open, close, idle and the controls run on the user-interface
// thread. updateControl may come from any thread: off that thread it only
// notes the control, and the next idle shows its value.

#include "editor/Controls.h"
#include "editor/EditorBitmaps.h"
#include "support/EventListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zo {
class PluginProcess;
struct LockProbe;
namespace audio {
class PluginAudioData;
}
namespace host {
class ITemplateProcess;
}
} // namespace zo

namespace zo::editor {

class CustomDataBrowser;
class RhythmsScrollbarDrawer;
struct PanelPlace;
class TextLabel;
class ZODragLabel;

// Top, left, bottom, right.
struct ERect {
    int16_t top = 0;
    int16_t left = 0;
    int16_t bottom = 0;
    int16_t right = 0;
};

// The information fields, in the order close locks them.
enum class InfoField { TempoRange, Memory, Tempo, Meter };

// The text of a memory total: MB with the stream's default formatting, cut to
// five characters ("1.5 MB", "117.7 MB", "1907. MB").
std::string memoryText(int32_t bytes);
// The text of a tempo: "120 BPM", "133.333 BPM". Allocates nothing.
void tempoText(double tempo, char (&text)[32]);

class CommonEditor final : public IEventListener, private IControlListener {
public:
    static constexpr const char* kInitialMemoryText = "0.0 MB";
    static constexpr const char* kDefaultTempoRange = "80 - 120";
    static constexpr const char* kDefaultMeter = "4 / 4";
    static constexpr int kTooltipDelayMs = 1000;
    static constexpr int kKnobFrames = 128;

    // Takes the engine from the owner and registers with it as its listener.
    // Throws std::invalid_argument when the owner has no engine.
    explicit CommonEditor(host::ITemplateProcess& owner);
    ~CommonEditor();
    CommonEditor(const CommonEditor&) = delete;
    CommonEditor& operator=(const CommonEditor&) = delete;

    // Builds every view inside `parent` at (0, 0). True.
    bool open(juce::Component* parent);
    // Destroys every view; the editor can be opened again.
    void close();
    bool isOpen() const { return views != nullptr; }

    // Shows the parameter of host control `index` on its control, on either page; `value` is
    // not used: the parameter set is the source. Other indices (the bypass, "Pattern") do nothing.
    void updateControl(int32_t index, float value);
    // Repaints the fields marked dirty and shows the controls noted off-thread; the rhythm list
    // follows a row selected elsewhere (the host's "Pattern", a Program Change) and outlines the
    // row that plays while a newly selected one waits for its bar line.
    void idle();
    // The panel paints itself; nothing to do.
    void draw(const ERect* area);
    ERect getRect() const { return rect; }
    void setRect(const ERect& r) { rect = r; }

    // IEventListener: any thread.
    void onText(int32_t id, std::string text) override;
    void onValue(int32_t id, int32_t, double value) override;
    void onCount(int32_t id, int32_t, int32_t value) override;

    // What the views show, for the owner's and the tests' eyes.
    std::string fieldText(InfoField field) const;
    std::string memoryText() const;
    enum class Page { Main, Kit };
    // Shows `page` and hides the other; the tabs do this. Remembered while closed.
    void showPage(Page page);
    Page shownPage() const { return page; }

    // The open panel (null when closed) and its views by name. On the main page: "drag",
    // "tempo-range", "memory", "tempo", "meter", "limiter", "limiter-on-off", "make-up",
    // "reverb", "rhythms-background", "rhythms", "start-stop", "volume". The tabs: "page-main",
    // "page-kit". The Kit page ("kit-page"): per stroke, by its id in audio::kStrokes,
    // "kit-ID-name", "kit-ID-level", "kit-ID-pan", "kit-ID-tune", "kit-ID-mute"; and "kit-tune",
    // "kit-bend-range", "kit-dynamics", "kit-swing", "kit-humanize".
    juce::Component* frameComponent() const;
    juce::Component* view(const juce::String& name) const;
    // The control of parameter slot `slot`, on either page.
    ControlView* control(int32_t slot) const;
    juce::ListBox* rhythmList() const;
    // The host's control index of a parameter slot, and the slot of a control index; 0 for none.
    int32_t controlOfSlot(int32_t slot) const;
    int32_t slotOfControl(int32_t index) const;

private:
    friend struct zo::LockProbe; // the tests hold a field's lock while the audio thread runs
    struct Views;

    // IControlListener
    void valueChanged(int tag, double value) override;
    void beginEdit(int tag) override;
    void endEdit(int tag) override;

    // The view of one place of the panel, at its bounds and named (not yet shown).
    std::unique_ptr<juce::Component> makeView(const PanelPlace& place);
    std::unique_ptr<juce::Component> makeField(const PanelPlace& place);
    std::unique_ptr<juce::Component> makeControl(const PanelPlace& place);
    std::unique_ptr<juce::Component> makeRhythmList(const PanelPlace& place);
    // The Kit page with its views, and the tabs.
    void makeKitPage();
    void makeTabs();
    // A knob or slider of the Kit page for parameter `slot`, at `bounds` and named `id`.
    juce::Component& addKitControl(int32_t slot, const juce::String& id,
                                   juce::Rectangle<int> bounds, Bitmap bitmap);
    // The name, value texts and default of the control of parameter `index`.
    ControlText controlText(int32_t index, const char* name) const;
    void showControl(int32_t slot);
    // A row chosen in the list moves the host's "Pattern" control, as a gesture.
    void patternChosen(int32_t row);
    void followPattern();
    // User-interface thread: sets the tempo field's text, if the field exists.
    void showTempo(double value);
    std::mutex& lockOf(InfoField field) const {
        return fieldLocks[static_cast<std::size_t>(field)];
    }

    host::ITemplateProcess& owner;
    std::shared_ptr<audio::PluginAudioData> parameters;
    std::shared_ptr<PluginProcess> engine;
    juce::Font font;
    EditorBitmaps bitmaps;
    ERect rect;

    mutable std::array<std::mutex, 4> fieldLocks;
    std::array<TextLabel*, 4> fields{};
    std::string memory;
    std::string tempo;
    // The engine's tempo that idle showed last (user-interface thread).
    double shownEngineTempo = 0.0;

    std::unique_ptr<Views> views;
    // Controls (by parameter slot) whose value changed off the user-interface thread.
    std::atomic<uint64_t> pendingControls{0};
    Page page = Page::Main;
    // Set while the list is moved to the engine's row: that is no choice of the user's.
    bool followingPattern = false;
};

} // namespace zo::editor
