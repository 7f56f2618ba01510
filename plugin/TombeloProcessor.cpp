#include "plugin/TombeloProcessor.h"

#include "editor/TemplateCustomUI.h"
#include "engine/PluginProcess.h"
#include "host/HostValue.h"
#include "host/PatternState.h"
#include "host/PluginInstance.h"
#include "params/PluginAudioData.h"
#include "plugin/Lv2Run.h"
#include "plugin/TemplateNoUIView.h"
#include "plugin/UserMessages.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace zo::plugin {

namespace {

// Parameter identifiers are what hosts store automation and projects under: they never change,
// whatever the names become.
constexpr const char* kControlIds[TombeloProcessor::kPatternControl] = {
    "bypass",         "master_volume", "reverb",     "limiter",
    "limiter_on_off", "make_up",       "start_stop", "pattern"};
constexpr const char* kShapeIds[audio::kFirstStrokeParam - audio::kFirstShapeParam] = {
    "tune", "bend_range", "dynamics", "swing", "humanize"};
constexpr const char* kStrokeParamIds[audio::kStrokeParamCount] = {"level", "pan", "tune", "mute"};

// The identifier of the control of parameter slot `slot` (8 on): "dum_level", "swing".
juce::String shapeId(int slot) {
    if (slot < audio::kFirstStrokeParam) return kShapeIds[slot - audio::kFirstShapeParam];
    const int stroke = (slot - audio::kFirstStrokeParam) / audio::kStrokeParamCount;
    const int which = (slot - audio::kFirstStrokeParam) % audio::kStrokeParamCount;
    return juce::String(audio::kStrokes[static_cast<std::size_t>(stroke)].id) + "_" +
           kStrokeParamIds[which];
}

juce::AudioChannelSet stereo() {
    return juce::AudioChannelSet::stereo();
}

// "tombelo Multi", built from the same code with the "Room" bus.
#ifndef TOMBELO_MULTI_OUTPUT
#define TOMBELO_MULTI_OUTPUT 0
#endif
constexpr bool kMultiOutput = TOMBELO_MULTI_OUTPUT != 0;

} // namespace

// A stereo output; a stereo input too, except in the standalone program. The instrument plays
// without input: a plug-in takes one so that its bypass can pass the track's sound on, but the
// standalone program has no track, and would mute an input it opened (and say so on a banner)
// to avoid feedback through the speakers. "tombelo Multi" has a second stereo output, "Room",
// off until the host enables it: the room channels then play there instead of in the main
// output. Without it the main output carries the whole mix.
juce::AudioProcessor::BusesProperties TombeloProcessor::buses() {
    auto properties = BusesProperties().withOutput("Output", stereo(), true);
    if (kMultiOutput) properties = properties.withOutput(kRoomBusName, stereo(), false);
    if (juce::PluginHostType::getPluginLoadedAs() != wrapperType_Standalone)
        properties = properties.withInput("Input", stereo(), true);
    return properties;
}

TombeloProcessor::TombeloProcessor() : AudioProcessor(buses()), lv2Run(lv2RunHandedOver()) {
    if (Lv2Run* run = lv2RunHandedOver()) run->setControlInputPort(lv2AudioPortCount());
    // The parameter set alone, without an engine: names, defaults and text rules.
    const audio::PluginAudioData parameters;
    ControlSink& sink = *this;
    auto bypass =
        std::make_unique<ControlParameter>(1, kControlIds[0], "Bypass", nullptr, 0.0f, sink);
    controls[0] = bypass.get();
    // An LV2 host switches the plug-in off through its "enabled" port, which JUCE answers with
    // processBlockBypassed; a bypass parameter there would be a second switch that the port
    // overrides every block.
    if (wrapperType == wrapperType_LV2)
        unlistedBypass = std::move(bypass);
    else
        addParameter(bypass.release());
    for (int index = audio::kFirstPluginParam; index <= audio::kLastPluginParam; ++index) {
        const audio::AudioParam* model = parameters.param(static_cast<std::size_t>(index));
        jassert(model != nullptr);
        auto control = std::make_unique<ControlParameter>(
            index, kControlIds[index - 1], juce::String(model->getName()), model->clone(),
            model->getNormalized(), sink);
        controls[static_cast<std::size_t>(index - 1)] = control.get();
        addParameter(control.release());
    }
    auto pattern = std::make_unique<ControlParameter>(
        kPatternControl, kControlIds[kPatternControl - 1], host::kPatternControlName,
        host::kPatternSteps, [this](float v) { return patternText(v); },
        [this](const juce::String& text) { return patternValue(text); }, 0.0f, sink);
    controls[kPatternControl - 1] = pattern.get();
    addParameter(pattern.release());
    // The drum's shape and the groove follow "Pattern", as the instance's controls do.
    for (int slot = audio::kFirstShapeParam; slot <= audio::kLastShapeParam; ++slot) {
        const audio::AudioParam* model = parameters.param(static_cast<std::size_t>(slot));
        jassert(model != nullptr);
        const int index = slot + 1;
        auto control =
            std::make_unique<ControlParameter>(index, shapeId(slot), juce::String(model->getName()),
                                               model->clone(), model->getNormalized(), sink);
        controls[static_cast<std::size_t>(index - 1)] = control.get();
        addParameter(control.release());
    }
    const auto& listed = getParameters();
    for (int i = 0; i < listed.size() && i < kControlCount; ++i)
        lv2PortValues[static_cast<std::size_t>(i)] = listed[i]->getDefaultValue();
}

