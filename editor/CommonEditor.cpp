/*
 * Builds and runs the plug-in's editor window. open creates every view inside a Views bundle: the
 * main panel from the kPanelPlaces table, a Kit page of per-stroke sliders, switches and knobs,
 * and two page tabs. close destroys that bundle again. A user's edit goes from a control's tag to
 * its slot and then to the owner's control index, through TouchControl, SetControlValue and
 * ReleaseControl; changes from the host come back through updateControl, which, off the message
 * thread, only sets a bit in pendingControls for idle to show. The engine's text, tempo and
 * sample-memory notices fill the info fields, and each field's label is guarded by its own mutex,
 * which painting and close share. idle, on the message thread, also follows the engine's tempo and
 * its active and playing rows.
 */
#include "editor/CommonEditor.h"

#include "editor/CustomDataBrowser.h"
#include "editor/EditorViews.h"
#include "editor/PanelLayout.h"
#include "editor/ZODragLabel.h"
#include "engine/PluginProcess.h"
#include "host/HostValue.h"
#include "host/PatternState.h"
#include "host/ProcessShell.h"
#include "host/TemplateProcess.h"
#include "params/PluginAudioData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace zo::editor {

namespace {

// A control's tag is its parameter slot less 2: tags 0-5 drive the slots 2-7 of the main page,
// the tags after them the Kit page's slots.
constexpr int32_t kFirstSlot = audio::kFirstPluginParam;
constexpr int32_t kLastSlot = audio::kLastShapeParam;
constexpr int kTagCount = kLastSlot - kFirstSlot + 1;
// updateControl and idle shift 1 by the slot within a uint64_t, so every slot up to kLastSlot must
// be below 64.
static_assert(kLastSlot < 64, "the pending controls are a 64-bit mask of slots");

// Tag and slot differ by kFirstSlot both ways: slotOfTag(tagOf(s)) == s.
constexpr int tagOf(int32_t slot) {
    return slot - kFirstSlot;
}
constexpr int32_t slotOfTag(int tag) {
    return tag + kFirstSlot;
}

const juce::Colour kFieldColour(148, 47, 51);

// The main container: the background image behind every view.
class BackgroundView final : public juce::Component {
public:
    explicit BackgroundView(ScaledImage image) : image(std::move(image)) {
        // Opaque only when there is an image to paint, so without one the parents behind it are
        // still drawn.
        setOpaque(this->image.isValid());
    }
    void paint(juce::Graphics& g) override { image.drawAt(g, 0, 0); }

private:
    const ScaledImage image;
};

// One frame of a bitmap at (left, top).
juce::Rectangle<int> frameRect(int left, int top, Bitmap bitmap) {
    const BitmapInfo& info = bitmapInfo(bitmap);
    // The image is a vertical strip of equal frames, and the height is that of one frame. std::max
    // keeps a frame count of 0 from dividing by zero; for example, 100 wide, 3200 tall and 32
    // frames gives 100 × 100.
    return {left, top, info.width, info.height / std::max(info.frames, 1)};
}

juce::Rectangle<int> rectOf(const panel::Rect& r) {
    // Table rectangles store their edges, not a width and height.
    return juce::Rectangle<int>::leftTopRightBottom(r.left, r.top, r.right, r.bottom);
}

// One frame of a bitmap at a table rectangle's top left corner.
juce::Rectangle<int> frameRect(const panel::Rect& at, Bitmap bitmap) {
    return frameRect(at.left, at.top, bitmap);
}

// The parameters as a fresh instance has them: what a double-click returns a knob to.
const audio::PluginAudioData& defaultParameters() {
    // Built once, on the first call, and shared by every control's default value.
    static const audio::PluginAudioData defaults;
    return defaults;
}

} // namespace

namespace {

// `value` as printf's "%g" writes it in the "C" locale (six significant digits, no trailing
// zeros), whatever the process's locale says a decimal point is. Null-terminated; false when
// it does not fit.
bool writeGeneral(char* first, char* last, double value) {
    // One byte is held back for the terminator, because to_chars does not write one.
    const std::to_chars_result written =
        std::to_chars(first, last - 1, value, std::chars_format::general, 6);
    // When the number does not fit, the buffer keeps what it held before; memoryText starts from
    // an empty string for this reason.
    if (written.ec != std::errc()) return false;
    *written.ptr = '\0';
    return true;
}

} // namespace

