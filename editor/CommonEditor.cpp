#include "editor/CommonEditor.h"

#include "editor/CustomDataBrowser.h"
#include "editor/EditorViews.h"
#include "editor/PanelLayout.h"
#include "editor/ZODragLabel.h"
#include "engine/PluginProcess.h"
#include "host/HostValue.h"
#include "host/PatternState.h"
#include "host/TemplateProcess.h"
#include "params/PluginAudioData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace zo::editor {

namespace {

// Tags 0-5 drive the parameters 2-7.
constexpr int kTagToIndex = audio::kFirstPluginParam;
constexpr int32_t kFirstIndex = audio::kFirstPluginParam;
constexpr int32_t kLastIndex = audio::kLastPluginParam;
constexpr int kTagCount = kLastIndex - kFirstIndex + 1;

constexpr int tagOf(int32_t index) {
    return index - kTagToIndex;
}

const juce::Colour kFieldColour(148, 47, 51);

// The main container: the background image behind every view.
class BackgroundView final : public juce::Component {
public:
    explicit BackgroundView(ScaledImage image) : image(std::move(image)) {
        setOpaque(this->image.isValid());
    }
    void paint(juce::Graphics& g) override { image.drawAt(g, 0, 0); }

private:
    const ScaledImage image;
};

// One frame of a bitmap at (left, top).
juce::Rectangle<int> frameRect(int left, int top, Bitmap bitmap) {
    const BitmapInfo& info = bitmapInfo(bitmap);
    return {left, top, info.width, info.height / std::max(info.frames, 1)};
}

juce::Rectangle<int> rectOf(const panel::Rect& r) {
    return juce::Rectangle<int>::leftTopRightBottom(r.left, r.top, r.right, r.bottom);
}

// One frame of a bitmap at a table rectangle's top left corner.
juce::Rectangle<int> frameRect(const panel::Rect& at, Bitmap bitmap) {
    return frameRect(at.left, at.top, bitmap);
}

// The parameters as a fresh instance has them: what a double-click returns a knob to.
const audio::PluginAudioData& defaultParameters() {
    static const audio::PluginAudioData defaults;
    return defaults;
}

} // namespace

namespace {

// `value` as printf's "%g" writes it in the "C" locale (six significant digits, no trailing
// zeros), whatever the process's locale says a decimal point is. Null-terminated; false when
// it does not fit.
bool writeGeneral(char* first, char* last, double value) {
    const std::to_chars_result written =
        std::to_chars(first, last - 1, value, std::chars_format::general, 6);
    if (written.ec != std::errc()) return false;
    *written.ptr = '\0';
    return true;
}

} // namespace

std::string memoryText(int32_t bytes) {
    const double megabytes = static_cast<double>(bytes) * (1.0 / 1048576.0);
    char text[32] = "";
    writeGeneral(std::begin(text), std::end(text), megabytes);
    // Tiny totals would come out in exponent form ("9.53674e-07"), which cut to five
    // characters reads as a large number.
    if (std::strchr(text, 'e') != nullptr) {
        const std::to_chars_result written = std::to_chars(std::begin(text), std::end(text) - 1,
                                                           megabytes, std::chars_format::fixed, 4);
        *written.ptr = '\0';
    }
    return std::string(text, std::min<std::size_t>(std::strlen(text), 5)) + " MB";
}

void tempoText(double tempo, char (&text)[32]) {
    static constexpr char kUnit[] = " BPM";
    // The unit always fits: the number gets what is left before it.
    char* const unitAt = std::end(text) - sizeof kUnit;
    if (!writeGeneral(std::begin(text), unitAt + 1, tempo)) std::strcpy(text, "?");
    std::strcat(text, kUnit);
}

// One view of the panel: what it is, its name (its component ID), its rectangle in the panel's
// table and its image; for a field, which one, and for a control, its parameter and name. A field,
// a knob or a switch is one frame of its image big, at the rectangle's top left corner; the other
// views fill their rectangle.
struct PanelPlace {
    enum class Kind { DragSource, Field, Knob, Switch, RhythmPanel, RhythmList };

