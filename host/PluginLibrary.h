#pragma once

// The plug-in library: the machinery between a host and the instrument's own
// host binding. A loaded library has one effect group (who made the plug-in,
// what it is called) holding its effect types; a type carries the identity the
// host files the plug-in under and creates one process per inserted instance.
// A process keeps the host controls, the bypass state, the sample rate and the
// state chunks; its audio side (CEffectProcessRTAS) renders blocks and answers
// meter queries; its MIDI side (CEffectProcessMIDI) registers the process as a
// MIDI client, owns the host's view of its transport and lets buffered input
// nodes collect the host's MIDI for the coming block.
//
// The binding derives from these classes and overrides the hooks marked
// "binding": effect initialisation, control update and control changed, render,
// the meter query, idle and the control display request.
//
// The library is also the host's side of the conversation where the host has
// to be played by someone (the format adapters, the tests): setting the sample
// rate and the transport, posting MIDI into a node and ending the block.
//
// Threads: everything runs on the host's main thread except render with the
// MIDI node's buffer and the transport queries (audio thread), and control
// changes, which arrive on whatever thread the host uses for them. Values that
// cross those threads (control values, bypass, sample rate) are atomics.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zo::host {

using OSType = uint32_t;

constexpr OSType FourCC(const char (&code)[5]) {
    return static_cast<OSType>(static_cast<uint8_t>(code[0])) << 24 |
           static_cast<OSType>(static_cast<uint8_t>(code[1])) << 16 |
           static_cast<OSType>(static_cast<uint8_t>(code[2])) << 8 |
           static_cast<OSType>(static_cast<uint8_t>(code[3]));
}

// Status codes: 0 for success, negative for failures.
inline constexpr int32_t kNoErr = 0;
inline constexpr int16_t kErrOutOfMemory = -7003;
// The library's own error: unknown stem-format codes, unknown control indices
// and chunk codes, and failures that carry no code of their own.
inline constexpr int16_t kErrGeneric = -7401;
// A "midi" chunk that cannot be restored.
inline constexpr int16_t kErrMIDIChunk = -7082;
// A transport query the host's interface is too old to answer.
inline constexpr int16_t kErrInterfaceTooOld = -9145;
// The value every chunk is registered with.
inline constexpr int32_t kChunkRegistration = -152;

inline constexpr OSType kControlsChunk = FourCC("elck");
inline constexpr OSType kMIDIChunk = FourCC("midi");

// The library's error object; its code reaches the host as a status.
class CPluginError : public std::runtime_error {
public:
    explicit CPluginError(int16_t code);
    int16_t Code() const { return code; }

private:
    int16_t code;
};

// The channel count of a stem-format code. Throws CPluginError(kErrGeneric)
// for a code the library does not know.
int32_t StemFormatChannels(int32_t code);

// Capability selector that a stem-format definition adds to its type, and the
// one every type has from its creation.
inline constexpr int32_t kStemFormatSelector = 29;
inline constexpr int32_t kCreationSelector = 7;

// ---------------------------------------------------------------------------
// Effect types and the group

class CEffectProcess;
using ProcessCreator = std::function<CEffectProcess*()>;

class CEffectType {
public:
    // Adds the creation selector.
    CEffectType(OSType typeCode, OSType productCode, int32_t category);
    virtual ~CEffectType() = default;
    CEffectType(const CEffectType&) = delete;
    CEffectType& operator=(const CEffectType&) = delete;

    virtual bool IsEffectType() const { return false; }

    // Line-separated names, longest first.
    void DefineTypeNames(const std::string& names) { typeNames = names; }
    void SetAttribute(int32_t value) { attribute = value; }
    void AddCapabilitySelector(int32_t selector) { selectors.push_back(selector); }
    // Throws CPluginError for an unknown code; adds the stem-format selector.
    void DefineStemFormats(int32_t inputCode, int32_t outputCode);
    // The creator returns a new process, or null when memory runs out.
    void SetProcessCreator(ProcessCreator creator) { processCreator = std::move(creator); }

    // A new process bound to this type; null when the creator gives none.
    // Whatever else the creator throws passes on.
    std::unique_ptr<CEffectProcess> CreateProcess();