// Bytes become MiB (1048576 bytes each), written as by "%g" and cut to five characters. For
// example, 5242880 gives "5 MB", and 3000000 gives 2.86102, cut to "2.861 MB".
std::string memoryText(int32_t bytes) {
    const double megabytes = static_cast<double>(bytes) * (1.0 / 1048576.0);
    char text[32] = "";
    writeGeneral(std::begin(text), std::end(text), megabytes);
    // Tiny totals would come out in exponent form ("9.53674e-07"), which cut to five
    // characters reads as a large number.
    if (std::strchr(text, 'e') != nullptr) {
        // For example, 1 byte gives 9.53674e-07 in general form; fixed form with four decimals
        // gives "0.0000", which is cut to "0.000".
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
    // A tempo too long to write shows as "? BPM".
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

    // Only these kinds are placed at one frame of their image; the others take the whole table
    // rectangle.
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
    // These pointers do not own anything: they point into placed. controls is indexed by tag and
    // stays null for any tag that has no view.
    ZODragLabel* drag = nullptr;
    juce::ListBox* list = nullptr;
    std::array<ControlView*, kTagCount> controls{};
    // The Kit page, its views, and the tabs over both pages.
    std::unique_ptr<BackgroundView> kitPage;
    std::vector<std::unique_ptr<juce::Component>> kitPlaced;
    std::unique_ptr<PageTab> mainTab;
    std::unique_ptr<PageTab> kitTab;
};

CommonEditor::CommonEditor(host::ITemplateProcess& owner)
    : owner(owner), font(editorFont()), memory(kInitialMemoryText) {
    tempo.reserve(32);
    engine = owner.GetPluginProcess();
    // Every other member function uses engine without a check, so a process without one is refused
    // here.
    if (!engine) throw std::invalid_argument("CommonEditor: the process has no engine");
    parameters = engine->getAudioData();
    const BitmapInfo& background = bitmapInfo(Bitmap::Background);
    rect = {0, 0, static_cast<int16_t>(background.height), static_cast<int16_t>(background.width)};
    // The destructor clears this listener before close, so no engine notice arrives while the
    // views are being destroyed.
    engine->setEventListener(this);
}

CommonEditor::~CommonEditor() {
    engine->setEventListener(nullptr);
    close();
}

// The lambda owns the clone through the shared_ptr, so the readout works after this call returns
// and never writes the live parameter.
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
    // The default comes from a freshly built parameter set, not from the current values.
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
        // Both lambdas capture the engine pointer by value, not this.
        drag->setStartChoice({[engine = engine] { return engine->switchesAtOnce(); },
                              [engine = engine](bool atOnce) { engine->setSwitchAtOnce(atOnce); }});
        // Kept so that idle and patternChosen can refresh the drag source's pattern.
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
    // Framed views are one frame of their image in size, at the top left of their rectangle; the
    // rest fill the rectangle.
    made->setBounds(place.framed() ? frameRect(place.at, place.bitmap) : rectOf(place.at));
    made->setComponentID(place.id);
    return made;
}

std::unique_ptr<juce::Component> CommonEditor::makeField(const PanelPlace& place) {
    const auto field = static_cast<InfoField>(place.which);
    char tempoNow[32] = "";
    if (field == InfoField::Tempo) {
        // The tempo is read and formatted before the field's lock is taken, and idle compares
        // later readings with shownEngineTempo.
        shownEngineTempo = engine->getTempo();
        tempoText(shownEngineTempo, tempoNow);
    }
    // The label gets the same mutex for its painting, so its text is set while the mutex is held.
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
    // Stored so that the notice callbacks can find the label; close resets the array.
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
    // Registered before showControl, which finds the view through control(slot).
    views->controls[static_cast<std::size_t>(tag)] = control;
    // The view starts at the parameter's current normalized value.
    showControl(index);
    return made;
}

