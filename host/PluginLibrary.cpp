/*
 * Implements registration, controls, state chunks, transport queries, MIDI input nodes and
 * library-wide services. An effect group collects the effect types its binding creates. Each type
 * records stem formats with their channel counts and builds processes bound back to itself. A
 * process owns its controls, indexed from 1, and keeps a bypass flag in step with one of them. It
 * saves control values into the controls chunk through CChunkWriter and restores them through
 * CChunkReader and SetControlValue. The MIDI process adds its own chunk while registered as a
 * client, and it and its buffered nodes unlink from each other whichever is destroyed first.
 */
#include "host/PluginLibrary.h"

#include "host/ChunkData.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace zo::host {

namespace {

// The full int32 range is the on/off control's range: off is the minimum and on is the maximum.
constexpr int32_t kHostValueMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kHostValueMax = std::numeric_limits<int32_t>::max();

// The first of the line-separated names that fits into its path component.
std::string PathName(const std::string& names) {
    // Names longer than 127 characters are skipped. With a 130-character name followed by
    // "\nShort", the result is "Short".
    constexpr std::size_t kLongest = 127;
    std::size_t start = 0;
    for (;;) {
        // With no further newline, the last name runs to the end of the string.
        const std::size_t end = names.find('\n', start);
        const std::string name =
            names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.size() <= kLongest) return name;
        // When every name is too long, the result is empty rather than a truncated name.
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

} // namespace

CPluginError::CPluginError(int16_t code)
    : std::runtime_error("plug-in library error " + std::to_string(code)), code(code) {}

// Several codes share a channel count, for example 3 and 4 both give 4. Any code outside 0 to 12,
// including 0 to 12's neighbours -1 and 13, throws CPluginError with kErrGeneric.
int32_t StemFormatChannels(int32_t code) {
    switch (code) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    case 3:
    case 4:
        return 4;
    case 5:
        return 5;
    case 6:
    case 7:
        return 6;
    case 8:
    case 9:
    case 11:
        return 7;
    case 10:
    case 12:
        return 8;
    default:
        throw CPluginError(kErrGeneric);
    }
}

// --- CEffectType

CEffectType::CEffectType(OSType typeCode, OSType productCode, int32_t category)
    : typeCode(typeCode), productCode(productCode), category(category) {
    // Every type starts with the creation selector, so its selector list is never empty.
    selectors.push_back(kCreationSelector);
}

void CEffectType::DefineStemFormats(int32_t inputCode, int32_t outputCode) {
    // Both codes are converted before any field changes, so an unknown code throws and leaves the
    // type's formats and channel counts as they were.
    const int32_t in = StemFormatChannels(inputCode);
    const int32_t out = StemFormatChannels(outputCode);
    inputStemFormat = inputCode;
    outputStemFormat = outputCode;
    // The narrowing cast loses nothing, since StemFormatChannels returns at most 8.
    inputChannels = static_cast<int16_t>(in);
    outputChannels = static_cast<int16_t>(out);
    // Each call appends the selector again, so defining stem formats twice lists it twice.
    AddCapabilitySelector(kStemFormatSelector);
}

std::unique_ptr<CEffectProcess> CEffectType::CreateProcess() {
    // Without a creator there is nothing to build, so the result is null rather than an exception.
    if (!processCreator) return nullptr;
    std::unique_ptr<CEffectProcess> process(processCreator());
    // Binding the type lets the process answer GetNumInputs and GetNumOutputs from this type's
    // channel counts.
    if (process) process->SetEffectType(this);
    return process;
}

// --- CEffectGroup

void CEffectGroup::Initialize() {
    // Only delegates to the binding; any exception it throws reaches the caller.
    CreateEffectTypes();
}

void CEffectGroup::DefineManufacturer(const std::string& names, OSType code) {
    manufacturerNames = names;
    manufacturerCode = code;
}

void CEffectGroup::DefineProduct(const std::string& names, int32_t number) {
    productNames = names;
    productNumber = number;
}

void CEffectGroup::AddEffectType(std::unique_ptr<CEffectType> type) {
    // The group takes ownership and does not check for duplicates. Indices follow insertion order,
    // starting at 0.
    types.push_back(std::move(type));
}

CEffectType* CEffectGroup::GetEffectType(int32_t index) const {
    // Effect types are indexed from 0, unlike controls, which start at 1.
    if (index < 0 || index >= GetEffectTypeCount()) return nullptr;
    return types[static_cast<std::size_t>(index)].get();
}

