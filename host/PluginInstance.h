#pragma once

// One instance of the instrument as a real plug-in format sees it: the
// library opened once per process, the group and its single effect type,
// and one process shell made by the type's factory, already initialised
// (MIDI input node, transport accessor, the eight host controls).
//
// The format adapters (VST3, LV2, standalone) talk to the instrument only
// through this class, and per block in this order: addMidi for every event
// of the block, setTransport, then render.
//
// Threads: construction, destruction, the controls' names, defaults and
// state chunks on the host's main thread; render, addMidi and setTransport
// on the audio thread; setControlValue on whatever thread the host uses for
// parameter changes.

#include "host/CustomUI.h"
#include "host/EngineFactory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zo {
class PluginProcess;
}

namespace zo::host {

class CTemplateNoUIProcessRTAS;
class IControlEditSink;

class PluginInstance {
public:
    // Throws what the engine's creation throws.
    PluginInstance();
    // The same with an engine over the given data folder, or one the factory
    // makes, instead of the installed data folder.
    explicit PluginInstance(const std::string& dataFolder);
    explicit PluginInstance(EngineFactory makeEngine);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // Host controls: index 1 is "Master Bypass", 2 to 7 the instrument's parameters, 8 "Pattern".
    int controlCount() const;
    std::string controlName(int index) const;
    int32_t controlValue(int index) const;
    int32_t controlDefault(int index) const;
    // The host's change of a control: the control takes the value, the engine and the editor
    // follow.
    void setControlValue(int index, int32_t hostValue);
    // The parameter's own text ("+0.750", "Active"); "On"/"Off" for the bypass; the pattern's
    // name ("Saidi - Fill") for "Pattern".
    std::string controlText(int index) const;

    // The host's sample rate for the coming blocks.
    void setSampleRate(double rate);
    // Queues one MIDI message (up to 4 bytes) at a frame offset of the next render.
    void addMidi(int32_t offset, const uint8_t* bytes, int count);
    // What the transport accessor answers for the next render. A host that
    // cannot tell leaves `known` false: the queries then report that the
    // interface is too old and the engine keeps the previous values.
    // `ppqPosition`, the song position in quarter notes, for a host that tells it.
    void setTransport(double tempo, bool playing, int32_t samplePosition, bool known = true,
                      std::optional<double> ppqPosition = std::nullopt);
    // Renders one block: stereo in, stereo out (bypass copies in to out). With an outputCount of
    // 4 the host takes the "Room" outputs too: outputs 2 and 3 carry the room channels, which
    // then leave outputs 0 and 1 (bypass silences them).
    void render(const float* const* inputs, float* const* outputs, int32_t frames,
                int32_t outputCount = 2);

    // The "elck" chunk (header and data) and its restore. A chunk larger than kMaxChunkSize
    // (ChunkData.h) or one whose header does not hold is refused: false, and nothing changes.
    std::vector<uint8_t> saveState() const;
    bool restoreState(const uint8_t* chunk, std::size_t size);

    // "Pattern" follows the row selected in the editor's list or by a Program Change. Main thread.
    void followSelectedPattern();

    // The editor's bridge, made with `make` the first time it is asked for and kept until the
    // instance goes away; null when `make` makes none. Main thread.
    ITemplateCustomUI* editorBridge(const CustomUIFactory& make);
    // The host's periodic idle for the editor. Main thread.
    void idle();
    // Where the editor's own changes go (the host); null applies them at once. Main thread.
    void setControlEditSink(IControlEditSink* sink);

    std::shared_ptr<PluginProcess> engine() const;
    CTemplateNoUIProcessRTAS& process();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace zo::host