std::unique_ptr<juce::Component> CommonEditor::makeRhythmList(const PanelPlace& place) {
    Views& v = *views;
    // The drawer and the model are owned by Views, and the ListBox only points to them; close
    // detaches both before the bundle is reset.
    v.scrollbarDrawer = std::make_unique<RhythmsScrollbarDrawer>(
        bitmaps.picture(place.bitmap), bitmaps.picture(Bitmap::RhythmsScrollButton));
    v.browser = std::make_unique<CustomDataBrowser>(font, engine->getRhythms(),
                                                    engine->getRowSelector(), *this);
    // Every selection, whether by the user or by code, reaches patternChosen; followingPattern
    // tells them apart.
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
    // A second open first tears down the views it made before.
    if (views) close();
    views = std::make_unique<Views>();
    Views& v = *views;
    const juce::Rectangle<int> area(0, 0, rect.right - rect.left, rect.bottom - rect.top);

    v.frame = std::make_unique<juce::Component>("tombelo");
    v.frame->setBounds(area);
    // The bubble is created before the views, because every control takes a pointer to it.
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
    // The Kit page copies the container's bounds, so it is made after the main views; the tabs and
    // showPage use both pages.
    makeKitPage();
    makeTabs();
    showPage(page);

    // The engine's pattern, selected without scrolling to it; the list then sends its tempo
    // range and meter. Without rhythms the fields keep their defaults.
    const int32_t rows = v.browser->rowCount();
    // While the flag is set, patternChosen does not send the selection back to the host.
    followingPattern = true;
    if (rows > 0)
        v.list->selectRow(std::clamp(engine->getActiveRow().row, 0, rows - 1), true, true);
    followingPattern = false;

    parent->addAndMakeVisible(*v.frame);
    return true;
}

// Destroying the views while every field lock is held keeps painting and the notice callbacks away
// from labels that are going. The locks are taken in one fixed order, and fields is cleared before
// they are released, so a callback that runs later finds null.
void CommonEditor::close() {
    if (!views) return;
    // The list's model goes first, so that nothing below can call back into the fields.
    if (views->list) views->list->setModel(nullptr);
    std::unique_lock<std::mutex> tempoRangeLock(lockOf(InfoField::TempoRange));
    std::unique_lock<std::mutex> memoryLock(lockOf(InfoField::Memory));
    std::unique_lock<std::mutex> tempoLock(lockOf(InfoField::Tempo));
    std::unique_lock<std::mutex> meterLock(lockOf(InfoField::Meter));
    // The look is detached before the drawer it points to is destroyed.
    if (views->list) views->list->setLookAndFeel(nullptr);
    views.reset();
    fields = {};
    meterLock.unlock();
    tempoLock.unlock();
    memoryLock.unlock();
    tempoRangeLock.unlock();
}

ControlView* CommonEditor::control(int32_t slot) const {
    // Null when the editor is closed or the slot is outside the control range.
    if (!views || slot < kFirstSlot || slot > kLastSlot) return nullptr;
    return views->controls[static_cast<std::size_t>(tagOf(slot))];
}

// Returns 0 to mean "no control".
int32_t CommonEditor::controlOfSlot(int32_t slot) const {
    if (slot < kFirstSlot || slot > kLastSlot) return 0;
    // The shell owner keeps its own map from slot to control index.
    if (const auto* shell = dynamic_cast<const host::CTemplateNoUIProcess*>(&owner))
        return shell->GetControlIndexOfSlot(slot);
    // Another owner numbers the main page's controls as their slots, and has no others.
    return slot <= audio::kLastPluginParam ? slot : 0;
}

// Whatever the mapping gives, a slot outside the control range becomes 0.
int32_t CommonEditor::slotOfControl(int32_t index) const {
    int32_t slot = 0;
    if (const auto* shell = dynamic_cast<const host::CTemplateNoUIProcess*>(&owner))
        slot = shell->GetParameterSlot(index);
    else if (index >= kFirstSlot && index <= audio::kLastPluginParam)
        slot = index;
    return slot >= kFirstSlot && slot <= kLastSlot ? slot : 0;
}

