#pragma once

// The process shell: the one place where the host meets the engine.
//
// The type's factory creates one CTemplateNoUIProcessRTAS per instance; its
// construction creates the engine. Initialisation registers the process as a
// MIDI client, creates the MIDI input node "tombelo" and the transport
// accessor, then lets the library run effect initialisation, which turns the
// engine's parameters into host controls: control 1 is the host's master
// bypass, controls 2 to 7 are parameter slots 2 to 7, their values being the
// normalized values converted with toHostValue; control 8, "Pattern", chooses
// the row of the rhythm list (PatternState.h); controls 9 on are parameter slots 8 on (the drum's
// shape and the groove), which the state keeps after everything it held before them.
//
// Per block (audio thread), with bypass off: the engine renders one block
// (EngineBlock) with every MIDI record of the node, in buffer order, and the
// host's sample rate, tempo, running state and position (each only when the
// host's interface answers the query, so a host too old to tell leaves the
// previous value), with the musical position when the host tells it. With bypass on the inputs
// are copied to the outputs and the engine is not touched at all. Either way
// the output peaks feed the meters. A host that takes the "Room" outputs
// (SetRoomOutputs) hands two more output channels after the type's stereo
// pair; the engine plays the room channels' voices there, and bypass
// silences them.
//
// A host control change (SetControlValueFromHost) comes back from the library
// as a control update: the value goes through fromHostValue into the engine's
// setParameter; the bypass stays with the library, which render asks. The
// editor's bridge hears about every change.
//
// A change the editor makes (ITemplateProcess::SetControlValue, TouchControl,
// ReleaseControl) goes to the host when one is attached as the control edit
// sink: the host applies it and reports it back as a control change, as it
// does for its own automation. Without a sink the process applies it at once,
// as the host's change.
//
// The shell continues the library's single chain of process classes:
// CEffectProcess, CEffectProcessRTAS, CEffectProcessMIDI, then
// CTemplateNoUIProcess (the editor's side, ITemplateProcess) and
// CTemplateNoUIProcessRTAS (render, MIDI input, transport, meters).
//
// Render takes no lock and allocates nothing: the host's events go into an
// array made with the MIDI node and the peaks live in fixed arrays.

#include "engine/EngineBlock.h"
#include "host/CustomUI.h"
#include "host/EffectMIDI.h"
#include "host/EngineFactory.h"
#include "host/TemplateProcess.h"
#include "rhythms/MidiEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zo {
class PluginProcess;
}

namespace zo::host {

inline constexpr OSType kBypassControlID = FourCC("bypa");
inline constexpr const char* kBypassControlNames = "Master Bypass\nBypass";
inline constexpr const char* kMIDINodeName = "tombelo";
inline constexpr uint16_t kAllMIDIChannels = 0xFFFF;
inline constexpr double kControlStep = 0.1;

// The host's side of the editor's changes. Calls arrive on the user-interface thread.
class IControlEditSink {
public:
    virtual void beginControlEdit(int32_t index) = 0;
    virtual void controlEdited(int32_t index, int32_t value) = 0;
    virtual void endControlEdit(int32_t index) = 0;

protected:
    ~IControlEditSink() = default;
};

class CTemplateNoUIProcess : public CEffectProcessMIDI, public ITemplateProcess {
public:
    // Creates the engine; what its construction throws passes on.
    explicit CTemplateNoUIProcess(const EngineFactory& makeEngine = defaultEngineFactory());
    ~CTemplateNoUIProcess() override;

    // The editor takes its own share of the engine here.
    std::shared_ptr<PluginProcess> GetPluginProcess() const override { return engine; }
    // The bridge, made with `make` at the first request. Main thread.
    ITemplateCustomUI* GetOrCreateCustomUI(const CustomUIFactory& make);
    // Null detaches. Main thread, while the editor is not changing a control.
    void SetControlEditSink(IControlEditSink* sink) { editSink = sink; }
    // The parameter slot a control drives; 0 for the bypass, "Pattern" and unknown indices.
    int32_t GetParameterSlot(int32_t index) const;
    // The control of a parameter slot; 0 for a slot without one.
    int32_t GetControlIndexOfSlot(int32_t slot) const;
    // The first of the drum's shape and groove controls, which follow "Pattern" in slot order.
    int32_t GetFirstShapeControlIndex() const { return firstShapeIndex; }
    // The "Pattern" control, after the parameters' controls (PatternState.h).
    int32_t GetPatternControlIndex() const override { return patternIndex; }
    // Moves "Pattern" to the row selected elsewhere (the rhythm list, a Program Change), through
    // the host when it is attached. Main thread; the idle calls it too.
    void FollowSelectedPattern();