std::string CEffectGroup::GetIdentificationPath() const {
    constexpr std::size_t kPathLength = 255;
    // Names "Maker\nMk" and "Synth" with product number 3 give "Plug-Ins/Maker/Synth/3".
    std::string path = "Plug-Ins/" + PathName(manufacturerNames) + "/" + PathName(productNames) +
                       "/" + std::to_string(productNumber);
    // Truncation keeps the first 255 characters, which can cut into the product number.
    if (path.size() > kPathLength) path.resize(kPathLength);
    return path;
}

// --- Controls

CPluginControl::CPluginControl(OSType id, std::string names, int32_t min, int32_t max,
                               int32_t initial)
    : id(id), names(std::move(names)), min(min), max(max), defaultValue(initial), value(initial) {}

std::string CPluginControl::GetLongName() const {
    // With no newline, find returns npos and substr takes the whole string.
    return names.substr(0, names.find('\n'));
}

// The base control accepts no saved value of either kind, so RestoreControls skips it unless a
// subclass overrides these.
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
    // Only positive values mean on. For example, 5 gives the maximum, while 0 and -3 give the
    // minimum.
    return hostValue > 0 ? GetMax() : GetMin();
}

// Any nonzero saved value restores as on, and this never fails.
bool CPluginControl_OnOff::HostValueOfDiscrete(int32_t discrete, int32_t* hostValue) const {
    *hostValue = discrete != 0 ? GetMax() : GetMin();
    return true;
}

// The initial value is clamped into min..max; std::clamp requires min not to exceed max.
CPluginControl_Linear::CPluginControl_Linear(OSType id, std::string names, int32_t min, int32_t max,
                                             double step, int32_t initial)
    : CPluginControl(id, std::move(names), min, max, std::clamp(initial, min, max)), step(step) {}

int32_t CPluginControl_Linear::Constrain(int32_t hostValue) const {
    return std::clamp(hostValue, GetMin(), GetMax());
}

bool CPluginControl_Linear::HostValueOfContinuous(double continuous, int32_t* hostValue) const {
    // A NaN is refused, which leaves the control unchanged during RestoreControls.
    if (std::isnan(continuous)) return false;
    // Rounds half up and then clamps in double, which keeps the int cast in range. For example,
    // 2.5 gives 3, -2.5 gives -2, and 1e12 gives the maximum.
    const double v = std::clamp(std::floor(continuous + 0.5), static_cast<double>(GetMin()),
                                static_cast<double>(GetMax()));
    *hostValue = static_cast<int32_t>(v);
    return true;
}

// --- CEffectProcess

CEffectProcess::CEffectProcess() {
    // Every process offers the controls chunk from construction, before any control exists.
    RegisterChunk(kControlsChunk, "Complete Controls State");
}

void CEffectProcess::Initialize() {
    // Repeated calls run EffectInit only once.
    if (initialized) return;
    initialized = true;
    EffectInit();
}

int32_t CEffectProcess::AddControl(std::unique_ptr<CPluginControl> control) {
    // A null control is refused, so every index from 1 to GetNumControls yields a control.
    if (!control) return kErrGeneric;
    controls.push_back(std::move(control));
    return kNoErr;
}

CPluginControl* CEffectProcess::GetControl(int32_t index) const {
    // Index 0 and negatives give null, as do indices past the last control.
    if (index < 1 || index > GetNumControls()) return nullptr;
    return controls[static_cast<std::size_t>(index - 1)].get();
}

void CEffectProcess::SetMasterBypassControlIndex(int32_t index) {
    masterBypassIndex = index;
    // The index is stored even when no control has it yet. Chunk exclusion and the initial bypass
    // state apply only when the control already exists, so add the control first.
    if (const CPluginControl* c = GetControl(index)) {
        ExcludeFromChunks(c->GetID());
        bypassed.store(c->GetValue() > 0, std::memory_order_relaxed);
    }
}

bool CEffectProcess::IsExcludedFromChunks(OSType controlID) const {
    return std::find(excludedIDs.begin(), excludedIDs.end(), controlID) != excludedIDs.end();
}

int32_t CEffectProcess::SetControlValue(int32_t index, int32_t value) {
    CPluginControl* c = GetControl(index);
    if (!c) return kErrGeneric;
    c->SetValue(value);
    // The value is read back after SetValue, so bypass and ControlChanged see what the control
    // actually kept rather than the requested value.
    const int32_t stored = c->GetValue();
    if (index == masterBypassIndex) bypassed.store(stored > 0, std::memory_order_relaxed);
    // ControlUpdate runs before ControlChanged, and both run even when the value did not change.
    ControlUpdate(index);
    ControlChanged(index, stored);
    return kNoErr;
}