void CommonEditor::showControl(int32_t slot) {
    ControlView* target = control(slot);
    const audio::AudioParam* param = parameters->param(static_cast<std::size_t>(slot));
    // When the editor is closed, the control is null and nothing is shown.
    if (target == nullptr || param == nullptr) return;
    target->setValue(param->getNormalized());
}

// Host changes can come from any thread; off the message thread, only the slot's bit is set, so
// slot 5 sets 0x20, and idle shows it later.
void CommonEditor::updateControl(int32_t index, float) {
    const int32_t slot = slotOfControl(index);
    if (slot == 0) return;
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        pendingControls.fetch_or(uint64_t{1} << slot);
        return;
    }
    if (views) showControl(slot);
}

void CommonEditor::patternChosen(int32_t row) {
    // The drag source follows every selection, including those made while following the engine.
    if (views && views->drag) views->drag->refreshPattern();
    if (followingPattern) return;
    const int32_t index = owner.GetPatternControlIndex();
    // An index of 0 or less means the owner has no pattern control.
    if (index <= 0) return;
    // Sent as one host gesture: touch, set, release.
    owner.TouchControl(index);
    owner.SetControlValue(index, host::PatternHostValue(row));
    owner.ReleaseControl(index);
}

// Called only from idle, after idle has checked that the views exist.
void CommonEditor::followPattern() {
    const int32_t rows = views->browser->rowCount();
    if (rows <= 0) return;
    const int32_t active = engine->getActiveRow().row;
    // Selecting only on a change keeps the list from resetting its own selection on every idle.
    if (active >= 0 && active < rows && views->list->getSelectedRow() != active) {
        followingPattern = true;
        views->list->selectRow(active);
        followingPattern = false;
    }
    const int32_t playing = engine->getPlayingRow();
    // The playing row is marked only when it differs from the active one (-1 clears the mark), and
    // the list is repainted only when the mark changed.
    if (views->browser->setPlayingRow(playing == active ? -1 : playing)) views->list->repaint();
}

void CommonEditor::idle() {
    // Taken before the views check, so bits set while the editor is closed are dropped rather than
    // replayed.
    const uint64_t pending = pendingControls.exchange(0);
    if (!views) return;
    // The engine's tempo, read without a lock; a change as small as the engine's own notice
    // threshold shows.
    const double engineTempo = engine->getTempo();
    // This is the path that shows the tempo change onValue ignores off the message thread.
    if (std::fabs(engineTempo - shownEngineTempo) > 1e-9) {
        shownEngineTempo = engineTempo;
        showTempo(engineTempo);
    }
    followPattern();
    // Always set, because kPanelPlaces has a drag source.
    views->drag->refreshPattern();
    for (int32_t slot = kFirstSlot; slot <= kLastSlot; ++slot)
        if (pending & (uint64_t{1} << slot)) showControl(slot);
    // Only labels whose text has changed are repainted.
    for (TextLabel* field : fields)
        if (field != nullptr) field->repaintIfDirty();
}

void CommonEditor::draw(const ERect*) {}

// The tag becomes a slot and then the owner's index; slots with no control are ignored.
void CommonEditor::valueChanged(int tag, double value) {
    if (const int32_t index = controlOfSlot(slotOfTag(tag)); index > 0)
        owner.SetControlValue(index, host::toHostValue(value));
}

void CommonEditor::beginEdit(int tag) {
    if (const int32_t index = controlOfSlot(slotOfTag(tag)); index > 0) owner.TouchControl(index);
}

void CommonEditor::endEdit(int tag) {
    if (const int32_t index = controlOfSlot(slotOfTag(tag)); index > 0) owner.ReleaseControl(index);
}

void CommonEditor::onText(int32_t id, std::string text) {
    InfoField field;
    if (id == kTempoRangeEvent)
        field = InfoField::TempoRange;
    else if (id == kMeterEvent)
        field = InfoField::Meter;
    else
        return;
    // The label may be null when the editor is closed; the lock keeps close from clearing it in
    // the middle.
    std::lock_guard<std::mutex> guard(lockOf(field));
    if (TextLabel* label = fields[static_cast<std::size_t>(field)]) label->setText(text);
}

