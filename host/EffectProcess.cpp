/*
 * Implements the control types, the process's control table, its chunk registry and the "elck"
 * state chunk. Controls sit in a vector numbered from 1, and the per-index operations go through
 * withControl, which turns an index without a control into kErrGeneric. Saving writes one entry
 * per control not excluded, a double for continuous and a long for discrete controls, keyed by the
 * control's identifier. Restoring parses the chunk once, passes the entries to RestoreState and,
 * by default, walks the controls in index order, looks each up by key and kind and applies the
 * value as a host change. The master bypass copies its value into an atomic flag when it is
 * declared and whenever the host sets it.
 */
#include "host/EffectProcess.h"

#include "host/ChunkData.h"
#include "host/PluginRegistration.h"
#include "support/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zo::host {

namespace {

// The on/off control spans the full int32 range, so off is the lowest host value and on the
// highest.
constexpr int32_t kHostValueMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kHostValueMax = std::numeric_limits<int32_t>::max();

} // namespace

// --- Controls

CPluginControl::CPluginControl(OSType id, std::string names, int32_t min, int32_t max,
                               int32_t initial)
    : id(id), names(std::move(names)), min(min), max(max), defaultValue(initial), value(initial) {}

std::string CPluginControl::GetLongName() const {
    // Without a line break, find gives npos and substr returns the whole string; "Gain\nG" gives
    // "Gain".
    return names.substr(0, names.find('\n'));
}

// The base control maps no saved value, so RestoreControls skips a control unless its class
// overrides the matching kind.
bool CPluginControl::HostValueOfDiscrete(int32_t, int32_t*) const {
    return false;
}

bool CPluginControl::HostValueOfContinuous(double, int32_t*) const {
    return false;
}

CPluginControl_OnOff::CPluginControl_OnOff(OSType id, std::string names, bool initiallyOn)
    : CPluginControl(id, std::move(names), kHostValueMin, kHostValueMax,
                     initiallyOn ? kHostValueMax : kHostValueMin) {}

int32_t CPluginControl_OnOff::Constrain(int32_t hostValue) const {
    // Anything above 0 is on, 0 and negatives are off: 1 gives INT32_MAX, 0 gives INT32_MIN.
    return hostValue > 0 ? GetMax() : GetMin();
}

bool CPluginControl_OnOff::HostValueOfDiscrete(int32_t discrete, int32_t* hostValue) const {
    *hostValue = discrete != 0 ? GetMax() : GetMin();
    return true;
}

CPluginControl_Linear::CPluginControl_Linear(OSType id, std::string names, int32_t min, int32_t max,
                                             double step, int32_t initial)
    : CPluginControl(id, std::move(names), min, max, std::clamp(initial, min, max)), step(step) {}

int32_t CPluginControl_Linear::Constrain(int32_t hostValue) const {
    return std::clamp(hostValue, GetMin(), GetMax());
}

bool CPluginControl_Linear::HostValueOfContinuous(double continuous, int32_t* hostValue) const {
    // NaN must be caught first: clamp passes it through, and converting NaN to int32_t is
    // undefined.
    if (std::isnan(continuous)) return false;
    // Rounds half up, then clamps before the cast so the conversion stays in range; 2.5 gives 3,
    // -2.5 gives -2, and 1e12 on a 0 to 100 control gives 100.
    const double v = std::clamp(std::floor(continuous + 0.5), static_cast<double>(GetMin()),
                                static_cast<double>(GetMax()));
    *hostValue = static_cast<int32_t>(v);
    return true;
}

// --- CEffectProcess

CEffectProcess::CEffectProcess() {
    // Every process starts with the controls chunk registered, so it comes first in GetChunkCodes.
    RegisterChunk(kControlsChunk, "Complete Controls State");
}

void CEffectProcess::Initialize() {
    // The flag is set before EffectInit runs, so a nested call from the binding does nothing.
    if (initialized) return;
    initialized = true;
    EffectInit();
}

