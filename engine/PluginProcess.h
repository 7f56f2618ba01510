#pragma once

// The audio engine of one plug-in instance, and the order of work of its block.
//
// Construction (control thread): configures the log, resolves the data folder, builds the
// parameter set, opens the sample library (KitSession: the kit loader and its thread) and reads
// the rhythm library (Arrangement: one sequence per rhythm). The default kit is requested at the
// first rate the host tells, so that samples are converted to the host's real rate.
//
// Per block (audio thread), the host hands one EngineBlock to render: its MIDI events, its rate
// and time, and the outputs. In this order, the block then
//   - begins the kit session's block: a due kit request, a key swap the loader waits for;
//   - plays the arrangement, which splits the block at the host's Program Changes and at the bar
//     line where a newly selected pattern starts, and has the host's events act at their frames
//     among the rhythm's own (both reach midiEvent, and notes start voices in the VoicePool);
//   - renders every voice into the output buses (OutputBuses: the main mix and the "Room" bus),
//     with the "Master Volume" ramp;
//   - runs the buses' limiters and writes the outputs.
// Every event acts at its own frame: a note starts there, a release (a repeated note, a choke,
// the sustain pedal's release) begins there, a Program Change selects from there; so with no
// control changing, the output does not depend on the host's block size. After warm-up nothing
// here allocates and nothing waits for a lock: the loader's request and swap locks and
// RowActive's are only tried, and work that finds its lock taken is done in a later block.
//
// Other threads: setParameter (host binding), setEventListener, the row selection and
// getAudioData() (editor). Destruction stops and joins the loader thread before anything else is
// released.