int32_t CEffectProcess::GetControlValue(int32_t index, int32_t* value) const {
    const CPluginControl* c = GetControl(index);
    // A null output pointer is refused with kErrGeneric, like a bad index.
    if (!c || !value) return kErrGeneric;
    *value = c->GetValue();
    return kNoErr;
}

int32_t CEffectProcess::GetControlDefaultValue(int32_t index, int32_t* value) const {
    const CPluginControl* c = GetControl(index);
    if (!c || !value) return kErrGeneric;
    *value = c->GetDefaultValue();
    return kNoErr;
}

int32_t CEffectProcess::TouchControl(int32_t index) {
    CPluginControl* c = GetControl(index);
    if (!c) return kErrGeneric;
    c->SetTouched(true);
    return kNoErr;
}

int32_t CEffectProcess::ReleaseControl(int32_t index) {
    CPluginControl* c = GetControl(index);
    if (!c) return kErrGeneric;
    c->SetTouched(false);
    return kNoErr;
}

int32_t CEffectProcess::SetControlHighlight(int32_t index, bool highlighted, int32_t colour) {
    CPluginControl* c = GetControl(index);
    if (!c) return kErrGeneric;
    c->SetHighlight(highlighted, colour);
    return kNoErr;
}

int16_t CEffectProcess::GetNumInputs() const {
    // Zero until CreateProcess binds a type.
    return effectType ? effectType->GetNumInputs() : 0;
}

int16_t CEffectProcess::GetNumOutputs() const {
    return effectType ? effectType->GetNumOutputs() : 0;
}

void CEffectProcess::RunHostIdle() {
    // The idle callback is optional; without it this does nothing.
    if (hostIdle) hostIdle();
}

void CEffectProcess::RegisterChunk(OSType code, const std::string& name) {
    // Registering a known code again keeps the first name.
    if (!IsChunkRegistered(code)) chunks.push_back({code, name, kChunkRegistration});
}

void CEffectProcess::UnregisterChunk(OSType code) {
    // Removes every entry with the code; an unknown code is ignored.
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
    // An unregistered code gives an empty name.
    return std::string();
}

int32_t CEffectProcess::GetChunkSize(OSType code, int32_t* size) {
    std::vector<uint8_t> chunk;
    // The size comes from building the whole chunk, so it matches what GetChunk returns at that
    // moment. On failure, size is left untouched.
    const int32_t status = GetChunk(code, chunk);
    if (status == kNoErr && size) *size = static_cast<int32_t>(chunk.size());
    return status;
}

int32_t CEffectProcess::GetChunk(OSType code, std::vector<uint8_t>& chunk) {
    // The base process knows only the controls chunk; subclasses handle their own codes before
    // falling back here.
    if (code != kControlsChunk) return kErrGeneric;
    chunk = MakeChunk(ControlsChunkData());
    return kNoErr;
}

int32_t CEffectProcess::SetChunk(OSType code, const uint8_t* chunk, std::size_t size) {
    if (code != kControlsChunk) return kErrGeneric;
    const uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    // A chunk whose payload cannot be extracted is refused before any control changes.
    if (!ChunkDataOf(chunk, size, &data, &dataSize)) return kErrGeneric;
    RestoreControls(data, dataSize);
    return kNoErr;
}

std::vector<uint8_t> CEffectProcess::ControlsChunkData() const {
    CChunkWriter writer;
    for (const auto& c : controls) {
        // Excluded controls, such as a master bypass set after its control was added, are not
        // saved.
        if (IsExcludedFromChunks(c->GetID())) continue;
        const std::string key = ChunkKey(c->GetID());
        // RestoreControls reads each entry back with the matching type: double for continuous
        // controls and long for the rest.
        if (c->IsContinuous())
            writer.AddDouble(key, c->GetValueAsDouble());
        else
            writer.AddLong(key, c->GetDiscreteValue());
    }
    return writer.Data();
}

