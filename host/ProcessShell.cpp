/*
 * Connects the host library's chain of process classes to the engine. Construction gets an engine
 * from a factory, and EffectInit turns the engine's parameters into host controls, recording in
 * controlSlots which parameter slot each control index drives. ControlUpdate then routes host
 * values back into the engine. The pattern control and the engine's selected row follow each other
 * both ways: ControlUpdate selects a row from the control, while Idle and RestoreState move the
 * control to the engine's row. The RTAS class adds MIDI and transport setup, per-block rendering
 * or bypass copying, peak meters, and appends pattern and shape entries to the saved controls
 * chunk.
 */
#include "host/ProcessShell.h"

#include "engine/PluginProcess.h"
#include "host/HostValue.h"
#include "host/PatternState.h"
#include "host/PluginRegistration.h"
#include "params/PluginAudioData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zo::host {

// Each call of the returned factory makes a new default-constructed engine.
EngineFactory defaultEngineFactory() {
    return [] { return std::make_shared<PluginProcess>(); };
}

// The folder is captured by value, so the factory stays usable after the caller's string is gone.
EngineFactory engineInFolder(const std::string& dataFolder) {
    return [dataFolder] { return std::make_shared<PluginProcess>(dataFolder); };
}

// --- CTemplateNoUIProcess

CTemplateNoUIProcess::CTemplateNoUIProcess(const EngineFactory& makeEngine)
    : moduleHandle(LibraryModuleHandle()) {
    // An empty factory and a factory returning null both end in CPluginError, so a constructed
    // process always holds an engine.
    engine = makeEngine ? makeEngine() : nullptr;
    if (!engine) throw CPluginError(kErrGeneric);
}

// The atomic bridge pointer is cleared before its owner is destroyed, so a control change that
// loads it afterwards finds null instead of the bridge being deleted.
CTemplateNoUIProcess::~CTemplateNoUIProcess() {
    customUI.store(nullptr);
    customUIOwner.reset();
    engine.reset();
}

// Negative indices, indices past the table, position 0, the bypass and "Pattern" all give 0.
int32_t CTemplateNoUIProcess::GetParameterSlot(int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= controlSlots.size()) return 0;
    return controlSlots[static_cast<std::size_t>(index)];
}

void CTemplateNoUIProcess::EffectInit() {
    AddControl(
        std::make_unique<CPluginControl_OnOff>(kBypassControlID, kBypassControlNames, false));
    SetMasterBypassControlIndex(GetNumControls());
    // After the single bypass control this holds two zeros: one for position 0 and one for the
    // bypass at index 1. Each push_back that follows then lines up entry i with control i.
    controlSlots.assign(static_cast<std::size_t>(GetNumControls()) + 1, 0);

    const auto audioData = engine->getAudioData();
    for (int32_t slot = audio::kFirstPluginParam; slot <= audio::kLastPluginParam; ++slot) {
        const audio::AudioParam* param = audioData->param(static_cast<std::size_t>(slot));
        // A slot without a parameter gets no control, so the later controls shift down;
        // controlSlots keeps the real slot for each index.
        if (!param) continue;
        AddControl(std::make_unique<CPluginControl_Linear>(
            static_cast<OSType>(param->getId()), param->getName(), toHostValue(0.0),
            toHostValue(1.0), kControlStep, toHostValue(param->getNormalized())));
        controlSlots.push_back(slot);
    }
    AddControl(std::make_unique<CPluginControl_Linear>(
        kPatternControlID, kPatternControlName, toHostValue(0.0), toHostValue(1.0), kControlStep,
        PatternHostValue(engine->getActiveRow().row)));
    patternIndex = GetNumControls();
    // A 0 slot makes ControlUpdate treat this index only through its "Pattern" branch and never
    // call setParameter for it.
    controlSlots.push_back(0);

    // The drum's shape and the groove, after "Pattern". The state keeps them after the entries
    // it held before they existed (GetChunk), not in the library's list of controls.
    firstShapeIndex = GetNumControls() + 1;
    for (int32_t slot = audio::kFirstShapeParam; slot <= audio::kLastShapeParam; ++slot) {
        const audio::AudioParam* param = audioData->param(static_cast<std::size_t>(slot));
        const auto id = static_cast<OSType>(param->getId());
        AddControl(std::make_unique<CPluginControl_Linear>(id, param->getName(), toHostValue(0.0),
                                                           toHostValue(1.0), kControlStep,
                                                           toHostValue(param->getNormalized())));
        controlSlots.push_back(slot);
        // Kept out of the library's own entries; AddShapeEntries writes these after the pattern
        // entries instead.
        ExcludeFromChunks(id);
    }
}