juce::String TombeloProcessor::patternText(float normalized) const {
    const int32_t hostValue = host::toHostValue(normalized);
    if (host::PluginInstance* target = live.load()) {
        const RhythmList& rhythms = target->engine()->getRhythms();
        const std::string name =
            host::PatternName(rhythms, host::PatternRowOf(hostValue, rowCount(rhythms)));
        if (!name.empty()) return juce::String(name);
    }
    // Before the library is read: the row's number, counting from 1.
    return juce::String(host::PatternRowOf(hostValue, host::kPatternSteps) + 1);
}

float TombeloProcessor::patternValue(const juce::String& text) const {
    int32_t row = -1;
    if (host::PluginInstance* target = live.load()) {
        const RhythmList& rhythms = target->engine()->getRhythms();
        for (int32_t r = 0; r < rowCount(rhythms) && row < 0; ++r)
            if (text.equalsIgnoreCase(juce::String(host::PatternName(rhythms, r)))) row = r;
    }
    if (row < 0 && text.containsOnly("0123456789") && text.isNotEmpty())
        row = text.getIntValue() - 1;
    if (row < 0) return controls[kPatternControl - 1]->getValue();
    return host::fromHostValue(host::PatternHostValue(row));
}

// Only a VST3 host needs programs to change the pattern: an LV2 host hands its Program Changes
// on as MIDI, and would list the programs as presets that hold nothing else.
bool TombeloProcessor::hostsPrograms() const {
    return wrapperType == wrapperType_VST3;
}

int TombeloProcessor::getNumPrograms() {
    return hostsPrograms() ? host::kPatternSteps : 1;
}

int TombeloProcessor::getCurrentProgram() {
    if (!hostsPrograms()) return 0;
    return host::PatternRowOf(controls[kPatternControl - 1]->hostValue(), host::kPatternSteps);
}

void TombeloProcessor::setCurrentProgram(int index) {
    if (hostsPrograms() && index >= 0 && index < host::kPatternSteps) pendingProgram.store(index);
}

const juce::String TombeloProcessor::getProgramName(int index) {
    if (!hostsPrograms()) return "Default";
    // A host lists the programs on its main thread, when it offers them: the instance reads the
    // library then, if it has not yet.
    if (ensureInstance()) {
        const std::string name = host::PatternName(instance->engine()->getRhythms(), index);
        if (!name.empty()) return juce::String(name);
    }
    return juce::String(index + 1);
}

void TombeloProcessor::timerCallback() {
    const std::lock_guard<std::mutex> guard(timerWorkLock);
    if (timerWorkPaused) return;
    if (host::PluginInstance* target = live.load()) target->followSelectedPattern();
}

TombeloProcessor::~TombeloProcessor() {
    releaseResources();
    live.store(nullptr);
    if (instance) instance->setControlEditSink(nullptr);
}

const juce::String TombeloProcessor::getName() const {
    return JucePlugin_Name;
}

