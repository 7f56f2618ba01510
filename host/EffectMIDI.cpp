/*
 * Implements the transport queries, MIDI client registration with its "midi" chunk, and the
 * buffered input nodes. Each transport query checks the interface version in the shared
 * CHostTransportState before copying one field out. A process and its nodes link both ways: a node
 * adds itself to its owner's list when built and removes itself when destroyed, while the process
 * clears the owner of every node still listed when it goes first. Restoring the "midi" chunk hands
 * the recorded source to every node through Reconnect, and PostEvent fills fixed-size records in a
 * preallocated buffer until EndBlock resets the count.
 */
#include "host/EffectMIDI.h"

#include "host/ChunkData.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zo::host {

// --- CTransportAccessor

int32_t CTransportAccessor::GetCurrentTempo(double* bpm) const {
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
    // The musical position needs both interface version 7 and a host that reports it; either lack
    // gives the same kErrInterfaceTooOld and leaves *quarters untouched.
    if (host->interfaceVersion < kPositionVersion || !host->hasPpqPosition)
        return kErrInterfaceTooOld;
    *quarters = host->ppqPosition;
    return kNoErr;
}

// --- CEffectProcessMIDI

namespace {
// Shared by every process in the library and started at 1, so the first IDs stay apart from 0,
// which GetMIDIInstanceID answers when unregistered; fetch_add keeps IDs distinct when instances
// register at once.
std::atomic<int32_t> nextMIDIInstanceID{1};
}

CEffectProcessMIDI::~CEffectProcessMIDI() {
    // Nodes that outlive the process must not reach back into it.
    for (auto* node : nodes)
        node->owner = nullptr;
}

int32_t CEffectProcessMIDI::RegisterMIDIClient() {
    // A second registration keeps the existing ID and chunk instead of drawing a new ID.
    if (midiClient) return kNoErr;
    if (!hostAcceptsClients) return kErrGeneric;
    midiClient = true;
    // Each registration draws a fresh ID, so unregistering and registering again gives a different
    // one.
    instanceID = nextMIDIInstanceID.fetch_add(1);
    RegisterChunk(kMIDIChunk, "MIDI Connection Data");
    return kNoErr;
}

void CEffectProcessMIDI::UnregisterMIDIClient() {
    if (!midiClient) return;
    midiClient = false;
    instanceID = 0;
    UnregisterChunk(kMIDIChunk);
}

int32_t CEffectProcessMIDI::GetChunk(OSType code, std::vector<uint8_t>& chunk) {
    if (code != kMIDIChunk) return CEffectProcess::GetChunk(code, chunk);
    if (!midiClient) return kErrGeneric;
    CChunkWriter writer;
    writer.AddLong("Instance ID", instanceID);
    chunk = MakeChunk(writer.Data());
    return kNoErr;
}

int32_t CEffectProcessMIDI::SetChunk(OSType code, const uint8_t* chunk, std::size_t size) {
    if (code != kMIDIChunk) return CEffectProcess::SetChunk(code, chunk, size);
    if (!midiClient) return kErrMIDIChunk;
    const uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    // The same size and header checks as the controls chunk, but a failure answers kErrMIDIChunk
    // instead of kErrGeneric.
    if (!ChunkDataToRestore(chunk, size, &data, &dataSize)) return kErrMIDIChunk;
    CChunkReader reader(data, dataSize);
    // Keys are tried in this order and only the first found is used; a chunk holding "Node ID" 5
    // and "OMS Node ID" 9 reconnects every node to 5.
    for (const char* key : {"Instance ID", "Node ID", "OMS Node ID"}) {
        double source = 0.0;
        if (reader.Find(key, ChunkEntryType::kLong, &source)) {
            for (auto* node : nodes)
                node->Reconnect(static_cast<int32_t>(source));
            return kNoErr;
        }
    }
    return kErrMIDIChunk;
}

// --- CEffectMIDIRTASBufferedNode

CEffectMIDIRTASBufferedNode::CEffectMIDIRTASBufferedNode(CEffectProcessMIDI* owner,
                                                         std::string name, int32_t capacity)
    : owner(owner), name(std::move(name)), capacity(std::max(capacity, 0)),
      buffer(static_cast<std::size_t>(this->capacity) * kRecordSize, 0) {
    // Being listed lets SetChunk reconnect the node and lets the owner's destructor clear its back
    // pointer.
    if (owner) owner->nodes.push_back(this);
}

CEffectMIDIRTASBufferedNode::~CEffectMIDIRTASBufferedNode() {
    if (!owner) return;
    auto& nodes = owner->nodes;
    // Erase-remove drops this node and keeps the other nodes in order.
    nodes.erase(std::remove(nodes.begin(), nodes.end(), this), nodes.end());
}

int32_t CEffectMIDIRTASBufferedNode::Connect(uint16_t mask) {
    if (!owner || !owner->IsMIDIClient()) return kErrGeneric;
    channelMask = mask;
    connected = true;
    return kNoErr;
}

bool CEffectMIDIRTASBufferedNode::PostEvent(int32_t offset, const uint8_t* bytes,
                                            int32_t byteCount) {
    // An unconnected node, a null pointer or an empty event is refused without counting as
    // dropped.
    if (!connected || bytes == nullptr || byteCount <= 0) return false;
    const uint8_t status = bytes[0];
    // Only channel messages (status 0x80 to 0xEF) are filtered, by their low nibble: status 0x93
    // is channel 4 and needs mask bit 3. Status bytes from 0xF0 up and bytes below 0x80 pass
    // whatever the mask.
    if (status >= 0x80 && status < 0xF0 && (channelMask & (1u << (status & 0x0F))) == 0)
        return false;
    // Only a full buffer adds to the dropped count.
    if (count >= capacity) {
        ++dropped;
        return false;
    }
    uint8_t* record = buffer.data() + static_cast<std::size_t>(count) * kRecordSize;
    // Clearing the whole record zeroes bytes 4 to 7 and any MIDI bytes past byteCount; a 2-byte
    // event leaves bytes 10 to 13 zero.
    std::memset(record, 0, kRecordSize);
    std::memcpy(record, &offset, sizeof offset);
    // Bytes 8 to 11 hold at most 4 MIDI bytes, so a longer event keeps only its first 4.
    std::memcpy(record + 8, bytes, static_cast<std::size_t>(std::min(byteCount, 4)));
    ++count;
    return true;
}

} // namespace zo::host