    // ITemplateProcess
    // The editor's change: to the host when one is attached, else applied as the host's change.
    int32_t SetControlValue(int32_t index, int32_t value) override;
    int32_t GetControlValue(int32_t index, int32_t* value) override;
    int32_t GetControlDefaultValue(int32_t index, int32_t* value) override;
    // Takes ownership: the bridge lives until the process goes away. Set once,
    // on the main thread, before control changes can reach it.
    int32_t SetCustomUI(ITemplateCustomUI* bridge) override;
    int32_t TouchControl(int32_t index) override;
    int32_t ReleaseControl(int32_t index) override;
    // The library's own idle and the host's pending work, but not the bridge's
    // idle: the editor calls this from inside its own work.
    int32_t DoIdle() override;
    ModuleHandle GetModuleInstance() override { return moduleHandle; }
    ResourceFile UseOwnResources() override;
    int32_t RestoreResources(ResourceFile previous) override;
    uint32_t GetHostTicks() override;

    // The library's idle, then the bridge's, then the kept tick count.
    void Idle() override;
    // Only the bypass is shown on control surfaces.
    int32_t SetControlHighlight(int32_t index, bool highlighted, int32_t colour) override;

protected:
    void EffectInit() override;
    void ControlUpdate(int32_t index) override;
    void ControlChanged(int32_t index, int32_t value) override;
    // Whether a "Pattern" value selects `row` (any value within the row's step does).
    bool PatternValueStandsFor(int32_t value, int32_t row) const;
    // "Pattern" saves a value of the selected row: the control may still hold another row's while
    // it waits to follow a selection made elsewhere, or while the host's own selection waits for
    // the engine. A restored state then saves again as it was.
    double SavedValue(const CPluginControl& control) const override;
    // The shape and groove controls' entries, appended after everything else in the state, and
    // restored from it: a control the state does not hold goes to its default.
    void AddShapeEntries(CChunkWriter& writer) const;
    void RestoreShapeEntries(const std::vector<CChunkEntry>& entries);

    std::shared_ptr<PluginProcess> engine;

private:
    std::unique_ptr<ITemplateCustomUI> customUIOwner;
    // Read by control changes on the host's threads.
    std::atomic<ITemplateCustomUI*> customUI{nullptr};
    IControlEditSink* editSink = nullptr;
    ModuleHandle moduleHandle;
    uint32_t hostTicks = 0;
    // Parameter slot per control index; a parameter slot without a parameter
    // gets no control, so indices and slots need not stay equal.
    std::vector<int32_t> controlSlots;
    int32_t patternIndex = 0;
    int32_t firstShapeIndex = 0;
};

class CTemplateNoUIProcessRTAS : public CTemplateNoUIProcess {
public:
    static constexpr int32_t kMeterChannels = 48;
    // The "Room" outputs: a stereo pair after the type's own outputs.
    static constexpr int32_t kRoomChannels = 2;

    explicit CTemplateNoUIProcessRTAS(const EngineFactory& makeEngine = defaultEngineFactory());
    ~CTemplateNoUIProcessRTAS() override;

    // MIDI client, MIDI node and transport accessor, then the library's own
    // initialisation (which creates the controls). A host that refuses the
    // MIDI client gets an instance without MIDI input and transport: the engine
    // then keeps its own sample rate and time.
    void Initialize() override;
    // `outputs` holds GetNumRenderOutputs() channels.
    void RenderAudio(float** inputs, float** outputs, int32_t frames) override;
    // Whether the host takes the "Room" outputs from the next block on. Any thread.
    void SetRoomOutputs(bool taken) { roomOutputs.store(taken, std::memory_order_relaxed); }
    bool HasRoomOutputs() const { return roomOutputs.load(std::memory_order_relaxed); }
    // The type's outputs, and the "Room" pair when the host takes it.
    int32_t GetNumRenderOutputs() const;
    // Per output channel: the peak since the last query or the decaying held
    // peak, whichever is larger, as a fraction of 2^31; -1 and the clip flag
    // above full scale.
    int32_t GetMeters(int32_t* values, bool* clips) override;
    // "elck" holds the selected pattern after the controls' entries (PatternState.h).
    int32_t GetChunk(OSType code, std::vector<uint8_t>& chunk) override;

    // Null when the host refused the MIDI client.
    CEffectMIDIRTASBufferedNode* GetMIDINode() const { return midiNode.get(); }
    const CTransportAccessor* GetTransportAccessor() const { return transport.get(); }

protected:
    // The controls, then the pattern, from the same entries.
    void RestoreState(const std::vector<CChunkEntry>& entries) override;

private:
    // The node's records of the block as events in hostEvents; returns their count.
    int32_t TakeHostMIDI();
    // The host's answers in hostTime; false without a transport accessor.
    bool UpdateTransport();
    void UpdatePeaks(float* const* outputs, int32_t frames, int32_t channels);

    std::unique_ptr<CEffectMIDIRTASBufferedNode> midiNode;
    std::unique_ptr<CTransportAccessor> transport;
    std::atomic<bool> roomOutputs{false};
    // One event per record the MIDI node can hold, allocated with the node.
    std::vector<MidiEvent> hostEvents;
    // What the host told last: a field the host does not answer keeps its earlier value.
    HostTime hostTime;
    // Written by render, read and cleared by the meter query, which may run on
    // another thread: a peak that arrives while a query clears it may be lost
    // for one query.
    std::atomic<float> blockPeaks[kMeterChannels]{};
    float heldPeaks[kMeterChannels] = {};
};

} // namespace zo::host
