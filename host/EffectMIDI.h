#pragma once

// The MIDI side of a process: registration as a MIDI client of the host, the
// host's view of its transport with the accessor that reads it, and the
// buffered input nodes that collect the host's MIDI for the coming block.
// CEffectProcessMIDI continues the process chain of EffectProcess.h.
//
// The library is also the host's side of this conversation where the host has
// to be played by someone (the format adapters, the tests): setting the
// transport, posting MIDI into a node and ending the block.
//
// Threads: registration, nodes' creation and the "midi" chunk on the host's
// main thread; a node's buffer and the transport queries on the audio thread.

#include "host/EffectProcess.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zo::host {

inline constexpr OSType kMIDIChunk = FourCC("midi");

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

// An audio process with a MIDI side: client registration with the host, the
// host's transport, the input nodes and the "midi" chunk. Nothing of it is
// active until the process registers as a MIDI client.
class CEffectProcessMIDI : public CEffectProcessRTAS {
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

} // namespace zo::host