// Returns the first match; slot 0 never matches, so asking for it gives 0 rather than the bypass.
int32_t CTemplateNoUIProcess::GetControlIndexOfSlot(int32_t slot) const {
    for (std::size_t i = 1; i < controlSlots.size(); ++i)
        if (controlSlots[i] == slot && slot != 0) return static_cast<int32_t>(i);
    return 0;
}

void CTemplateNoUIProcess::AddShapeEntries(CChunkWriter& writer) const {
    // The index > 0 test skips the loop while EffectInit has not run and firstShapeIndex is still
    // 0.
    for (int32_t index = firstShapeIndex; index > 0 && index <= GetNumControls(); ++index) {
        const CPluginControl* control = GetControl(index);
        // Entries are keyed by control ID, so restoring matches them by ID, not by position.
        writer.AddDouble(ChunkKey(control->GetID()), control->GetValueAsDouble());
    }
}

void CTemplateNoUIProcess::RestoreShapeEntries(const std::vector<CChunkEntry>& entries) {
    CChunkReader reader(entries);
    for (int32_t index = firstShapeIndex; index > 0 && index <= GetNumControls(); ++index) {
        const CPluginControl* control = GetControl(index);
        double saved = 0.0;
        int32_t hostValue = control->GetDefaultValue();
        // A state saved before the control existed, or with a value that means nothing, gives the
        // control its default: the sound the state was saved with.
        if (reader.Find(ChunkKey(control->GetID()), ChunkEntryType::kDouble, &saved) &&
            !control->HostValueOfContinuous(saved, &hostValue))
            hostValue = control->GetDefaultValue();
        // Goes through the host path, so ControlUpdate passes the value on to the engine's
        // setParameter.
        SetControlValueFromHost(index, hostValue);
    }
}

// The value is mapped to a row with the current rhythm count, and both rows are then compared by
// their canonical host values, so two values inside the same row's step count as equal.
bool CTemplateNoUIProcess::PatternValueStandsFor(int32_t value, int32_t row) const {
    return PatternHostValue(PatternRowOf(value, rowCount(engine->getRhythms()))) ==
           PatternHostValue(row);
}

double CTemplateNoUIProcess::SavedValue(const CPluginControl& control) const {
    // Controls other than "Pattern" save as the library does.
    if (control.GetID() != kPatternControlID) return CEffectProcessMIDI::SavedValue(control);
    const int32_t row = engine->getActiveRowNumber();
    // The exact value is kept while it still maps to the active row, so a restored state saves
    // unchanged; otherwise the active row's canonical value is saved.
    return PatternValueStandsFor(control.GetValue(), row) ? control.GetValueAsDouble()
                                                          : PatternHostValue(row);
}

void CTemplateNoUIProcess::FollowSelectedPattern() {
    const CPluginControl* control = GetControl(patternIndex);
    if (!control) return;
    const int32_t row = engine->getActiveRow().row;
    // No change when the value already lies in the row's step; this avoids a round trip through
    // the host on every idle.
    if (!PatternValueStandsFor(control->GetValue(), row))
        SetControlValue(patternIndex, PatternHostValue(row));
}

// The library calls this after a control's value has changed.
void CTemplateNoUIProcess::ControlUpdate(int32_t index) {
    // The bypass stays with the library; render asks it.
    if (index == GetMasterBypassControlIndex()) return;
    if (index == patternIndex && patternIndex != 0) {
        const CPluginControl* control = GetControl(index);
        const int32_t value = control ? control->GetValue() : 0;
        // A value that already stands for the selected row (beyond step 127 too) keeps it.
        if (value == PatternHostValue(engine->getActiveRowNumber())) return;
        const int32_t row = PatternRowOf(value, rowCount(engine->getRhythms()));
        // Automation may arrive on the audio thread, which never waits for a lock.
        if (row >= 0) engine->selectRowWithoutWaiting(row);
        return;
    }
    const int32_t slot = GetParameterSlot(index);
    const CPluginControl* control = GetControl(index);
    if (slot == 0 || !control) return;
    // The clamp keeps the cast to int32_t defined for any double the control returns.
    const double value = std::clamp(control->GetValueAsDouble(), -2147483648.0, 2147483647.0);
    engine->setParameter(slot, fromHostValue(static_cast<int32_t>(value)));
}

