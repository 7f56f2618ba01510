/*
 * Builds one plug-in instance by opening the library, taking its group's effect type and binding a
 * new process shell to it. It then forwards controls, MIDI, transport, audio, state and editor
 * calls to that shell. Impl owns the shell and records whether this instance opened the library,
 * so teardown releases the shell first and closes only what was opened.
 */
#include "host/PluginInstance.h"

#include "engine/PluginProcess.h"
#include "host/PatternState.h"
#include "host/PluginEntry.h"
#include "host/ProcessShell.h"

#include <cmath>
#include <new>

namespace zo::host {

namespace {

// Version numbers the instance's host reports for its MIDI and transport interface.
constexpr int32_t kCurrentHostInterface = CTransportAccessor::kPositionVersion;
// setTransport reports this version instead of kCurrentHostInterface when the host cannot tell its
// transport.
constexpr int32_t kUninformedHostInterface = 1;

} // namespace

struct PluginInstance::Impl {
    ~Impl() {
        // The shell goes before the library closes, since the last close drops the group that owns
        // the type the shell is bound to; opened stays false when the open failed.
        process.reset();
        if (opened) WinPlugInClose();
    }

    // Opens the library, then creates the process with the type's factory (or,
    // when given, the same shell over the engine from makeEngine), binds it to
    // the type as the type's own creation does and initialises it.
    void open(const EngineFactory* makeEngine) {
        const int32_t status = WinPlugInOpen(kOpenValue);
        if (status != kNoErr) throw CPluginError(static_cast<int16_t>(status));
        // Set before the steps that can throw, so that a throw during construction still closes
        // the library when impl is destroyed.
        opened = true;
        CEffectGroup* group = PlugInGroup();
        CEffectType* type = group ? group->GetEffectType(0) : nullptr;
        if (!type) throw CPluginError(kErrGeneric);
        if (makeEngine)
            process = std::make_unique<CTemplateNoUIProcessRTAS>(*makeEngine);
        else
            process.reset(NewTemplateNoUIProcess());
        // NewTemplateNoUIProcess returns null only when memory runs out.
        if (!process) throw std::bad_alloc();
        process->SetEffectType(type);
        process->Initialize();
    }