    OSType GetTypeCode() const { return typeCode; }
    OSType GetProductCode() const { return productCode; }
    int32_t GetCategory() const { return category; }
    const std::string& GetTypeNames() const { return typeNames; }
    int32_t GetAttribute() const { return attribute; }
    const std::vector<int32_t>& GetCapabilitySelectors() const { return selectors; }
    int32_t GetInputStemFormat() const { return inputStemFormat; }
    int32_t GetOutputStemFormat() const { return outputStemFormat; }
    int16_t GetNumInputs() const { return inputChannels; }
    int16_t GetNumOutputs() const { return outputChannels; }

private:
    const OSType typeCode;
    const OSType productCode;
    const int32_t category;
    std::string typeNames;
    int32_t attribute = 1;
    std::vector<int32_t> selectors;
    int32_t inputStemFormat = -1;
    int32_t outputStemFormat = -1;
    int16_t inputChannels = 0;
    int16_t outputChannels = 0;
    ProcessCreator processCreator;
};

class CEffectTypeRTAS : public CEffectType {
public:
    using CEffectType::CEffectType;
    bool IsEffectType() const override { return true; }
};

class CEffectGroup {
public:
    CEffectGroup() = default;
    virtual ~CEffectGroup() = default;
    CEffectGroup(const CEffectGroup&) = delete;
    CEffectGroup& operator=(const CEffectGroup&) = delete;

    // Creates the effect types. Library errors pass on as CPluginError.
    virtual void Initialize();

    // Names are line-separated, longest first.
    void DefineManufacturer(const std::string& names, OSType code);
    void DefineProduct(const std::string& names, int32_t number);
    void AddEffectType(std::unique_ptr<CEffectType> type);

    const std::string& GetManufacturerNames() const { return manufacturerNames; }
    OSType GetManufacturerCode() const { return manufacturerCode; }
    const std::string& GetProductNames() const { return productNames; }
    int32_t GetProductNumber() const { return productNumber; }
    int32_t GetEffectTypeCount() const { return static_cast<int32_t>(types.size()); }
    // Null for an index the group does not have.
    CEffectType* GetEffectType(int32_t index) const;

    // "Plug-Ins/<manufacturer>/<product>/<number>", at most 255 characters.
    // Each name is the first of its line-separated names that has at most
    // 127 characters (empty when none has).
    std::string GetIdentificationPath() const;

protected:
    // Binding: called once by Initialize.
    virtual void CreateEffectTypes() = 0;

private:
    std::string manufacturerNames;
    OSType manufacturerCode = 0;
    std::string productNames;
    int32_t productNumber = 0;
    std::vector<std::unique_ptr<CEffectType>> types;
};

// ---------------------------------------------------------------------------
// Host controls
//
// A control's host value is a 32-bit signed number; the controls the host sees
// are either continuous (their value is their host value) or discrete (a small
// integer encoded in the host value).

class CPluginControl {
public:
    CPluginControl(OSType id, std::string names, int32_t min, int32_t max, int32_t initial);
    virtual ~CPluginControl() = default;
    CPluginControl(const CPluginControl&) = delete;
    CPluginControl& operator=(const CPluginControl&) = delete;

    OSType GetID() const { return id; }
    // Line-separated, longest first.
    const std::string& GetNames() const { return names; }
    std::string GetLongName() const;

    virtual bool IsContinuous() const = 0;
    int32_t GetMin() const { return min; }
    int32_t GetMax() const { return max; }
    int32_t GetValue() const { return value.load(std::memory_order_relaxed); }
    int32_t GetDefaultValue() const { return defaultValue; }
    // The value is constrained to what the control can hold.
    void SetValue(int32_t hostValue) {
        value.store(Constrain(hostValue), std::memory_order_relaxed);
    }

    // Continuous: the host value; discrete: the discrete value.
    virtual double GetValueAsDouble() const = 0;
    // What a saved discrete value ("l_") or continuous value ("d_") means as a
    // host value; false when it means nothing for this control.
    virtual bool HostValueOfDiscrete(int32_t discrete, int32_t* hostValue) const;
    virtual bool HostValueOfContinuous(double continuous, int32_t* hostValue) const;
    virtual int32_t GetDiscreteValue() const { return 0; }