    Kind kind;
    const char* id;
    panel::Rect at;
    Bitmap bitmap;
    int32_t which = 0; // the InfoField of a field, the parameter of a control
    const char* name = nullptr;

    constexpr bool framed() const {
        return kind == Kind::Field || kind == Kind::Knob || kind == Kind::Switch;
    }
};

namespace {

using Kind = PanelPlace::Kind;

constexpr int32_t fieldOf(InfoField field) {
    return static_cast<int32_t>(field);
}

// The panel's views in stacking order, bottom first (the limiter's switch lies over its knob).
constexpr PanelPlace kPanelPlaces[] = {
    {Kind::DragSource, "drag", panel::kDragSource, Bitmap::DragAndDrop},
    {Kind::Field, "tempo-range", panel::kTempoRangeField, Bitmap::InfoGroupItemBack,
     fieldOf(InfoField::TempoRange)},
    {Kind::Field, "memory", panel::kMemoryField, Bitmap::InfoGroupItemBack,
     fieldOf(InfoField::Memory)},
    {Kind::Field, "tempo", panel::kTempoField, Bitmap::InfoGroupItemBack,
     fieldOf(InfoField::Tempo)},
    {Kind::Field, "meter", panel::kMeterField, Bitmap::InfoGroupItemBack,
     fieldOf(InfoField::Meter)},
    {Kind::Knob, "limiter", panel::kLimiterKnob, Bitmap::LimiterKnobAnim, audio::kLimiter,
     "Limiter"},
    {Kind::Switch, "limiter-on-off", panel::kLimiterSwitch, Bitmap::LimiterOnOff,
     audio::kLimiterOnOff, "Limiter On/Off"},
    {Kind::Knob, "make-up", panel::kMakeUpKnob, Bitmap::LimiterMakeUpKnobAnim, audio::kMakeUp,
     "Make Up"},
    {Kind::Knob, "reverb", panel::kReverbKnob, Bitmap::ReverbKnobAnim, audio::kReverb, "Reverb"},
    {Kind::RhythmPanel, "rhythms-background", panel::kRhythmPanel, Bitmap::RhythmsBackground},
    // The list's image is its scroll bar's track.
    {Kind::RhythmList, "rhythms", panel::kRhythmList, Bitmap::RhythmsScrollBackground},
    {Kind::Switch, "start-stop", panel::kStartStop, Bitmap::StartStop, audio::kStartStop,
     "Start / Stop"},
    {Kind::Knob, "volume", panel::kVolumeKnob, Bitmap::VolumeKnobAnim, audio::kMasterVolume,
     "Volume"},
};

} // namespace

// Everything open creates; gone at close. The list's look and model are declared before the
// views, so that the list goes first.
struct CommonEditor::Views {
    std::unique_ptr<juce::Component> frame;
    std::unique_ptr<BackgroundView> container;
    std::unique_ptr<ValueBubble> bubble;
    std::unique_ptr<juce::TooltipWindow> tooltips;
    std::unique_ptr<RhythmsScrollbarDrawer> scrollbarDrawer;
    std::unique_ptr<CustomDataBrowser> browser;
    // The views of kPanelPlaces, in its order, and the ones the editor talks to after opening.
    std::vector<std::unique_ptr<juce::Component>> placed;
    ZODragLabel* drag = nullptr;
    juce::ListBox* list = nullptr;
    std::array<ControlView*, kTagCount> controls{};
};

CommonEditor::CommonEditor(host::ITemplateProcess& owner)
    : owner(owner), font(editorFont()), memory(kInitialMemoryText) {
    tempo.reserve(32);
    engine = owner.GetPluginProcess();
    if (!engine) throw std::invalid_argument("CommonEditor: the process has no engine");
    parameters = engine->getAudioData();
    const BitmapInfo& background = bitmapInfo(Bitmap::Background);
    rect = {0, 0, static_cast<int16_t>(background.height), static_cast<int16_t>(background.width)};
    engine->setEventListener(this);
}

CommonEditor::~CommonEditor() {
    engine->setEventListener(nullptr);
    close();
}