void CTemplateNoUIProcess::ControlChanged(int32_t index, int32_t value) {
    // Loaded atomically because host threads call this while the main thread may be setting the
    // bridge.
    if (ITemplateCustomUI* bridge = customUI.load()) bridge->SetControlValue(index, value);
}

int32_t CTemplateNoUIProcess::SetControlValue(int32_t index, int32_t value) {
    // Without a sink the change is applied at once as the host's change, which leads on to
    // ControlUpdate and ControlChanged.
    if (!editSink) return SetControlValueFromHost(index, value);
    // With a sink the value is only handed on; the control changes when the host reports it back.
    return withControl(index, [&](CPluginControl&) { editSink->controlEdited(index, value); });
}

int32_t CTemplateNoUIProcess::GetControlValue(int32_t index, int32_t* value) {
    return CEffectProcess::GetControlValue(index, value);
}

int32_t CTemplateNoUIProcess::GetControlDefaultValue(int32_t index, int32_t* value) {
    return CEffectProcess::GetControlDefaultValue(index, value);
}

int32_t CTemplateNoUIProcess::SetCustomUI(ITemplateCustomUI* bridge) {
    // reset() with the pointer the owner already holds would delete the bridge still in use.
    if (bridge == customUIOwner.get()) return kNoErr;
    customUI.store(nullptr);
    customUIOwner.reset(bridge);
    customUI.store(bridge);
    return kNoErr;
}

ITemplateCustomUI* CTemplateNoUIProcess::GetOrCreateCustomUI(const CustomUIFactory& make) {
    // Only a call made while no bridge exists and with a non-empty factory creates one; a factory
    // that returns null leaves none, so a later call tries again.
    if (!customUIOwner && make)
        if (std::unique_ptr<ITemplateCustomUI> bridge = make(*this)) SetCustomUI(bridge.release());
    return customUIOwner.get();
}

int32_t CTemplateNoUIProcess::TouchControl(int32_t index) {
    const int32_t status = CEffectProcess::TouchControl(index);
    // The sink hears of the edit only when the library accepted the touch.
    if (status == kNoErr && editSink) editSink->beginControlEdit(index);
    return status;
}

int32_t CTemplateNoUIProcess::ReleaseControl(int32_t index) {
    const int32_t status = CEffectProcess::ReleaseControl(index);
    if (status == kNoErr && editSink) editSink->endControlEdit(index);
    return status;
}

int32_t CTemplateNoUIProcess::DoIdle() {
    // Unlike Idle, this neither follows the selected pattern nor runs the bridge's idle.
    CEffectProcess::Idle();
    RunHostIdle();
    return kNoErr;
}

ResourceFile CTemplateNoUIProcess::UseOwnResources() {
    return UseLibraryResources();
}

int32_t CTemplateNoUIProcess::RestoreResources(ResourceFile previous) {
    RestoreLibraryResources(previous);
    return kNoErr;
}

uint32_t CTemplateNoUIProcess::GetHostTicks() {
    // The count is stored as well as returned.
    hostTicks = HostTicks();
    return hostTicks;
}

void CTemplateNoUIProcess::Idle() {
    CEffectProcess::Idle();
    FollowSelectedPattern();
    if (ITemplateCustomUI* bridge = customUI.load()) bridge->Idle();
    // The tick count is taken after the bridge's idle has run.
    hostTicks = HostTicks();
}

int32_t CTemplateNoUIProcess::SetControlHighlight(int32_t index, bool highlighted, int32_t colour) {
    // Other controls report success without being highlighted.
    if (index != GetMasterBypassControlIndex()) return kNoErr;
    return CEffectProcess::SetControlHighlight(index, highlighted, colour);
}

// --- CTemplateNoUIProcessRTAS

CTemplateNoUIProcessRTAS::CTemplateNoUIProcessRTAS(const EngineFactory& makeEngine)
    : CTemplateNoUIProcess(makeEngine) {}