    bool IsTouched() const { return touched; }
    void SetTouched(bool on) { touched = on; }
    bool IsHighlighted() const { return highlighted; }
    int32_t GetHighlightColour() const { return highlightColour; }
    void SetHighlight(bool on, int32_t colour) {
        highlighted = on;
        highlightColour = colour;
    }

protected:
    virtual int32_t Constrain(int32_t hostValue) const = 0;

private:
    const OSType id;
    const std::string names;
    const int32_t min;
    const int32_t max;
    const int32_t defaultValue;
    std::atomic<int32_t> value;
    bool touched = false;
    bool highlighted = false;
    int32_t highlightColour = 0;
};

// Discrete: off is the lowest host value, on the highest; any host value
// above 0 sets it on.
class CPluginControl_OnOff : public CPluginControl {
public:
    CPluginControl_OnOff(OSType id, std::string names, bool initiallyOn);

    bool IsContinuous() const override { return false; }
    bool IsOn() const { return GetValue() > 0; }
    double GetValueAsDouble() const override { return IsOn() ? 1.0 : 0.0; }
    int32_t GetDiscreteValue() const override { return IsOn() ? 1 : 0; }
    bool HostValueOfDiscrete(int32_t discrete, int32_t* hostValue) const override;

protected:
    int32_t Constrain(int32_t hostValue) const override;
};

// Continuous over [min, max]. The step is what a host offers for fine
// adjustment; values in between are still held as given.
class CPluginControl_Linear : public CPluginControl {
public:
    CPluginControl_Linear(OSType id, std::string names, int32_t min, int32_t max, double step,
                          int32_t initial);

    bool IsContinuous() const override { return true; }
    double GetStep() const { return step; }
    double GetValueAsDouble() const override { return GetValue(); }
    // Rounded to the nearest integer and clamped to the range; NaN means nothing.
    bool HostValueOfContinuous(double continuous, int32_t* hostValue) const override;

protected:
    int32_t Constrain(int32_t hostValue) const override;

private:
    const double step;
};

// ---------------------------------------------------------------------------
// Processes

class CEffectProcess {
public:
    CEffectProcess();
    virtual ~CEffectProcess() = default;
    CEffectProcess(const CEffectProcess&) = delete;
    CEffectProcess& operator=(const CEffectProcess&) = delete;

    // Set by the type that creates the process, before Initialize.
    void SetEffectType(CEffectType* type) { effectType = type; }
    CEffectType* GetEffectType() const { return effectType; }

    // Host, once after creation: runs effect initialisation. Later calls do nothing.
    virtual void Initialize();
    bool IsInitialized() const { return initialized; }

    // Controls are numbered from 1 in the order they are added.
    int32_t AddControl(std::unique_ptr<CPluginControl> control);
    CPluginControl* GetControl(int32_t index) const;
    int32_t GetNumControls() const { return static_cast<int32_t>(controls.size()); }
    // Declaring the master bypass also keeps its identifier out of the
    // controls chunk.
    void SetMasterBypassControlIndex(int32_t index);
    int32_t GetMasterBypassControlIndex() const { return masterBypassIndex; }
    void ExcludeFromChunks(OSType controlID) { excludedIDs.push_back(controlID); }
    bool IsExcludedFromChunks(OSType controlID) const;

    // Stores the value in the control (constrained), keeps the bypass state
    // when it is the master bypass, then runs control update and control
    // changed with the stored value.
    int32_t SetControlValue(int32_t index, int32_t value);
    int32_t GetControlValue(int32_t index, int32_t* value) const;
    int32_t GetControlDefaultValue(int32_t index, int32_t* value) const;
    // The user starts and ends changing a control.
    int32_t TouchControl(int32_t index);
    int32_t ReleaseControl(int32_t index);
    // Binding: a host control surface marks a control.
    virtual int32_t SetControlHighlight(int32_t index, bool highlighted, int32_t colour);
    bool IsBypassed() const { return bypassed.load(std::memory_order_relaxed); }

    // Host: the current sample rate in whole Hz (44100 until the host tells).
    void SetSampleRate(int32_t hz) { sampleRate.store(hz, std::memory_order_relaxed); }
    int32_t GetSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }
    // From the type's stem formats; 0 without a type.
    int16_t GetNumInputs() const;
    int16_t GetNumOutputs() const;

    // Binding: the host's periodic idle. The library itself has no idle work.
    virtual void Idle() {}
    // Host: what runs when the plug-in lets the host do its pending idle work.
    void SetHostIdleHandler(std::function<void()> handler) { hostIdle = std::move(handler); }
    void RunHostIdle();

    // Chunks: header and data (see ChunkData.h). Unknown codes answer kErrGeneric.
    std::vector<OSType> GetChunkCodes() const;
    std::string GetChunkName(OSType code) const;
    int32_t GetChunkSize(OSType code, int32_t* size);
    virtual int32_t GetChunk(OSType code, std::vector<uint8_t>& chunk);
    virtual int32_t SetChunk(OSType code, const uint8_t* chunk, std::size_t size);