int32_t CEffectProcess::AddControl(std::unique_ptr<CPluginControl> control) {
    if (!control) return kErrGeneric;
    controls.push_back(std::move(control));
    return kNoErr;
}

CPluginControl* CEffectProcess::GetControl(int32_t index) const {
    // Index 0 and anything past the count give null; 0 is also what masterBypassIndex holds when
    // no bypass is declared.
    if (index < 1 || index > GetNumControls()) return nullptr;
    return controls[static_cast<std::size_t>(index - 1)].get();
}

void CEffectProcess::SetMasterBypassControlIndex(int32_t index) {
    masterBypassIndex = index;
    // An index without a control is still stored but excludes nothing and leaves the bypass flag
    // as it was.
    if (const CPluginControl* c = GetControl(index)) {
        ExcludeFromChunks(c->GetID());
        // The flag takes the control's current value at once, so it is right before any host
        // change arrives.
        bypassed.store(c->GetValue() > 0, std::memory_order_relaxed);
    }
}

bool CEffectProcess::IsExcludedFromChunks(OSType controlID) const {
    return std::find(excludedIDs.begin(), excludedIDs.end(), controlID) != excludedIDs.end();
}

int32_t CEffectProcess::SetControlValueFromHost(int32_t index, int32_t value) {
    return withControl(index, [&](CPluginControl& c) {
        c.SetValue(value);
        // Reads back the constrained value, so the bypass flag and ControlChanged see what was
        // stored: an on/off control set to 5 reports INT32_MAX.
        const int32_t stored = c.GetValue();
        if (index == masterBypassIndex) bypassed.store(stored > 0, std::memory_order_relaxed);
        ControlUpdate(index);
        // ControlUpdate runs before ControlChanged for every host change, including those from a
        // restored chunk.
        ControlChanged(index, stored);
    });
}

int32_t CEffectProcess::GetControlValue(int32_t index, int32_t* value) const {
    // A null out pointer answers kErrGeneric before the index is checked.
    if (!value) return kErrGeneric;
    return withControl(index, [&](const CPluginControl& c) { *value = c.GetValue(); });
}

int32_t CEffectProcess::GetControlDefaultValue(int32_t index, int32_t* value) const {
    if (!value) return kErrGeneric;
    return withControl(index, [&](const CPluginControl& c) { *value = c.GetDefaultValue(); });
}

int32_t CEffectProcess::TouchControl(int32_t index) {
    return withControl(index, [](CPluginControl& c) { c.SetTouched(true); });
}

int32_t CEffectProcess::ReleaseControl(int32_t index) {
    return withControl(index, [](CPluginControl& c) { c.SetTouched(false); });
}

int32_t CEffectProcess::SetControlHighlight(int32_t index, bool highlighted, int32_t colour) {
    return withControl(index, [&](CPluginControl& c) { c.SetHighlight(highlighted, colour); });
}

int16_t CEffectProcess::GetNumInputs() const {
    return effectType ? effectType->GetNumInputs() : 0;
}

int16_t CEffectProcess::GetNumOutputs() const {
    return effectType ? effectType->GetNumOutputs() : 0;
}

void CEffectProcess::RunHostIdle() {
    if (hostIdle) hostIdle();
}

void CEffectProcess::RegisterChunk(OSType code, const std::string& name) {
    // Registering a code twice keeps the first name and position.
    if (!IsChunkRegistered(code)) chunks.push_back({code, name, kChunkRegistration});
}

void CEffectProcess::UnregisterChunk(OSType code) {
    // Removes every entry with the code; a code not registered changes nothing.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [code](const ChunkInfo& c) { return c.code == code; }),
                 chunks.end());
}

bool CEffectProcess::IsChunkRegistered(OSType code) const {
    return std::any_of(chunks.begin(), chunks.end(),
                       [code](const ChunkInfo& c) { return c.code == code; });
}

std::vector<OSType> CEffectProcess::GetChunkCodes() const {
    std::vector<OSType> codes;
    for (const auto& c : chunks)
        codes.push_back(c.code);
    return codes;
}