#include "engine/Arrangement.h"
#include "engine/EngineBlock.h"
#include "engine/Interpolator.h"
#include "engine/OutputBuses.h"
#include "engine/ReverbCurve.h"
#include "engine/Sequence.h"
#include "engine/TimeInfo.h"
#include "engine/Voice.h"
#include "engine/VoicePool.h"
#include "engine/VoiceRender.h"
#include "library/KitSession.h"
#include "library/SampleRate.h"
#include "params/PluginAudioData.h"
#include "rhythms/MidiEvent.h"
#include "rhythms/RhythmLibrary.h"
#include "support/EventListener.h"

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zo {

class PluginProcess : private IBlockEvents {
public:
    // noteOff's channel for removing a key's voices at once, without release (removeNoteVoices).
    static constexpr int32_t kRemoveVoices = -1;
    // noteOff's note for releasing every voice the sustain pedal held (releaseSustainedVoices).
    static constexpr int32_t kSustainRelease = -3;
    // The choke keys: a Closed Tek or a Closed Ka releases the sounding Open Tek, and the Open
    // Tek's voices always release with the short choke release.
    static constexpr int32_t kClosedTek = 42;
    static constexpr int32_t kClosedKa = 44;
    static constexpr int32_t kOpenTek = 46;
    static constexpr const char* kDefaultKit = "kit-tombelo";
    // The output count from which render writes the "Room" bus into outputs 2 and 3.
    static constexpr int32_t kOutputsWithRoom = OutputBuses::kOutputsWithRoom;
    // How long a voice given up to a new note takes to fade out from full level (VoicePool).
    static constexpr float kStealFadeSeconds = 0.003f;

    // Control thread: uses the data folder of the settings file (or the binary's folder).
    PluginProcess();
    // Control thread: uses the given data folder.
    explicit PluginProcess(const std::string& dataFolder);
    // Control thread: stops and joins the loader thread first.
    virtual ~PluginProcess();
    PluginProcess(const PluginProcess&) = delete;
    PluginProcess& operator=(const PluginProcess&) = delete;

    // Audio thread: one block. The host's events of the block first, then its rate and time, then
    // the render into the outputs.
    virtual void render(const EngineBlock& block);
    // Audio thread: starts the note's voices `offset` frames into the coming block; voices the
    // key already has, and for a closed stroke the open tek's, are released from that frame.
    void noteOn(int32_t channel, int32_t note, int32_t velocity, int32_t offset);
    // Audio thread: releases the note's voices from the coming block's start, or with one of the
    // codes above does what that code names.
    void noteOff(int32_t channel, int32_t note);
    // Audio thread. The host's events (outside the render) wait for the render, which has each
    // act at its frame offset; the rhythm's own (during the render) act at once. Every event of a
    // block, the host's and the rhythm's, passes here.
    virtual void midiEvent(const MidiEvent& event);
    // Audio thread: removes every voice of the note at once, without release.
    void removeNoteVoices(int32_t note);
    // Audio thread: releases every playing voice whose key went up while the sustain pedal held
    // it, with the sustain release, from `frame` frames into the coming block.
    void releaseSustainedVoices(int32_t frame = 0);

    // Audio thread, or before the first block: the host's rate (render sets it from the block's
    // time). The first call requests the default kit; a change has the kit loaded again.
    void setSampleRate(float rate);
    // Any thread (the host binding's): sets parameter `index` (2-7, or a shape and groove slot)
    // from a normalized value; the audio thread reads it at its next block.
    void setParameter(int32_t index, float value);
    // Any thread: the parameter set.
    std::shared_ptr<audio::PluginAudioData> getAudioData() const { return audioData; }
    // Control thread: waits out a tempo notice that may still be calling the previous listener,
    // and takes the loader's listener lock. Once this returns with another listener (or null),
    // the previous one receives no further notice from the engine or its loader.
    void setEventListener(IEventListener* listener);

    // The host time of the last block and the internal time. Audio thread, or while it does not
    // run.
    const AudioTimeInfoDouble& getTimeInfo() const { return time; }
    // The pattern selection and playback (Arrangement.h), for the callers that name the engine.
    // Control thread: selects a row, waiting for RowActive's lock.
    IRowActive& getRowSelector() { return arrangement->getRowActive(); }
    // Any thread: selects a row without waiting (Arrangement::requestRow).
    void selectRowWithoutWaiting(int32_t row) { arrangement->requestRow(row); }
    // Any thread: the row whose pattern plays.
    int32_t getPlayingRow() const { return arrangement->getPlayingRow(); }
    // Any thread: whether a newly selected pattern starts at once instead of at the next bar.
    void setSwitchAtOnce(bool atOnce) { arrangement->setSwitchAtOnce(atOnce); }
    bool switchesAtOnce() const { return arrangement->switchesAtOnce(); }
    // The selected row, rhythm and track, waiting for RowActive's lock. Not the audio thread.
    RowSelection getActiveRow() const { return arrangement->getSelection(); }
    // Any thread: the selected row alone, without waiting for RowActive's lock.
    int32_t getActiveRowNumber() const { return arrangement->getSelectedRow(); }
    // Any thread: the selection itself, whose lock the caller takes.
    const RowActive& getRowActive() const { return arrangement->getRowActive(); }
    // Any thread: the rhythm library, read at construction; only its events' positions and
    // offsets change, on the audio thread.
    const RhythmList& getRhythms() const { return arrangement->getRhythms(); }
    // Any thread: the data folder and the rate of the last block (or setSampleRate).
    const std::string& getDataFolder() const { return dataFolder; }
    float getSampleRate() const { return sampleRate.get(); }
    // The tempo of the last block, in beats per minute. Any thread.
    double getTempo() const { return currentTempo.load(std::memory_order_relaxed); }
    // The kit loader, for asking for other kits and for its figures. Any thread.
    DataLoad& getDataLoad() { return kit->getDataLoad(); }
    // Control thread, between the blocks it renders itself (waitForKit): true once the requested
    // kit is loaded at the current rate and no other request waits. See KitSession::isLoaded.
    bool isKitLoaded() const { return kit->isLoaded(); }
    // The sounding voices. Audio thread, or while it does not run.
    const VoicePool& getVoices() const { return voices; }

private:
    void construct();
    void applyHostTime(const HostTime& host);
    void process(float* const* outputs, int32_t frames, int32_t outputCount);
    // Stores the rate and the release steps derived from it; requests nothing.
    void applySampleRate(float rate);
    void notifyTempo();
    // IBlockEvents: the waiting host events, for the arrangement.
    bool actUpTo(int32_t upTo) override;
    int32_t nextProgramFrame(int32_t after, int32_t frames) const override;
    // One event at its frame; true for a host Program Change.
    bool actOn(const MidiEvent& event, bool fromHost);
    // Returns true when voices sounded on from an earlier block. With `room`, the room channels'
    // voices mix into the room bus instead of the main one.
    bool renderVoices(int32_t frames, bool room);
    // The limiters' controls, read once for the block.
    LimiterControls limiterControls() const;
    // Releases the note's playing voices from `frame`, or only marks their key up while the
    // pedal holds them.
    void releaseNote(int32_t note, int32_t frame);

    std::string dataFolder;
    AudioTimeInfoDouble time;
    // Written by the audio thread, read by the editor.
    std::atomic<double> currentTempo{0.0};
    double lastTempo = 0.0;
    std::atomic<IEventListener*> listener{nullptr};
    std::atomic<int32_t> listenerCalls{0};
    SampleRate sampleRate;
    std::unique_ptr<Arrangement> arrangement;
    // The host's events of the coming block in the order of their frames, and the first that has
    // not acted yet. Reserved up front.
    std::vector<MidiEvent> hostEvents;
    std::size_t nextHostEvent = 0;
    ReverbCurve reverbCurve;
    float voiceGainScale = static_cast<float>(1.0 / 127.0);
    std::shared_ptr<audio::PluginAudioData> audioData;
    SustainLatch sustain;
    VoicePool voices;
    PanLaw panLaw;
    MixKernel mixKernel = nullptr;
    float chokeReleaseStep = 0.0f;
    float noteReleaseStep = 0.0f;
    float sustainReleaseStep = 0.0f;
    float stealReleaseStep = 0.0f;
    std::unique_ptr<KitSession> kit;
    OutputBuses buses;
    // The "Reverb" decay clock at the start of the next block, 0 to kDecayPeriod - 1: frames since
    // its last multiple of kDecayPeriod (see VoiceRender.h).
    int32_t decayClock = 0;
    // "Master Volume" of the last block, from which a changed value ramps.
    float lastVolume = 0.0f;

    // Per-note scratch, reserved up front so that notes do not allocate.
    ChannelList noteChannels;

    // Plays the tuned voices; sized with the buses.
    Interpolator interpolator;
    // The host's last Pitch Bend, 0 .. 16383 with its centre at 8192.
    int32_t pitchBend = 8192;
    // The bend in cents the bending voices play at: set from the last Pitch Bend and "Bend
    // Range" once per block, before the voices render.
    double bendCents = 0.0;
    // The bend of the current Pitch Bend and "Bend Range".
    double currentBendCents() const;
    // Has the bending voices play at the block's bend.
    void applyPitchBend();
};

} // namespace zo