protected:
    // Binding: creates the controls.
    virtual void EffectInit() {}
    // Binding: the control at index has a new value.
    virtual void ControlUpdate(int32_t /*index*/) {}
    // Binding: the control at index was set to value.
    virtual void ControlChanged(int32_t /*index*/, int32_t /*value*/) {}

    void RegisterChunk(OSType code, const std::string& name);
    void UnregisterChunk(OSType code);
    bool IsChunkRegistered(OSType code) const;

private:
    struct ChunkInfo {
        OSType code;
        std::string name;
        int32_t registration;
    };

    std::vector<uint8_t> ControlsChunkData() const;
    void RestoreControls(const uint8_t* data, std::size_t size);

    CEffectType* effectType = nullptr;
    bool initialized = false;
    std::vector<std::unique_ptr<CPluginControl>> controls;
    int32_t masterBypassIndex = 0;
    std::vector<OSType> excludedIDs;
    std::atomic<bool> bypassed{false};
    std::atomic<int32_t> sampleRate{44100};
    std::function<void()> hostIdle;
    std::vector<ChunkInfo> chunks;
};

// The audio side of a process.
class CEffectProcessRTAS : public virtual CEffectProcess {
public:
    // Binding, audio thread: one block; one pointer per channel, as many as
    // the type's stem formats give.
    virtual void RenderAudio(float** inputs, float** outputs, int32_t frames) = 0;
    // Binding: fills one meter value and one clip flag per output channel and
    // returns how many it filled. The library has no meters of its own.
    virtual int32_t GetMeters(int32_t* /*values*/, bool* /*clips*/) { return 0; }

    // The process's clip indicator stays set until the host clears it.
    bool IsClipLatched() const { return clipLatched.load(std::memory_order_relaxed); }
    void ClearClipLatch() { clipLatched.store(false, std::memory_order_relaxed); }

protected:
    void LatchClip() { clipLatched.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> clipLatched{false};
};

// What the host's MIDI and transport interface tells about its transport,
// written by the host before each block. Queries need interface version 2 for
// tempo and running state, 7 for the sample and musical positions; the
// musical position (quarter notes from the song's start) also needs a host
// that tells it. A host that has said nothing yet is a current one standing
// still at 120 beats per minute, without a musical position.
struct CHostTransportState {
    int32_t interfaceVersion = 7;
    double tempo = 120.0;
    bool running = false;
    int32_t samplePosition = 0;
    bool hasPpqPosition = false;
    double ppqPosition = 0.0;
};

// Reads the host's transport. Each query answers kErrInterfaceTooOld and
// leaves its result untouched when the host's interface is too old.
class CTransportAccessor {
public:
    static constexpr int32_t kTempoVersion = 2;
    static constexpr int32_t kRunningVersion = 2;
    static constexpr int32_t kPositionVersion = 7;

    explicit CTransportAccessor(const CHostTransportState* host) : host(host) {}

    int32_t GetCurrentTempo(double* bpm) const;
    int32_t IsTransportRunning(bool* running) const;
    int32_t GetCurrentSamplePosition(int32_t* position) const;
    // kErrInterfaceTooOld also when the host tells no musical position.
    int32_t GetCurrentPpqPosition(double* quarters) const;

private:
    const CHostTransportState* host;
};

class CEffectMIDIRTASBufferedNode;

// The MIDI side of a process: client registration with the host, the host's
// transport, the input nodes and the "midi" chunk.
class CEffectProcessMIDI : public virtual CEffectProcess {
public:
    CEffectProcessMIDI() = default;
    ~CEffectProcessMIDI() override;

    // Registers with the host and its "midi" chunk. Answers kErrGeneric when
    // the host refuses.
    int32_t RegisterMIDIClient();
    void UnregisterMIDIClient();
    bool IsMIDIClient() const { return midiClient; }
    // Unique per registration within the host process; 0 when not registered.
    int32_t GetMIDIInstanceID() const { return instanceID; }