void CEffectProcess::RestoreControls(const uint8_t* data, std::size_t size) {
    CChunkReader reader(data, size);
    // Each value is restored through SetControlValue, so updates, change notifications and bypass
    // tracking all run.
    for (int32_t index = 1; index <= GetNumControls(); ++index) {
        const CPluginControl* c = GetControl(index);
        // The bypass index is skipped even when it was never excluded, so loading state never
        // toggles bypass.
        if (index == masterBypassIndex || IsExcludedFromChunks(c->GetID())) continue;
        const std::string key = ChunkKey(c->GetID());
        // Long entries are read into a double and cast back. A missing entry or a refused value
        // leaves that control as it was.
        double saved = 0.0;
        int32_t hostValue = 0;
        if (c->IsContinuous()) {
            if (!reader.Find(key, ChunkEntryType::kDouble, &saved) ||
                !c->HostValueOfContinuous(saved, &hostValue))
                continue;
        } else {
            if (!reader.Find(key, ChunkEntryType::kLong, &saved) ||
                !c->HostValueOfDiscrete(static_cast<int32_t>(saved), &hostValue))
                continue;
        }
        SetControlValue(index, hostValue);
    }
}

// --- CTransportAccessor

int32_t CTransportAccessor::GetCurrentTempo(double* bpm) const {
    // Each query checks the host's interface version first and leaves its output untouched when
    // the host is too old.
    if (host->interfaceVersion < kTempoVersion) return kErrInterfaceTooOld;
    *bpm = host->tempo;
    return kNoErr;
}

int32_t CTransportAccessor::IsTransportRunning(bool* running) const {
    if (host->interfaceVersion < kRunningVersion) return kErrInterfaceTooOld;
    *running = host->running;
    return kNoErr;
}

int32_t CTransportAccessor::GetCurrentSamplePosition(int32_t* position) const {
    if (host->interfaceVersion < kPositionVersion) return kErrInterfaceTooOld;
    *position = host->samplePosition;
    return kNoErr;
}

int32_t CTransportAccessor::GetCurrentPpqPosition(double* quarters) const {
    // A quarter-note position also needs the host to report having one; both failures give
    // kErrInterfaceTooOld.
    if (host->interfaceVersion < kPositionVersion || !host->hasPpqPosition)
        return kErrInterfaceTooOld;
    *quarters = host->ppqPosition;
    return kNoErr;
}

// --- CEffectProcessMIDI

namespace {
// Shared by all MIDI processes. IDs start at 1, 0 means not registered, and fetch_add keeps IDs
// distinct across threads.
std::atomic<int32_t> nextMIDIInstanceID{1};
}

CEffectProcessMIDI::~CEffectProcessMIDI() {
    // Nodes that outlive the process must not reach back into it.
    for (auto* node : nodes)
        node->owner = nullptr;
}

int32_t CEffectProcessMIDI::RegisterMIDIClient() {
    // Registering again succeeds without change and keeps the existing ID.
    if (midiClient) return kNoErr;
    // Fails with nothing changed when the host accepts no clients.
    if (!hostAcceptsClients) return kErrGeneric;
    midiClient = true;
    instanceID = nextMIDIInstanceID.fetch_add(1);
    // The MIDI chunk is offered only while the process is registered.
    RegisterChunk(kMIDIChunk, "MIDI Connection Data");
    return kNoErr;
}

void CEffectProcessMIDI::UnregisterMIDIClient() {
    if (!midiClient) return;
    midiClient = false;
    // The ID is cleared, so a later registration gets a new one.
    instanceID = 0;
    UnregisterChunk(kMIDIChunk);
}

int32_t CEffectProcessMIDI::GetChunk(OSType code, std::vector<uint8_t>& chunk) {
    // Other codes go to the base, so the controls chunk keeps working.
    if (code != kMIDIChunk) return CEffectProcess::GetChunk(code, chunk);
    if (!midiClient) return kErrGeneric;
    CChunkWriter writer;
    writer.AddLong("Instance ID", instanceID);
    chunk = MakeChunk(writer.Data());
    return kNoErr;
}

int32_t CEffectProcessMIDI::SetChunk(OSType code, const uint8_t* chunk, std::size_t size) {
    if (code != kMIDIChunk) return CEffectProcess::SetChunk(code, chunk, size);
    // Restoring before registration fails with kErrMIDIChunk, whereas GetChunk gives kErrGeneric
    // in that case.
    if (!midiClient) return kErrMIDIChunk;
    const uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    if (!ChunkDataOf(chunk, size, &data, &dataSize)) return kErrMIDIChunk;
    // Keys are tried in this order with a new reader for each, and the first key found wins.
    for (const char* key : {"Instance ID", "Node ID", "OMS Node ID"}) {
        CChunkReader reader(data, dataSize);
        double source = 0.0;
        if (reader.Find(key, ChunkEntryType::kLong, &source)) {
            // Every node is reconnected to the same saved source.
            for (auto* node : nodes)
                node->Reconnect(static_cast<int32_t>(source));
            return kNoErr;
        }
    }
    // No known key was found, so the nodes stay as they were.
    return kErrMIDIChunk;
}

