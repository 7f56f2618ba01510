#pragma once

// The instrument as a JUCE audio processor, the one adapter behind the VST3, LV2 and standalone
// builds. It owns one PluginInstance and does nothing of its own but translate:
//
//   per block, in this order: the host's MIDI (with its frame offsets), the host's play head as
//   tempo, running state and song position, the sample rate when it changed, then render; a
//   host that never names a tempo (the standalone program has none) gets the tempo of the
//   instrument's own (OwnTempo), which the standalone program's window lets the user set;
//   the host's parameters as the instance's controls 1 to 8, 1 being the bypass (an LV2 host
//   bypasses through the plug-in's "enabled" port instead, and sees controls 2 to 8 only) and 8
//   "Pattern", which a timer moves after a row chosen in the editor or by a Program Change;
//   the plug-in state as the instance's "elck" chunk;
//   the host's programs as the rows of the rhythm list: a program chosen by the host is a MIDI
//   Program Change at the start of the next block, as a host that hands Program Changes to the
//   plug-in as MIDI (LV2) would send it; a VST3 host is told once, when the plug-in plays and
//   the programs have the library's names, that its program list changed (Ardour lists the
//   programs, and acts on Program Changes, only then);
//   in "tombelo Multi" only, the second output bus, "Room", when the host enables it, as the
//   instance's room outputs; "tombelo" has one stereo output with the whole mix.
//
// An LV2 host's control input is read here too (Lv2Messages): its time positions, each from its
// own frame of the block on (the block then renders in stretches split at those frames, each with
// its own MIDI, position and render, in the order above). In LV2 the parameters are input
// control ports (plugin/Lv2ControlPorts.cmake), which JUCE's wrapper does not know: the processor
// reads them at the start of every block, and a port's value becomes its parameter's when it
// differs from the one the port held before. After a state restore the values the ports hold at
// the next block are taken as they are, not applied: the restored state keeps its own values,
// also where the host has no port values saved with it (a session saved before the ports).
// Only the host sets a port: while the plug-in's user interface is open, the editor's changes go
// to the host as writes to the ports, through the write function the host gave that interface.
//
// The instance is made when it is first needed (prepareToPlay, or a state to restore), not in
// the constructor: the LV2 build loads the plug-in while it is being built to describe it, and
// making the instance starts the engine, its loader thread and the log. The parameters exist
// from the constructor, their names, defaults and texts taken from the parameter set alone.

#include "host/ProcessShell.h"
#include "params/PluginAudioData.h"
#include "plugin/ControlParameter.h"
#include "plugin/Lv2Messages.h"
#include "plugin/OwnTempo.h"
#include "plugin/TransportFollower.h"
#include "plugin/Vst3ProgramList.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zo::host {
class PluginInstance;
}