// The engine sends its tempo notice on the audio thread, which must not wait for the field's
// lock (painting and close hold it): the notice is left there, and idle shows the engine's tempo.
void CommonEditor::onValue(int32_t id, int32_t, double value) {
    // Off the message thread, the value is dropped, and idle picks the tempo up from the engine.
    if (id != kTempoEvent || !juce::MessageManager::existsAndIsCurrentThread()) return;
    showTempo(value);
}

void CommonEditor::showTempo(double value) {
    char text[32];
    // Formatted before the lock is taken, so the lock is held only for the assignment.
    tempoText(value, text);
    std::lock_guard<std::mutex> guard(lockOf(InfoField::Tempo));
    TextLabel* label = fields[static_cast<std::size_t>(InfoField::Tempo)];
    if (label == nullptr) return;
    tempo.assign(text);
    label->setText(tempo);
}

// memory is kept even while the editor is closed, so the field of the next open starts with the
// latest total.
void CommonEditor::onCount(int32_t id, int32_t, int32_t value) {
    if (id != kSampleMemoryEvent) return;
    const std::string text = editor::memoryText(value);
    std::lock_guard<std::mutex> guard(lockOf(InfoField::Memory));
    memory = text;
    if (TextLabel* label = fields[static_cast<std::size_t>(InfoField::Memory)])
        label->setText(text);
}

std::string CommonEditor::fieldText(InfoField field) const {
    // Empty when the editor is closed or the field has no label.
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
    if (!views) return nullptr;
    // Searched in this order: main panel, Kit page, then the frame. findChildWithID looks only at
    // direct children, so the first match wins.
    for (juce::Component* within :
         {static_cast<juce::Component*>(views->container.get()),
          static_cast<juce::Component*>(views->kitPage.get()), views->frame.get()})
        if (juce::Component* found = within->findChildWithID(name)) return found;
    return nullptr;
}

void CommonEditor::showPage(Page shown) {
    // Stored even when the editor is closed, so the next open shows the same page.
    page = shown;
    if (!views) return;
    Views& v = *views;
    // The value bubble is hidden first, so it does not stay over the page that is going away.
    if (const juce::Component* owner = v.bubble->shownFor()) v.bubble->hideFor(*owner);
    v.container->setVisible(page == Page::Main);
    v.kitPage->setVisible(page == Page::Kit);
    v.mainTab->setSelected(page == Page::Main);
    v.kitTab->setSelected(page == Page::Kit);
}

void CommonEditor::makeTabs() {
    Views& v = *views;
    const std::pair<std::unique_ptr<PageTab>*,
                    std::tuple<const char*, const char*, Page, Bitmap, panel::Rect>>
        tabs[] = {
            {&v.mainTab, {"Main", "page-main", Page::Main, Bitmap::PageTabMain, panel::kMainTab}},
            {&v.kitTab, {"Kit", "page-kit", Page::Kit, Bitmap::PageTabKit, panel::kKitTab}}};
    for (const auto& [tab, what] : tabs) {
        const auto& [name, id, shows, bitmap, at] = what;
        *tab = std::make_unique<PageTab>(name, bitmaps.picture(bitmap),
                                         [this, shows = shows] { showPage(shows); });
        (*tab)->setBounds(frameRect(at, bitmap));
        (*tab)->setComponentID(id);
        v.frame->addAndMakeVisible(**tab);
    }
}