ControlText CommonEditor::controlText(int32_t index, const char* name) const {
    const auto slot = static_cast<std::size_t>(index);
    // A copy of the parameter to write values into: its own text is the readout.
    const std::shared_ptr<audio::AudioParam> scratch = parameters->param(slot)->clone();
    ControlText text;
    text.name = name;
    text.valueText = [scratch](double value) {
        scratch->set(static_cast<float>(value));
        return juce::String(scratch->getText());
    };
    text.defaultValue = defaultParameters().param(slot)->getNormalized();
    return text;
}

std::unique_ptr<juce::Component> CommonEditor::makeView(const PanelPlace& place) {
    std::unique_ptr<juce::Component> made;
    switch (place.kind) {
    case Kind::DragSource: {
        auto drag =
            std::make_unique<ZODragLabel>(bitmaps.picture(place.bitmap), engine->getRhythms(),
                                          engine->getRowActive(), engine->getDataFolder());
        drag->setStartChoice({[engine = engine] { return engine->switchesAtOnce(); },
                              [engine = engine](bool atOnce) { engine->setSwitchAtOnce(atOnce); }});
        views->drag = drag.get();
        made = std::move(drag);
        break;
    }
    case Kind::Field:
        made = makeField(place);
        break;
    case Kind::Knob:
    case Kind::Switch:
        made = makeControl(place);
        break;
    case Kind::RhythmPanel:
        made = std::make_unique<TextLabel>(bitmaps.picture(place.bitmap), nullptr);
        break;
    case Kind::RhythmList:
        made = makeRhythmList(place);
        break;
    }
    made->setBounds(place.framed() ? frameRect(place.at, place.bitmap) : rectOf(place.at));
    made->setComponentID(place.id);
    return made;
}

std::unique_ptr<juce::Component> CommonEditor::makeField(const PanelPlace& place) {
    const auto field = static_cast<InfoField>(place.which);
    char tempoNow[32] = "";
    if (field == InfoField::Tempo) {
        shownEngineTempo = engine->getTempo();
        tempoText(shownEngineTempo, tempoNow);
    }
    std::lock_guard<std::mutex> guard(lockOf(field));
    auto label = std::make_unique<TextLabel>(bitmaps.picture(place.bitmap), &lockOf(field));
    label->setFont(font);
    label->setFontColour(kFieldColour);
    switch (field) {
    case InfoField::TempoRange:
        label->setText(kDefaultTempoRange);
        break;
    case InfoField::Memory:
        label->setText(memory);
        break;
    case InfoField::Tempo:
        tempo = tempoNow;
        label->setText(tempo);
        break;
    case InfoField::Meter:
        label->setText(kDefaultMeter);
        break;
    }
    fields[static_cast<std::size_t>(field)] = label.get();
    return label;
}

std::unique_ptr<juce::Component> CommonEditor::makeControl(const PanelPlace& place) {
    const int32_t index = place.which;
    const int tag = tagOf(index);
    IControlListener& listener = *this;
    std::unique_ptr<juce::Component> made;
    ControlView* control = nullptr;
    if (place.kind == Kind::Knob) {
        auto knob =
            std::make_unique<AnimKnob>(tag, bitmaps.picture(place.bitmap), kKnobFrames, listener,
                                       controlText(index, place.name), views->bubble.get());
        control = knob.get();
        made = std::move(knob);
    } else {
        auto button =
            std::make_unique<OnOffButton>(tag, bitmaps.picture(place.bitmap), listener,
                                          controlText(index, place.name), views->bubble.get());
        control = button.get();
        made = std::move(button);
    }
    views->controls[static_cast<std::size_t>(tag)] = control;
    showControl(index);
    return made;
}