// --- CEffectMIDIRTASBufferedNode

CEffectMIDIRTASBufferedNode::CEffectMIDIRTASBufferedNode(CEffectProcessMIDI* owner,
                                                         std::string name, int32_t capacity)
    : owner(owner), name(std::move(name)), capacity(std::max(capacity, 0)),
      buffer(static_cast<std::size_t>(this->capacity) * kRecordSize, 0) {
    // Enrolling lets the owner's SetChunk reconnect this node and lets the owner null this node's
    // pointer when destroyed.
    if (owner) owner->nodes.push_back(this);
}

CEffectMIDIRTASBufferedNode::~CEffectMIDIRTASBufferedNode() {
    // An owner destroyed first has already nulled this pointer, so the node touches nothing.
    if (!owner) return;
    auto& nodes = owner->nodes;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), this), nodes.end());
}

int32_t CEffectMIDIRTASBufferedNode::Connect(uint16_t mask) {
    // Connecting requires an owner that is a registered MIDI client.
    if (!owner || !owner->IsMIDIClient()) return kErrGeneric;
    channelMask = mask;
    connected = true;
    return kNoErr;
}

bool CEffectMIDIRTASBufferedNode::PostEvent(int32_t offset, const uint8_t* bytes,
                                            int32_t byteCount) {
    // A disconnected node or an empty event is refused without counting as dropped.
    if (!connected || bytes == nullptr || byteCount <= 0) return false;
    const uint8_t status = bytes[0];
    // Channel messages (status 0x80 to 0xEF) pass only when their channel's mask bit is set;
    // status 0x93 is channel 3 and needs bit 3. System messages ignore the mask.
    if (status >= 0x80 && status < 0xF0 && (channelMask & (1u << (status & 0x0F))) == 0)
        return false;
    // A full buffer drops the event and counts it; stored records are never overwritten.
    if (count >= capacity) {
        ++dropped;
        return false;
    }
    uint8_t* record = buffer.data() + static_cast<std::size_t>(count) * kRecordSize;
    // Each record starts zeroed, with the offset at byte 0 and up to 4 event bytes at byte 8.
    // Longer events are truncated.
    std::memset(record, 0, kRecordSize);
    std::memcpy(record, &offset, sizeof offset);
    std::memcpy(record + 8, bytes, static_cast<std::size_t>(std::min(byteCount, 4)));
    ++count;
    return true;
}

// --- Library-wide services

ModuleHandle LibraryModuleHandle() {
    Dl_info info{};
    // dladdr on a function of this library finds the binary that holds it; failure gives null.
    if (dladdr(reinterpret_cast<void*>(&LibraryModuleHandle), &info) == 0) return nullptr;
    return info.dli_fbase;
}

namespace {

// The library's file number; 0 is the host's own file.
constexpr ResourceFile kLibraryResourceFile = 1;

std::mutex resourceLock;
ResourceFile currentResourceFile = 0;
int32_t resourceUses = 0;

} // namespace

ResourceFile UseLibraryResources() {
    std::lock_guard<std::mutex> guard(resourceLock);
    // Returns the previously current file for RestoreLibraryResources. Pair each use with one
    // restore.
    const ResourceFile previous = currentResourceFile;
    ++resourceUses;
    currentResourceFile = kLibraryResourceFile;
    return previous;
}

void RestoreLibraryResources(ResourceFile previous) {
    std::lock_guard<std::mutex> guard(resourceLock);
    // A restore with no outstanding use is ignored.
    if (resourceUses == 0) return;
    currentResourceFile = previous;
    --resourceUses;
    // Restores done out of order are caught here. For example, use() returns 0 and use() returns
    // 1; then restore(0) followed by restore(1) would leave 1 current at count 0, so it drops to
    // 0.
    if (resourceUses == 0 && currentResourceFile == kLibraryResourceFile)
        currentResourceFile = 0; // closed: it cannot stay current
}

ResourceFile CurrentResourceFile() {
    std::lock_guard<std::mutex> guard(resourceLock);
    return currentResourceFile;
}

int32_t LibraryResourceUseCount() {
    std::lock_guard<std::mutex> guard(resourceLock);
    return resourceUses;
}

uint32_t HostTicks() {
    // steady_clock never goes backwards. The uint32 cast keeps only the low bits, so the tick
    // count wraps.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace zo::host