juce::Component& CommonEditor::addKitControl(int32_t slot, const juce::String& id,
                                             juce::Rectangle<int> bounds, Bitmap bitmap) {
    Views& v = *views;
    const audio::AudioParam* param = parameters->param(static_cast<std::size_t>(slot));
    const juce::String name = param != nullptr ? juce::String(param->getName()) : id;
    ControlText text = controlText(slot, name.toRawUTF8());
    const int tag = tagOf(slot);
    IControlListener& listener = *this;
    std::unique_ptr<juce::Component> made;
    ControlView* control = nullptr;
    // The kind of view follows the bitmap: KitMute makes a switch, KitSliderTrack a slider, and
    // any other bitmap a knob.
    if (bitmap == Bitmap::KitMute) {
        auto button = std::make_unique<OnOffButton>(tag, bitmaps.picture(bitmap), listener,
                                                    std::move(text), v.bubble.get());
        control = button.get();
        made = std::move(button);
    } else if (bitmap == Bitmap::KitSliderTrack) {
        // A level lights up from its lowest value, as a knob does; a pan or a tune from its
        // middle.
        const bool fromMiddle =
            slot >= audio::kFirstStrokeParam &&
            (slot - audio::kFirstStrokeParam) % audio::kStrokeParamCount != audio::kStrokeLevel;
        const double origin = fromMiddle ? 0.5 : 0.0;
        auto slider = std::make_unique<TrackSlider>(tag, bitmaps.picture(bitmap),
                                                    bitmaps.picture(Bitmap::KitSliderThumb), origin,
                                                    listener, std::move(text), v.bubble.get());
        control = slider.get();
        made = std::move(slider);
    } else {
        auto knob = std::make_unique<AnimKnob>(tag, bitmaps.picture(bitmap), kKnobFrames, listener,
                                               std::move(text), v.bubble.get());
        control = knob.get();
        made = std::move(knob);
    }
    made->setBounds(bounds);
    made->setComponentID(id);
    v.controls[static_cast<std::size_t>(tag)] = control;
    showControl(slot);
    v.kitPage->addAndMakeVisible(*made);
    v.kitPlaced.push_back(std::move(made));
    // Returns the view in kitPlaced, which owns it until close.
    return *v.kitPlaced.back();
}

void CommonEditor::makeKitPage() {
    namespace kit = panel::kit;
    Views& v = *views;
    v.kitPage = std::make_unique<BackgroundView>(bitmaps.picture(Bitmap::KitBackground));
    v.kitPage->setBounds(v.container->getBounds());
    v.kitPage->setComponentID("kit-page");
    // Added hidden; showPage makes it visible.
    v.frame->addChildComponent(*v.kitPage);

    juce::Font nameFont = font;
    nameFont.setBold(true);
    const auto cell = [](const panel::Rect& r, int row) { return rectOf(kit::rowCell(r, row)); };
    // Rows stop at whichever runs out first, the strokes or the page's rows.
    for (std::size_t s = 0; s < audio::kStrokes.size() && s < std::size_t{kit::kRows}; ++s) {
        const int row = static_cast<int>(s);
        const juce::String id = juce::String("kit-") + audio::kStrokes[s].id;
        auto name = std::make_unique<PrintedLabel>(audio::kStrokes[s].name, nameFont);
        name->setBounds(cell(kit::kName, row));
        name->setComponentID(id + "-name");
        v.kitPage->addAndMakeVisible(*name);
        v.kitPlaced.push_back(std::move(name));
        addKitControl(audio::strokeParam(s, audio::kStrokeLevel), id + "-level",
                      cell(kit::kLevel, row), Bitmap::KitSliderTrack);
        addKitControl(audio::strokeParam(s, audio::kStrokePan), id + "-pan", cell(kit::kPan, row),
                      Bitmap::KitSliderTrack);
        addKitControl(audio::strokeParam(s, audio::kStrokeTune), id + "-tune",
                      cell(kit::kTune, row), Bitmap::KitSliderTrack);
        // The mute switch is framed like the main panel's switches, at its cell's top left, one
        // frame of its image in size.
        addKitControl(audio::strokeParam(s, audio::kStrokeMute), id + "-mute",
                      frameRect(kit::rowCell(kit::kMute, row), Bitmap::KitMute), Bitmap::KitMute);
    }
    const std::pair<int32_t, const char*> knobs[kit::kKnobCount] = {
        {audio::kTune, "kit-tune"},
        {audio::kBendRange, "kit-bend-range"},
        {audio::kDynamics, "kit-dynamics"},
        {audio::kSwing, "kit-swing"},
        {audio::kHumanize, "kit-humanize"}};
    // Every kit knob uses the make-up knob's image.
    for (int i = 0; i < kit::kKnobCount; ++i)
        addKitControl(knobs[i].first, knobs[i].second, rectOf(kit::knob(i)),
                      Bitmap::LimiterMakeUpKnobAnim);
}

juce::ListBox* CommonEditor::rhythmList() const {
    return views ? views->list : nullptr;
}

} // namespace zo::editor