bool TombeloProcessor::ensureInstance() {
    if (live.load() != nullptr) return true;
    std::lock_guard<std::mutex> guard(creationLock);
    if (instance) return true;
    if (creationFailed) return false;
    installUserMessages();
    try {
        instance = std::make_unique<host::PluginInstance>();
    } catch (const std::exception&) {
        // The engine has logged and shown the reason; the plug-in stays silent.
        creationFailed = true;
        return false;
    }
    instance->setControlEditSink(this);
    followSelectedRhythm();
    live.store(instance.get());
    // Values the host set before the instance existed.
    for (ControlParameter* control : controls)
        if (instance->controlValue(control->controlIndex()) != control->hostValue())
            instance->setControlValue(control->controlIndex(), control->hostValue());
    return true;
}

void TombeloProcessor::controlChanged(int controlIndex, int32_t hostValue) {
    if (host::PluginInstance* target = live.load())
        target->setControlValue(controlIndex, hostValue);
}

ControlParameter* TombeloProcessor::editorControl(int32_t index) const {
    if (index < audio::kFirstPluginParam || index > kControlCount) return nullptr;
    return controls[static_cast<std::size_t>(index - 1)];
}

// In LV2 the parameters are control ports, which only the host sets: the editor's change also
// goes to the host as a write to the parameter's port, its gesture as a touch of the port. The
// port's new value then reads as the one the parameter already holds.
void TombeloProcessor::beginControlEdit(int32_t index) {
    ControlParameter* control = editorControl(index);
    if (control == nullptr) return;
    control->beginChangeGesture();
    if (lv2Run != nullptr) lv2Run->touchControl(lv2ControlPort(*control), true);
}

void TombeloProcessor::controlEdited(int32_t index, int32_t value) {
    ControlParameter* control = editorControl(index);
    if (control == nullptr) return;
    control->editHostValue(value);
    if (lv2Run != nullptr) lv2Run->writeControl(lv2ControlPort(*control), control->getValue());
}

void TombeloProcessor::endControlEdit(int32_t index) {
    ControlParameter* control = editorControl(index);
    if (control == nullptr) return;
    control->endChangeGesture();
    if (lv2Run != nullptr) lv2Run->touchControl(lv2ControlPort(*control), false);
}

juce::AudioProcessorEditor* TombeloProcessor::createEditor() {
    if (!ensureInstance()) return nullptr;
    host::ITemplateCustomUI* bridge = instance->editorBridge(editor::editorFactory());
    if (bridge == nullptr) return nullptr;
    host::PluginInstance* target = instance.get();
    // The standalone program has no song tempo: it shows the control of the tempo it plays at.
    OwnTempo* tempoControl = wrapperType == wrapperType_Standalone ? &ownTempo : nullptr;
    return new CTemplateNoUIView(*this, *bridge, tempoControl, [this, target] {
        target->idle();
        followSelectedRhythm();
    });
}

void TombeloProcessor::followSelectedRhythm() {
    if (instance) ownTempo.followRhythm(instance->engine()->getActiveRow().rhythmIndex);
}

void TombeloProcessor::adoptControlValues() {
    for (ControlParameter* control : controls)
        control->adoptHostValue(instance->controlValue(control->controlIndex()));
}

juce::AudioProcessorParameter* TombeloProcessor::getBypassParameter() const {
    return unlistedBypass ? nullptr : controls[0];
}

void TombeloProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) {
    inputCopy.setSize(2, std::max(maximumExpectedSamplesPerBlock, 1));
    transport.reset();
    if (!ensureInstance()) return;
    // Only a host that plays needs "Pattern" to follow: a tool that loads the plug-in to
    // describe it has no message loop for the timer.
    {
        const std::lock_guard<std::mutex> guard(timerWorkLock);
        timerWorkPaused = false;
    }
    startTimerHz(20);
    instance->setSampleRate(sampleRate);
    renderedRate = sampleRate;
    // The programs have their names now. A VST3 host activates the plug-in on the thread it
    // expects its handler to be called on: JUCE's own message thread, where the host gives no
    // run loop, would call a host (Ardour's export among them) from a thread it does not guard.
    if (hostsPrograms()) programList.notifyOnce();
}

void TombeloProcessor::releaseResources() {
    // The engine and its loaded kit stay: the next prepareToPlay plays on at once. The timer's
    // work stops, and a callback under way ends before this returns.
    stopTimer();
    const std::lock_guard<std::mutex> guard(timerWorkLock);
    timerWorkPaused = true;
}