std::unique_ptr<juce::Component> CommonEditor::makeRhythmList(const PanelPlace& place) {
    Views& v = *views;
    v.scrollbarDrawer = std::make_unique<RhythmsScrollbarDrawer>(
        bitmaps.picture(place.bitmap), bitmaps.picture(Bitmap::RhythmsScrollButton));
    v.browser = std::make_unique<CustomDataBrowser>(font, engine->getRhythms(),
                                                    engine->getRowSelector(), *this);
    v.browser->setSelectionCallback([this](int32_t row) { patternChosen(row); });
    auto list = std::make_unique<juce::ListBox>("rhythms", v.browser.get());
    list->setLookAndFeel(v.scrollbarDrawer.get());
    list->setRowHeight(CustomDataBrowser::kRowHeight);
    list->setOutlineThickness(0);
    list->setMultipleSelectionEnabled(false);
    list->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list->setColour(juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    list->setOpaque(false);
    list->getViewport()->setScrollBarThickness(RhythmsScrollbarDrawer::kScrollbarWidth);
    list->getViewport()->setScrollBarsShown(true, false);
    v.list = list.get();
    return list;
}

bool CommonEditor::open(juce::Component* parent) {
    if (views) close();
    views = std::make_unique<Views>();
    Views& v = *views;
    const juce::Rectangle<int> area(0, 0, rect.right - rect.left, rect.bottom - rect.top);

    v.frame = std::make_unique<juce::Component>("tombelo");
    v.frame->setBounds(area);
    v.container = std::make_unique<BackgroundView>(bitmaps.picture(Bitmap::Background));
    v.container->setBounds(area);
    v.frame->addAndMakeVisible(*v.container);
    v.bubble = std::make_unique<ValueBubble>();
    v.bubble->setComponentID("value-bubble");
    v.frame->addChildComponent(*v.bubble);
    v.tooltips = std::make_unique<juce::TooltipWindow>(v.frame.get(), kTooltipDelayMs);

    for (const PanelPlace& place : kPanelPlaces) {
        v.placed.push_back(makeView(place));
        v.container->addAndMakeVisible(*v.placed.back());
    }

    // The engine's pattern, selected without scrolling to it; the list then sends its tempo
    // range and meter. Without rhythms the fields keep their defaults.
    const int32_t rows = v.browser->rowCount();
    followingPattern = true;
    if (rows > 0)
        v.list->selectRow(std::clamp(engine->getActiveRow().row, 0, rows - 1), true, true);
    followingPattern = false;

    parent->addAndMakeVisible(*v.frame);
    return true;
}

void CommonEditor::close() {
    if (!views) return;
    // The list's model goes first, so that nothing below can call back into the fields.
    if (views->list) views->list->setModel(nullptr);
    std::unique_lock<std::mutex> tempoRangeLock(lockOf(InfoField::TempoRange));
    std::unique_lock<std::mutex> memoryLock(lockOf(InfoField::Memory));
    std::unique_lock<std::mutex> tempoLock(lockOf(InfoField::Tempo));
    std::unique_lock<std::mutex> meterLock(lockOf(InfoField::Meter));
    if (views->list) views->list->setLookAndFeel(nullptr);
    views.reset();
    fields = {};
    meterLock.unlock();
    tempoLock.unlock();
    memoryLock.unlock();
    tempoRangeLock.unlock();
}

ControlView* CommonEditor::control(int32_t index) const {
    if (!views || index < kFirstIndex || index > kLastIndex) return nullptr;
    return views->controls[static_cast<std::size_t>(index - kTagToIndex)];
}

void CommonEditor::showControl(int32_t index) {
    ControlView* target = control(index);
    const audio::AudioParam* param = parameters->param(static_cast<std::size_t>(index));
    if (target == nullptr || param == nullptr) return;
    target->setValue(param->getNormalized());
}

void CommonEditor::updateControl(int32_t index, float) {
    if (index < kFirstIndex || index > kLastIndex) return;
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        pendingControls.fetch_or(1u << index);
        return;
    }
    if (views) showControl(index);
}

void CommonEditor::patternChosen(int32_t row) {
    if (views && views->drag) views->drag->refreshPattern();
    if (followingPattern) return;
    const int32_t index = owner.GetPatternControlIndex();
    if (index <= 0) return;
    owner.TouchControl(index);
    owner.SetControlValue(index, host::PatternHostValue(row));
    owner.ReleaseControl(index);
}