namespace zo::plugin {

class Lv2Run;

class TombeloProcessor final : public juce::AudioProcessor,
                               public juce::VST3ClientExtensions,
                               private juce::Timer,
                               private ControlSink,
                               private host::IControlEditSink {
public:
    // Control 1, the host's bypass, controls 2 to 7, the instrument's parameters, control 8,
    // "Pattern", and from control 9 on the drum's shape and the groove (parameter slots 8 on).
    static constexpr int kPatternControl = 8;
    static constexpr int kControlCount =
        kPatternControl + audio::kLastShapeParam - audio::kFirstShapeParam + 1;
    // The second output bus of "tombelo Multi", which carries the room channels while the host
    // enables it.
    static constexpr const char* kRoomBusName = "Room";

    TombeloProcessor();
    ~TombeloProcessor() override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    // The window the instance's editor bridge opens in; none when the engine could not be made.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    // In VST3, one program per step of "Pattern": program n selects row n of the rhythm list, as
    // a MIDI Program Change n does. The count never depends on the library, which hosts may not
    // have read when they ask; a program past the library's last row selects nothing. Other
    // formats have the one program "Default", which changes nothing.
    int getNumPrograms() override;
    // The row "Pattern" shows.
    int getCurrentProgram() override;
    // Any thread, the audio thread included (a VST3 host turns a Program Change on the track
    // into this): the change is handed to the instance with the next block.
    void setCurrentProgram(int index) override;
    // The pattern's name (the instance is made to read the library); past the library's last
    // row, or without an engine, the row's number counting from 1. Never empty: hosts drop
    // unnamed programs from their lists and would then number the rest differently. Main thread.
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    // The VST3 host's handler: told once, when the programs have their names, that the program
    // list changed (Vst3ProgramList).
    void setIComponentHandler(Steinberg::FUnknown* handler) override {
        programList.setHandler(handler);
    }

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

private:
    // The processor's buses in the format it is being made for.
    static BusesProperties buses();
    // Whether the host's programs are the rows of the rhythm list (VST3).
    bool hostsPrograms() const;
    // Makes the instance once; false when the engine could not be created (the engine has
    // already told the user why).
    bool ensureInstance();
    void controlChanged(int controlIndex, int32_t hostValue) override;
    // The editor's changes, handed to the host as changes of its parameters (in LV2 also as
    // writes to their control ports). Message thread.
    void beginControlEdit(int32_t index) override;
    void controlEdited(int32_t index, int32_t value) override;
    void endControlEdit(int32_t index) override;
    // "Pattern" follows the row selected in the editor or by a Program Change.
    void timerCallback() override;
    juce::String patternText(float normalized) const;
    float patternValue(const juce::String& text) const;
    // The parameter of an editor control (2 to kControlCount); null for any other index.
    ControlParameter* editorControl(int32_t index) const;
    // The first channel of the "Room" bus in the process buffer; -1 while the bus is off.
    int roomChannel() const;
    // Reads the host's play head for the coming block.
    HostPosition readPlayHead();
    // The LV2 host's control input for this block; null in other formats.
    const Lv2Messages* readLv2Messages(int frames);
    // Calls `segment(start, end, position)` for the stretches of a block of `frames` frames that
    // the host's positions divide it into, each with the position it starts with (one stretch
    // with the play head's answer where the host tells its position per block).
    template <typename Segment>
    void forEachTransportSegment(const Lv2Messages* lv2, int frames, Segment&& segment);
    // Follows the LV2 host's control ports, one per listed parameter in their order, right after
    // JUCE's own ports. Audio thread; nothing in other formats.
    void readLv2ControlPorts();
    // How many audio ports the LV2 plug-in has: those before its control input.
    uint32_t lv2AudioPortCount() const;
    // The index of the first of those ports, and of a listed parameter's port.
    uint32_t lv2FirstControlPort() const;
    uint32_t lv2ControlPort(const ControlParameter& control) const;
    // Makes the parameters show the values the instance's controls hold.
    void adoptControlValues();
    // The tempo of its own follows the rhythm selected in the instance. Main thread.
    void followSelectedRhythm();

    std::array<ControlParameter*, kControlCount> controls{};
    // Control 1 where the format has a bypass of its own (LV2): kept, but not shown to the host.
    std::unique_ptr<ControlParameter> unlistedBypass;
    std::mutex creationLock;
    std::unique_ptr<host::PluginInstance> instance;
    // The instance as the audio and parameter threads see it: set once it is ready.
    std::atomic<host::PluginInstance*> live{nullptr};
    bool creationFailed = false;
    // A state restored while no engine could be made, given back when the host saves.
    std::vector<uint8_t> unusedState;

    TransportFollower transport;
    // The LV2 entry point's side of this instance; null in other formats.
    const Lv2Run* const lv2Run;
    Lv2Messages lv2Messages;
    // What each LV2 control port held at the last block (the parameters' defaults, as the
    // description gives them, before the first).
    std::array<float, kControlCount> lv2PortValues{};
    // A state was restored: the ports' next values are taken without being applied.
    std::atomic<bool> lv2StateRestored{false};
    OwnTempo ownTempo;
    double renderedRate = 0.0;
    // The host hands one buffer for input and output; the instance reads its input from here.
    juce::AudioBuffer<float> inputCopy;
    // The program the host chose last and the next block has yet to hand on; -1 for none.
    std::atomic<int> pendingProgram{-1};
    Vst3ProgramList programList;
    // The timer's work calls the host (the parameter it follows), from JUCE's
    // own message thread where the host has no run loop for the plug-in: it runs under this lock
    // and only while the plug-in is prepared, so that none of it reaches a host that has begun to
    // tear the plug-in down (which it starts by releasing its resources).
    std::mutex timerWorkLock;
    bool timerWorkPaused = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TombeloProcessor)
};

} // namespace zo::plugin