bool TombeloProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto& input = layouts.getMainInputChannelSet();
    const bool roomSupported = layouts.outputBuses.size() < 2 ||
                               layouts.getChannelSet(false, 1) == stereo() ||
                               layouts.getChannelSet(false, 1).isDisabled();
    return layouts.getMainOutputChannelSet() == stereo() &&
           (input == stereo() || input.isDisabled()) && roomSupported;
}

HostPosition TombeloProcessor::readPlayHead() {
    HostPosition position;
    juce::AudioPlayHead* playHead = getPlayHead();
    if (playHead == nullptr) return position;
    const auto info = playHead->getPosition();
    if (!info) return position;
    position.present = true;
    if (const auto bpm = info->getBpm()) position.tempo = *bpm;
    position.playing = info->getIsPlaying();
    if (const auto samples = info->getTimeInSamples()) position.samplePosition = *samples;
    if (const auto quarters = info->getPpqPosition()) position.ppqPosition = *quarters;
    return position;
}

const Lv2Messages* TombeloProcessor::readLv2Messages(int frames) {
    if (lv2Run == nullptr) return nullptr;
    lv2Messages.read(
        static_cast<const LV2_Atom_Sequence*>(lv2Run->port(lv2Run->controlInputPort())), frames,
        lv2Run->urids);
    return &lv2Messages;
}

// JUCE numbers an LV2 plug-in's ports as its dsp.ttl lists them: the audio inputs and outputs of
// every bus (an LV2 instance has them all), then the control input, an atom sequence.
uint32_t TombeloProcessor::lv2AudioPortCount() const {
    int channels = 0;
    for (const bool input : {true, false})
        for (int i = 0; i < getBusCount(input); ++i)
            channels += getBus(input, i)->getDefaultLayout().size();
    return static_cast<uint32_t>(channels);
}

uint32_t TombeloProcessor::lv2FirstControlPort() const {
    // After the audio ports JUCE has five: the control input, the notify output, latency,
    // free-wheeling and enabled.
    return lv2AudioPortCount() + 5;
}

uint32_t TombeloProcessor::lv2ControlPort(const ControlParameter& control) const {
    return lv2FirstControlPort() + static_cast<uint32_t>(control.getParameterIndex());
}

void TombeloProcessor::readLv2ControlPorts() {
    if (lv2Run == nullptr) return;
    const uint32_t first = lv2FirstControlPort();
    const bool restored = lv2StateRestored.exchange(false);
    const auto& listed = getParameters();
    for (int i = 0; i < listed.size() && i < kControlCount; ++i) {
        const auto* port =
            static_cast<const float*>(lv2Run->port(first + static_cast<uint32_t>(i)));
        float& held = lv2PortValues[static_cast<std::size_t>(i)];
        if (port == nullptr || *port == held || !std::isfinite(*port)) continue;
        held = *port;
        if (!restored) listed[i]->setValue(std::clamp(held, 0.0f, 1.0f));
    }
}

template <typename Segment>
void TombeloProcessor::forEachTransportSegment(const Lv2Messages* lv2, int frames,
                                               Segment&& segment) {
    if (lv2 == nullptr) {
        segment(0, frames, readPlayHead());
        return;
    }
    // Up to the first position the song goes on from the previous block.
    int start = 0;
    HostPosition host;
    for (int i = 0; i < lv2->positionCount(); ++i) {
        const TimedPosition& next = lv2->position(i);
        if (next.offset > start) segment(start, next.offset, host);
        start = next.offset;
        host = next.position;
    }
    segment(start, frames, host);
}

void TombeloProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    juce::ScopedNoDenormals noDenormals;
    const int frames = buffer.getNumSamples();
    host::PluginInstance* target = live.load();
    const Lv2Messages* lv2 = readLv2Messages(frames);
    readLv2ControlPorts();
    if (target == nullptr || frames <= 0 || buffer.getNumChannels() < 2) {
        buffer.clear();
        midi.clear();
        return;
    }

    // The host's program first, at the block's start: the block's own MIDI comes after.
    if (const int program = pendingProgram.exchange(-1); program >= 0) {
        const uint8_t programChange[2] = {0xC0, static_cast<uint8_t>(program)};
        target->addMidi(0, programChange, 2);
    }

    // Never more than the block size announced; a host that breaks that gets one allocation.
    if (inputCopy.getNumSamples() < frames) inputCopy.setSize(2, frames, false, false, true);
    const int inputChannels = getTotalNumInputChannels();
    for (int channel = 0; channel < 2; ++channel) {
        if (channel < inputChannels)
            inputCopy.copyFrom(channel, 0, buffer, channel, 0, frames);
        else
            inputCopy.clear(channel, 0, frames);
    }
    float* outputs[4] = {buffer.getWritePointer(0), buffer.getWritePointer(1), nullptr, nullptr};
    int outputCount = 2;
    if (const int room = roomChannel(); room >= 0 && room + 1 < buffer.getNumChannels()) {
        outputs[2] = buffer.getWritePointer(room);
        outputs[3] = buffer.getWritePointer(room + 1);
        outputCount = 4;
    }

    // Each stretch of the block renders with its own MIDI and from its own position.
    forEachTransportSegment(lv2, frames, [&](int start, int end, const HostPosition& host) {
        for (const auto event : midi) {
            // Channel messages only: system exclusive data has no place in a 4-byte record.
            if (event.numBytes < 1 || event.numBytes > 4) continue;
            const int at = std::clamp(event.samplePosition, 0, frames - 1);
            if (at >= start && at < end) target->addMidi(at - start, event.data, event.numBytes);
        }

        BlockTransport block = transport.next(host, end - start, getSampleRate());
        if (!block.known) {
            // No tempo from the host (ever): the rhythm plays at the tempo of its own.
            block.tempo = ownTempo.get();
            block.known = true;
        }
        target->setTransport(block.tempo, block.playing, block.samplePosition, block.known,
                             block.ppqPosition);

        const double rate = getSampleRate();
        if (rate != renderedRate && rate > 0.0) {
            target->setSampleRate(rate);
            renderedRate = rate;
        }

        const float* inputs[2] = {inputCopy.getReadPointer(0, start),
                                  inputCopy.getReadPointer(1, start)};
        float* stretch[4] = {};
        for (int c = 0; c < outputCount; ++c)
            stretch[c] = outputs[c] + start;
        target->render(inputs, stretch, end - start, outputCount);
    });
    midi.clear();
}

int TombeloProcessor::roomChannel() const {
    const Bus* room = getBus(false, 1);
    if (room == nullptr || !room->isEnabled() || room->getNumberOfChannels() != 2) return -1;
    return getChannelIndexInProcessBlockBuffer(false, 1, 0);
}

void TombeloProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer,
                                            juce::MidiBuffer& midi) {
    // As the instance's own bypass: the input unchanged, the engine untouched. Input and output
    // share the buffer, so an enabled input is already in place; the "Room" output is silent.
    // The host's timeline still moves on, for a host that tells its position only when it
    // changes.
    midi.clear();
    if (getTotalNumInputChannels() == 0) buffer.clear();
    if (const int room = roomChannel(); room >= 0 && room + 1 < buffer.getNumChannels()) {
        buffer.clear(room, 0, buffer.getNumSamples());
        buffer.clear(room + 1, 0, buffer.getNumSamples());
    }
    const int frames = buffer.getNumSamples();
    readLv2ControlPorts();
    forEachTransportSegment(readLv2Messages(frames), frames,
                            [this](int start, int end, const HostPosition& host) {
                                transport.next(host, end - start, getSampleRate());
                            });
}

void TombeloProcessor::getStateInformation(juce::MemoryBlock& destData) {
    if (!ensureInstance()) {
        destData.replaceAll(unusedState.data(), unusedState.size());
        return;
    }
    const std::vector<uint8_t> chunk = instance->saveState();
    destData.replaceAll(chunk.data(), chunk.size());
}

void TombeloProcessor::setStateInformation(const void* data, int sizeInBytes) {
    if (data == nullptr || sizeInBytes <= 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!ensureInstance()) {
        unusedState.assign(bytes, bytes + sizeInBytes);
        lv2StateRestored.store(true);
        return;
    }
    // A state the instance refuses (too large to be one, or cut short) changed nothing.
    if (!instance->restoreState(bytes, static_cast<std::size_t>(sizeInBytes))) return;
    adoptControlValues();
    lv2StateRestored.store(true);
}

} // namespace zo::plugin

// The entry point every JUCE plug-in format asks for its processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new zo::plugin::TombeloProcessor();
}