CTemplateNoUIProcessRTAS::~CTemplateNoUIProcessRTAS() {
    // The node and the transport exist only when registration succeeded, so they are released only
    // in that case.
    if (IsMIDIClient()) {
        UnregisterMIDIClient();
        transport.reset();
        midiNode.reset();
    }
}

void CTemplateNoUIProcessRTAS::Initialize() {
    // A repeated call does nothing.
    if (IsInitialized()) return;
    if (RegisterMIDIClient() == kNoErr) {
        const CEffectType* type = GetEffectType();
        // The node is made only for effect types; otherwise hostEvents stays empty and
        // TakeHostMIDI returns 0.
        if (type && type->IsEffectType()) {
            midiNode = std::make_unique<CEffectMIDIRTASBufferedNode>(this, kMIDINodeName);
            midiNode->Connect(kAllMIDIChannels);
            // Sized once here to the node's capacity, so render never allocates.
            hostEvents.assign(static_cast<std::size_t>(midiNode->GetCapacity()), MidiEvent{});
        }
        transport = std::make_unique<CTransportAccessor>(&HostTransport());
    }
    // Runs last, and EffectInit runs inside it.
    CEffectProcess::Initialize();
}

void CTemplateNoUIProcessRTAS::RenderAudio(float** inputs, float** outputs, int32_t frames) {
    // No output and no peak update for null outputs or a negative frame count.
    if (outputs == nullptr || frames < 0) return;
    const int32_t inputCount = GetNumInputs();
    const int32_t outputCount = GetNumRenderOutputs();
    if (IsBypassed()) {
        // Bytes per channel: for example, 512 frames give 2048 bytes.
        const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);
        for (int32_t i = 0; i < outputCount; ++i) {
            float* out = outputs[i];
            // Outputs beyond the inputs, such as the room pair of a stereo type, get silence.
            const float* in = inputs != nullptr && i < inputCount ? inputs[i] : nullptr;
            if (out == nullptr) continue;
            if (in != nullptr)
                std::memmove(out, in, bytes); // hosts may process in place
            else
                std::memset(out, 0, bytes);
        }
    } else {
        const int32_t eventCount = TakeHostMIDI();
        const bool timed = UpdateTransport();
        EngineBlock block;
        block.frames = frames;
        // Without a transport the engine gets no time and keeps its own.
        block.time = timed ? &hostTime : nullptr;
        block.events = hostEvents.data();
        block.eventCount = static_cast<std::size_t>(eventCount);
        block.outputs = outputs;
        block.outputCount = outputCount;
        engine->render(block);
    }
    // Runs on both paths, so the meters also show the bypassed signal.
    UpdatePeaks(outputs, frames, outputCount);
}

int32_t CTemplateNoUIProcessRTAS::GetNumRenderOutputs() const {
    // For example, a stereo type whose room outputs are taken renders 4 channels.
    return GetNumOutputs() + (HasRoomOutputs() ? kRoomChannels : 0);
}

int32_t CTemplateNoUIProcessRTAS::TakeHostMIDI() {
    if (!midiNode) return 0;
    const uint8_t* record = midiNode->GetBuffer();
    const int32_t count =
        std::min(midiNode->GetEventCount(), static_cast<int32_t>(hostEvents.size()));
    for (int32_t i = 0; i < count; ++i, record += CEffectMIDIRTASBufferedNode::kRecordSize) {
        MidiEvent& event = hostEvents[static_cast<std::size_t>(i)];
        // Cleared first so the fields not copied from the record hold no value from an earlier
        // block.
        event = MidiEvent{};
        // Each record holds its offset at its start and its data bytes from byte 8; the loop
        // advances by kRecordSize.
        std::memcpy(&event.offset, record, sizeof event.offset);
        std::memcpy(event.data.data(), record + 8, event.data.size());
    }
    return count;
}