void CommonEditor::followPattern() {
    const int32_t rows = views->browser->rowCount();
    if (rows <= 0) return;
    const int32_t active = engine->getActiveRow().row;
    if (active >= 0 && active < rows && views->list->getSelectedRow() != active) {
        followingPattern = true;
        views->list->selectRow(active);
        followingPattern = false;
    }
    const int32_t playing = engine->getPlayingRow();
    if (views->browser->setPlayingRow(playing == active ? -1 : playing)) views->list->repaint();
}

void CommonEditor::idle() {
    const uint32_t pending = pendingControls.exchange(0);
    if (!views) return;
    // The engine's tempo, read without a lock; a change as small as the engine's own notice
    // threshold shows.
    const double engineTempo = engine->getTempo();
    if (std::fabs(engineTempo - shownEngineTempo) > 1e-9) {
        shownEngineTempo = engineTempo;
        showTempo(engineTempo);
    }
    followPattern();
    views->drag->refreshPattern();
    for (int32_t index = kFirstIndex; index <= kLastIndex; ++index)
        if (pending & (1u << index)) showControl(index);
    for (TextLabel* field : fields)
        if (field != nullptr) field->repaintIfDirty();
}

void CommonEditor::draw(const ERect*) {}

void CommonEditor::valueChanged(int tag, double value) {
    if (tag < 0 || tag >= kTagCount) return;
    owner.SetControlValue(tag + kTagToIndex, host::toHostValue(value));
}

void CommonEditor::beginEdit(int tag) {
    if (tag >= 0 && tag < kTagCount) owner.TouchControl(tag + kTagToIndex);
}

void CommonEditor::endEdit(int tag) {
    if (tag >= 0 && tag < kTagCount) owner.ReleaseControl(tag + kTagToIndex);
}

void CommonEditor::onText(int32_t id, std::string text) {
    InfoField field;
    if (id == kTempoRangeEvent)
        field = InfoField::TempoRange;
    else if (id == kMeterEvent)
        field = InfoField::Meter;
    else
        return;
    std::lock_guard<std::mutex> guard(lockOf(field));
    if (TextLabel* label = fields[static_cast<std::size_t>(field)]) label->setText(text);
}

// The engine sends its tempo notice on the audio thread, which must not wait for the field's
// lock (painting and close hold it): the notice is left there, and idle shows the engine's tempo.
void CommonEditor::onValue(int32_t id, int32_t, double value) {
    if (id != kTempoEvent || !juce::MessageManager::existsAndIsCurrentThread()) return;
    showTempo(value);
}

void CommonEditor::showTempo(double value) {
    char text[32];
    tempoText(value, text);
    std::lock_guard<std::mutex> guard(lockOf(InfoField::Tempo));
    TextLabel* label = fields[static_cast<std::size_t>(InfoField::Tempo)];
    if (label == nullptr) return;
    tempo.assign(text);
    label->setText(tempo);
}

void CommonEditor::onCount(int32_t id, int32_t, int32_t value) {
    if (id != kSampleMemoryEvent) return;
    const std::string text = editor::memoryText(value);
    std::lock_guard<std::mutex> guard(lockOf(InfoField::Memory));
    memory = text;
    if (TextLabel* label = fields[static_cast<std::size_t>(InfoField::Memory)])
        label->setText(text);
}

std::string CommonEditor::fieldText(InfoField field) const {
    const TextLabel* label = views ? fields[static_cast<std::size_t>(field)] : nullptr;
    return label ? label->getText() : std::string();
}

std::string CommonEditor::memoryText() const {
    std::lock_guard<std::mutex> guard(lockOf(InfoField::Memory));
    return memory;
}

juce::Component* CommonEditor::frameComponent() const {
    return views ? views->frame.get() : nullptr;
}

juce::Component* CommonEditor::view(const juce::String& name) const {
    return views ? views->container->findChildWithID(name) : nullptr;
}

juce::ListBox* CommonEditor::rhythmList() const {
    return views ? views->list : nullptr;
}

} // namespace zo::editor