    // Host side.
    void SetHostAcceptsMIDIClients(bool accepts) { hostAcceptsClients = accepts; }
    CHostTransportState& HostTransport() { return hostTransport; }
    const CHostTransportState& HostTransport() const { return hostTransport; }

    // "midi": one "l_" entry "Instance ID". Restoring reconnects the input
    // nodes to the source recorded under "Instance ID", "Node ID" or "OMS Node
    // ID" (the first found); kErrMIDIChunk without one of them or without
    // registration.
    int32_t GetChunk(OSType code, std::vector<uint8_t>& chunk) override;
    int32_t SetChunk(OSType code, const uint8_t* chunk, std::size_t size) override;

private:
    friend class CEffectMIDIRTASBufferedNode;

    bool hostAcceptsClients = true;
    bool midiClient = false;
    int32_t instanceID = 0;
    CHostTransportState hostTransport;
    std::vector<CEffectMIDIRTASBufferedNode*> nodes;
};

// A MIDI input whose events the host collects for the coming block. The buffer
// holds 14-byte records: the event's frame offset in the block in bytes 0-3
// (native byte order), the MIDI bytes in bytes 8-11, the rest zero. It is
// allocated once with a fixed capacity; events beyond it are dropped, so
// reading it on the audio thread never allocates.
class CEffectMIDIRTASBufferedNode {
public:
    static constexpr std::size_t kRecordSize = 14;
    static constexpr int32_t kDefaultCapacity = 4096;

    CEffectMIDIRTASBufferedNode(CEffectProcessMIDI* owner, std::string name,
                                int32_t capacity = kDefaultCapacity);
    ~CEffectMIDIRTASBufferedNode();
    CEffectMIDIRTASBufferedNode(const CEffectMIDIRTASBufferedNode&) = delete;
    CEffectMIDIRTASBufferedNode& operator=(const CEffectMIDIRTASBufferedNode&) = delete;

    // Connects the input to the host's MIDI for the channels in the mask (bit n: channel n + 1).
    int32_t Connect(uint16_t channelMask);
    bool IsConnected() const { return connected; }
    uint16_t GetChannelMask() const { return channelMask; }
    const std::string& GetName() const { return name; }
    int32_t GetCapacity() const { return capacity; }
    // The source the input was reconnected to by a restored "midi" chunk; 0 before.
    int32_t GetSource() const { return source; }
    void Reconnect(int32_t sourceID) { source = sourceID; }

    // Audio thread: this block's records, in arrival order.
    const uint8_t* GetBuffer() const { return buffer.data(); }
    int32_t GetEventCount() const { return count; }

    // Host side, audio thread. Takes up to 4 bytes; false when the input is
    // not connected, the event's channel is masked out or the buffer is full.
    bool PostEvent(int32_t offset, const uint8_t* bytes, int32_t byteCount);
    // After the block: the next one starts empty.
    void EndBlock() { count = 0; }
    // Events dropped because the buffer was full, since creation.
    int64_t GetDroppedCount() const { return dropped; }

private:
    friend class CEffectProcessMIDI;

    CEffectProcessMIDI* owner;
    const std::string name;
    const int32_t capacity;
    std::vector<uint8_t> buffer;
    int32_t count = 0;
    int64_t dropped = 0;
    bool connected = false;
    uint16_t channelMask = 0;
    int32_t source = 0;
};

// ---------------------------------------------------------------------------
// Library-wide services

// The base address of the binary that holds this code (what the editor loads
// its resources relative to).
using ModuleHandle = void*;
ModuleHandle LibraryModuleHandle();

// Resource files are numbered; 0 is the host's own. Making the library's file
// current returns the previous one; nested uses are counted and the library's
// file is closed when the count returns to 0. Nothing is read from it on this
// platform: the editor embeds its images.
using ResourceFile = int32_t;
ResourceFile UseLibraryResources();
void RestoreLibraryResources(ResourceFile previous);
ResourceFile CurrentResourceFile();
int32_t LibraryResourceUseCount();

// The host's tick counter: milliseconds of a monotonic clock (wraps after
// about 49 days).
uint32_t HostTicks();

} // namespace zo::host