bool CTemplateNoUIProcessRTAS::UpdateTransport() {
    if (!transport) return false;
    // The sample rate is always refreshed, without asking the transport.
    hostTime.sampleRate = static_cast<float>(GetSampleRate());
    double tempo = 0.0;
    if (transport->GetCurrentTempo(&tempo) == kNoErr) hostTime.tempo = tempo;
    bool running = false;
    if (transport->IsTransportRunning(&running) == kNoErr) hostTime.playing = running;
    int32_t position = 0;
    if (transport->GetCurrentSamplePosition(&position) == kNoErr)
        hostTime.samplePosition = position;
    // Unlike the other fields, a musical position the host does not tell is not kept from an
    // earlier block: the sample position alone then places the rhythm.
    double quarters = 0.0;
    hostTime.hasPpqPosition = transport->GetCurrentPpqPosition(&quarters) == kNoErr;
    hostTime.ppqPosition = hostTime.hasPpqPosition ? quarters : 0.0;
    return true;
}

void CTemplateNoUIProcessRTAS::UpdatePeaks(float* const* outputs, int32_t frames,
                                           int32_t channels) {
    // Channels beyond kMeterChannels are not metered.
    channels = std::min(channels, kMeterChannels);
    for (int32_t i = 0; i < channels; ++i) {
        const float* out = outputs[i];
        if (out == nullptr) continue;
        // Starting from the stored value lets peaks build up across blocks until GetMeters clears
        // them.
        float peak = blockPeaks[i].load(std::memory_order_relaxed);
        for (int32_t f = 0; f < frames; ++f)
            peak = std::max(peak, std::fabs(out[f]));
        blockPeaks[i].store(peak, std::memory_order_relaxed);
    }
}

int32_t CTemplateNoUIProcessRTAS::GetChunk(OSType code, std::vector<uint8_t>& chunk) {
    const int32_t status = CEffectProcessMIDI::GetChunk(code, chunk);
    // Failures and chunks other than the controls chunk pass through unchanged.
    if (status != kNoErr || code != kControlsChunk) return status;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    // If the entries cannot be reached, the library's chunk is returned as it is.
    if (!ChunkDataOf(chunk.data(), chunk.size(), &data, &size)) return status;
    CChunkWriter writer(std::vector<uint8_t>(data, data + size));
    AddPatternEntries(writer, engine->getRhythms(), engine->getActiveRow(),
                      engine->switchesAtOnce());
    AddShapeEntries(writer);
    // Rebuilt in this order: the library's entries, then the pattern, then the shape entries.
    chunk = MakeChunk(writer.Data());
    return kNoErr;
}

void CTemplateNoUIProcessRTAS::RestoreState(const std::vector<CChunkEntry>& entries) {
    CTemplateNoUIProcess::RestoreState(entries);
    // The base restore still runs for an empty list.
    if (entries.empty()) return; // changes nothing
    RestoreShapeEntries(entries);
    // After the controls: the names decide over the "Pattern" value, which cannot tell rows that
    // moved; a state without a pattern starts at row 0, as every state did before it had one.
    const SavedPattern saved = ReadPatternEntries(entries, engine->getRhythms());
    if (saved.hasAtOnce) engine->setSwitchAtOnce(saved.atOnce);
    engine->getRowSelector().select(saved.row);
    // The saved value stays while it stands for the row, so that saving again gives the same state.
    if (CPluginControl* control = GetControl(GetPatternControlIndex()))
        if (!PatternValueStandsFor(control->GetValue(), saved.row))
            SetControlValueFromHost(GetPatternControlIndex(), PatternHostValue(saved.row));
}

int32_t CTemplateNoUIProcessRTAS::GetMeters(int32_t* values, bool* clips) {
    const int32_t channels = std::min<int32_t>(GetNumRenderOutputs(), kMeterChannels);
    for (int32_t i = 0; i < channels; ++i) {
        const float p =
            std::max(blockPeaks[i].exchange(0.0f, std::memory_order_relaxed), heldPeaks[i]);
        // The held peak decays by 30% per query: 0.5 becomes 0.35, then 0.245 if nothing louder
        // arrives.
        heldPeaks[i] = static_cast<float>(p * 0.7);
        if (std::fabs(p) > 1.0f) {
            clips[i] = true;
            LatchClip();
            values[i] = -1;
        } else {
            clips[i] = false;
            // Full scale itself would not fit: it shows as the top value.
            values[i] = static_cast<int32_t>(std::min(p * 2147483648.0, 2147483647.0));
        }
    }
    // values and clips must each hold this many entries.
    return channels;
}

} // namespace zo::host
