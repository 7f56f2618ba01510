#pragma once

// A process: one inserted instance as the plug-in library keeps it. It holds
// the host controls, the bypass state, the sample rate and the state chunks;
// CEffectProcessRTAS adds the audio side (render and the meter query), and
// CEffectProcessMIDI (EffectMIDI.h) the MIDI side on top of that. The three
// form one chain, which the process shell (ProcessShell.h) continues.
//
// The binding derives from these classes and overrides the hooks marked
// "binding": effect initialisation, control update and control changed,
// render, the meter query, idle and the control display request.
//
// Threads: everything runs on the host's main thread except render (audio
// thread) and control changes, which arrive on whatever thread the host uses
// for them. Values that cross those threads (control values, bypass, sample
// rate, the clip latch) are atomics.

#include "host/ChunkData.h"
#include "host/PluginTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zo::host {

class CEffectType;

// The value every chunk is registered with.
inline constexpr int32_t kChunkRegistration = -152;

inline constexpr OSType kControlsChunk = FourCC("elck");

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

    void SetTouched(bool on) { touched = on; }
    bool IsHighlighted() const { return highlighted; }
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

    // The host's change of a control (automation, a restored chunk): stores
    // the value in the control (constrained), keeps the bypass state when it
    // is the master bypass, then runs control update and control changed with
    // the stored value. The editor's change goes through the host instead
    // (ITemplateProcess::SetControlValue).
    int32_t SetControlValueFromHost(int32_t index, int32_t value);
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

    // Chunks: header and data (see ChunkData.h). Unknown codes answer kErrGeneric. A chunk
    // larger than kMaxChunkSize is refused unread (kErrGeneric, with a log line) and changes
    // nothing; any other is parsed once and restored from its entries.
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
    // Binding: restores "elck" from its entries; the library restores the controls.
    virtual void RestoreState(const std::vector<CChunkEntry>& entries) { RestoreControls(entries); }
    // Binding: the value a continuous control saves in "elck".
    virtual double SavedValue(const CPluginControl& control) const {
        return control.GetValueAsDouble();
    }
    void RestoreControls(const std::vector<CChunkEntry>& entries);
    // The data part of a chunk handed to SetChunk; false for a chunk too large to read (logged)
    // or one whose header does not hold (ChunkDataOf).
    static bool ChunkDataToRestore(const uint8_t* chunk, std::size_t size, const uint8_t** data,
                                   std::size_t* dataSize);

    // Runs fn with the control at index and answers kNoErr; kErrGeneric, without
    // running fn, for an index that has no control.
    template <class Fn>
    int32_t withControl(int32_t index, Fn&& fn) {
        CPluginControl* control = GetControl(index);
        if (!control) return kErrGeneric;
        fn(*control);
        return kNoErr;
    }
    template <class Fn>
    int32_t withControl(int32_t index, Fn&& fn) const {
        const CPluginControl* control = GetControl(index);
        if (!control) return kErrGeneric;
        fn(*control);
        return kNoErr;
    }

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
class CEffectProcessRTAS : public CEffectProcess {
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

} // namespace zo::host