std::string CEffectProcess::GetChunkName(OSType code) const {
    for (const auto& c : chunks)
        if (c.code == code) return c.name;
    return std::string();
}

int32_t CEffectProcess::GetChunkSize(OSType code, int32_t* size) {
    std::vector<uint8_t> chunk;
    const int32_t status = GetChunk(code, chunk);
    // Builds the whole chunk just to measure it; on failure size stays untouched, and a null size
    // still gets the status back.
    if (status == kNoErr && size) *size = static_cast<int32_t>(chunk.size());
    return status;
}

int32_t CEffectProcess::GetChunk(OSType code, std::vector<uint8_t>& chunk) {
    // Only the controls chunk is known here; CEffectProcessMIDI answers "midi" before delegating.
    if (code != kControlsChunk) return kErrGeneric;
    chunk = MakeChunk(ControlsChunkData());
    return kNoErr;
}

int32_t CEffectProcess::SetChunk(OSType code, const uint8_t* chunk, std::size_t size) {
    if (code != kControlsChunk) return kErrGeneric;
    const uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    if (!ChunkDataToRestore(chunk, size, &data, &dataSize)) return kErrGeneric;
    // A chunk whose data lacks the marker or holds no entries still answers kNoErr and changes no
    // control.
    RestoreState(ParseChunkEntries(data, dataSize));
    return kNoErr;
}

bool CEffectProcess::ChunkDataToRestore(const uint8_t* chunk, std::size_t size,
                                        const uint8_t** data, std::size_t* dataSize) {
    // The size check comes before ChunkDataOf reads anything, so an oversized chunk is never
    // parsed.
    if (size > kMaxChunkSize) {
        if (logAccepts(kLogLevelError))
            logWrite("error - CEffectProcess::SetChunk: a state chunk of " + std::to_string(size) +
                     " bytes is larger than " + std::to_string(kMaxChunkSize) +
                     " bytes; refused, the instance keeps its state");
        return false;
    }
    return ChunkDataOf(chunk, size, data, dataSize);
}

std::vector<uint8_t> CEffectProcess::ControlsChunkData() const {
    CChunkWriter writer;
    for (const auto& c : controls) {
        // Excluded identifiers, the master bypass among them, write no entry.
        if (IsExcludedFromChunks(c->GetID())) continue;
        // Controls sharing an identifier write entries under the same key, which CChunkReader
        // hands back by position on restore.
        const std::string key = ChunkKey(c->GetID());
        if (c->IsContinuous())
            writer.AddDouble(key, SavedValue(*c));
        else
            writer.AddLong(key, c->GetDiscreteValue());
    }
    return writer.Data();
}

void CEffectProcess::RestoreControls(const std::vector<CChunkEntry>& entries) {
    // One reader serves the whole walk: each Find starts after the last match, so controls taken
    // in index order meet entries in the order ControlsChunkData wrote them.
    CChunkReader reader(entries);
    for (int32_t index = 1; index <= GetNumControls(); ++index) {
        const CPluginControl* c = GetControl(index);
        // The bypass index is skipped directly, so a restore never turns bypass on or off.
        if (index == masterBypassIndex || IsExcludedFromChunks(c->GetID())) continue;
        const std::string key = ChunkKey(c->GetID());
        double saved = 0.0;
        int32_t hostValue = 0;
        if (c->IsContinuous()) {
            // A missing entry or one the control rejects (NaN, or any saved value on a base
            // control) leaves that control's value as it was.
            if (!reader.Find(key, ChunkEntryType::kDouble, &saved) ||
                !c->HostValueOfContinuous(saved, &hostValue))
                continue;
        } else {
            if (!reader.Find(key, ChunkEntryType::kLong, &saved) ||
                !c->HostValueOfDiscrete(static_cast<int32_t>(saved), &hostValue))
                continue;
        }
        // Goes through the host-change path so constraining, the bypass flag and both binding
        // hooks run as they do for automation.
        SetControlValueFromHost(index, hostValue);
    }
}

} // namespace zo::host