    bool opened = false;
    std::unique_ptr<CTemplateNoUIProcessRTAS> process;
};

PluginInstance::PluginInstance() : impl(std::make_unique<Impl>()) {
    impl->open(nullptr);
}

PluginInstance::PluginInstance(const std::string& dataFolder)
    : PluginInstance(engineInFolder(dataFolder)) {}

PluginInstance::PluginInstance(EngineFactory makeEngine) : impl(std::make_unique<Impl>()) {
    // A null factory becomes the default one, so this path always builds the shell over a
    // factory's engine, unlike PluginInstance(), which uses the type's process creator.
    if (!makeEngine) makeEngine = defaultEngineFactory();
    impl->open(&makeEngine);
}

PluginInstance::~PluginInstance() = default;

int PluginInstance::controlCount() const {
    return impl->process->GetNumControls();
}

std::string PluginInstance::controlName(int index) const {
    const CPluginControl* control = impl->process->GetControl(index);
    return control ? control->GetLongName() : std::string();
}

int32_t PluginInstance::controlValue(int index) const {
    int32_t value = 0;
    // The status of GetControlValue is ignored; on failure the value stays 0.
    impl->process->GetControlValue(index, &value);
    return value;
}

int32_t PluginInstance::controlDefault(int index) const {
    int32_t value = 0;
    impl->process->GetControlDefaultValue(index, &value);
    return value;
}

void PluginInstance::setControlValue(int index, int32_t hostValue) {
    // The host's own change: straight into the library, never back to the host.
    impl->process->SetControlValueFromHost(index, hostValue);
}

std::string PluginInstance::controlText(int index) const {
    CTemplateNoUIProcessRTAS& p = *impl->process;
    // The bypass text follows the shell's bypass state, not the control's value.
    if (index == p.GetMasterBypassControlIndex()) return p.IsBypassed() ? "On" : "Off";
    if (index == p.GetPatternControlIndex()) {
        const RhythmList& rhythms = p.GetPluginProcess()->getRhythms();
        // Rows are counted in the list loaded now, so one host value can name another pattern
        // after the library changes.
        return PatternName(rhythms, PatternRowOf(controlValue(index), rowCount(rhythms)));
    }
    const int32_t slot = p.GetParameterSlot(index);
    // Slot 0 means there is no engine parameter behind the control, which gives empty text.
    if (slot == 0) return std::string();
    const audio::AudioParam* param =
        p.GetPluginProcess()->getAudioData()->param(static_cast<std::size_t>(slot));
    return param ? param->getText() : std::string();
}

void PluginInstance::setSampleRate(double rate) {
    // NaN, rates below 1 and rates past the int32_t range are ignored so that the rounded rate
    // fits; 44100.4 becomes 44100.
    if (!(rate >= 1.0 && rate <= 2147483647.0)) return;
    impl->process->SetSampleRate(static_cast<int32_t>(std::lround(rate)));
}

void PluginInstance::addMidi(int32_t offset, const uint8_t* bytes, int count) {
    if (CEffectMIDIRTASBufferedNode* node = impl->process->GetMIDINode())
        node->PostEvent(offset, bytes, count);
}

void PluginInstance::setTransport(double tempo, bool playing, int32_t samplePosition, bool known,
                                  std::optional<double> ppqPosition) {
    CHostTransportState& host = impl->process->HostTransport();
    host.interfaceVersion = known ? kCurrentHostInterface : kUninformedHostInterface;
    host.tempo = tempo;
    host.running = playing;
    host.samplePosition = samplePosition;
    host.hasPpqPosition = ppqPosition.has_value();
    host.ppqPosition = ppqPosition.value_or(0.0);
}

void PluginInstance::render(const float* const* inputs, float* const* outputs, int32_t frames,
                            int32_t outputCount) {
    // Decided again for each block: the room outputs are on only when the host supplies the
    // shell's outputs plus kRoomChannels more.
    impl->process->SetRoomOutputs(outputCount >= impl->process->GetNumOutputs() +
                                                     CTemplateNoUIProcessRTAS::kRoomChannels);
    // The engine takes mutable pointers but never writes its inputs.
    impl->process->RenderAudio(const_cast<float**>(inputs), const_cast<float**>(outputs), frames);
    // Runs after RenderAudio, ending the block that addMidi's events were queued for.
    if (CEffectMIDIRTASBufferedNode* node = impl->process->GetMIDINode()) node->EndBlock();
}

std::vector<uint8_t> PluginInstance::saveState() const {
    std::vector<uint8_t> chunk;
    // The status of GetChunk is not checked; on failure the result is whatever it left in chunk.
    impl->process->GetChunk(kControlsChunk, chunk);
    return chunk;
}

bool PluginInstance::restoreState(const uint8_t* chunk, std::size_t size) {
    return impl->process->SetChunk(kControlsChunk, chunk, size) == kNoErr;
}

ITemplateCustomUI* PluginInstance::editorBridge(const CustomUIFactory& make) {
    return impl->process->GetOrCreateCustomUI(make);
}

void PluginInstance::followSelectedPattern() {
    impl->process->FollowSelectedPattern();
}

void PluginInstance::idle() {
    impl->process->Idle();
}

void PluginInstance::setControlEditSink(IControlEditSink* sink) {
    impl->process->SetControlEditSink(sink);
}

// A shared pointer, so a caller may keep the engine beyond the life of this instance.
std::shared_ptr<PluginProcess> PluginInstance::engine() const {
    return impl->process->GetPluginProcess();
}

CTemplateNoUIProcessRTAS& PluginInstance::process() {
    return *impl->process;
}

} // namespace zo::host
