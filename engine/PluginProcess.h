#pragma once

// The audio engine of one plug-in instance.
//
// Construction (host thread): configures the log, resolves the data folder,
// builds the parameter set, finds the sample library, creates the kit loader
// and starts its thread, reads the rhythm library and builds one sequence per
// rhythm. The default kit is requested at the first setSampleRate or render,
// so that samples are converted to the host's real rate; a later change of the
// rate has the loader load the kit again at the new rate.
//
// Per block (audio thread), the host hands one EngineBlock to render: the host's MIDI events,
// its rate and time, and the outputs. The host's events wait; the render answers a pending key swap
// of the loader, advances the selected rhythm (whose events start voices through midiEvent) with
// the host's events acting at their frames among the rhythm's, renders every voice into the
// stereo mix, runs the limiter and writes both outputs. Every event acts at its own frame: a
// note starts there, a release (a repeated note, a choke, the sustain pedal's release) begins
// there, a Program Change selects from there; so with no control changing, the output does not
// depend on the host's block size. A host
// that gives four outputs has enabled the "Room" bus: the voices of the room
// channels (channel number 1, the ones "Reverb" acts on) then mix into a bus
// of their own, outputs 2 and 3, with a limiter of its own, and the main
// outputs carry the rest. After warm-up nothing here allocates and nothing
// waits for a lock: the loader's request and swap locks and RowActive's are
// only tried, and work that finds its lock taken is done in a later block.
//
// Other threads: setParameter (host binding), setEventListener, the row selection
// and getAudioData() (editor). Destruction stops and joins the loader thread
// before anything else is released.

#include "engine/Arrangement.h"
#include "engine/EngineBlock.h"
#include "engine/Limiter.h"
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

// The engine's own stereo mix; grows with the host's block size, never shrinks.
struct MixBuffers {
    static constexpr int32_t kChannels = 2;
    std::vector<float> channels[kChannels];
    int32_t capacity = 0;

    // Audio thread: room for `frames` frames, all zero.
    void prepare(int32_t frames);
};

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
    static constexpr int32_t kOutputsWithRoom = 4;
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
    // Any thread (the host binding's): sets parameter `index` (2-7) from a normalized value; the
    // audio thread reads it at its next block.
    void setParameter(int32_t index, float value);
    // Any thread: the parameter set.
    std::shared_ptr<audio::PluginAudioData> getAudioData() const { return audioData; }
    // User-interface thread. Once this returns with another listener (or null), the
    // previous one receives no further notice from the engine or its loader.
    void setEventListener(IEventListener* listener);

    // The host time of the last block and the internal time. Audio thread.
    const AudioTimeInfoDouble& getTimeInfo() const { return time; }
    // The pattern selection and playback (Arrangement.h), for the callers that name the engine.
    // User-interface thread: selects a row, waiting for RowActive's lock.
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
    // Any thread: the rhythm library, read at construction and never changed.
    const RhythmList& getRhythms() const { return arrangement->getRhythms(); }
    // Any thread: the data folder and the rate of the last block (or setSampleRate).
    const std::string& getDataFolder() const { return dataFolder; }
    float getSampleRate() const { return sampleRate.get(); }
    // The tempo of the last block, in beats per minute. Any thread.
    double getTempo() const { return currentTempo.load(std::memory_order_relaxed); }
    // The kit loader, for asking for other kits and for its figures. Any thread.
    DataLoad& getDataLoad() { return kit->getDataLoad(); }
    // Any thread: true once the requested kit is loaded at the current rate and no other request
    // waits.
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
    // voices mix into roomBuffers instead of mixBuffers.
    bool renderVoices(int32_t frames, bool room);
    // The limiter stage of one bus, its coefficients already updated; `carried` as renderVoices
    // returned it.
    void limitBus(Limiter& stage, MixBuffers& bus, int32_t frames, bool on, bool carried);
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
    Limiter limiter;
    // The "Room" bus's own limiter, which runs only while the host takes that bus.
    Limiter roomLimiter;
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
    MixBuffers mixBuffers;
    // The "Room" bus: grows with mixBuffers, so that a host enabling the bus later does not
    // allocate on the audio thread; cleared only in blocks that use it.
    MixBuffers roomBuffers;
    // The "Reverb" decay clock at the start of the next block, 0 to kDecayPeriod - 1: frames since
    // its last multiple of kDecayPeriod (see VoiceRender.h).
    int32_t decayClock = 0;
    // "Master Volume" of the last block, from which a changed value ramps.
    float lastVolume = 0.0f;

    // Per-note scratch, reserved up front so that notes do not allocate.
    ChannelList noteChannels;
};

} // namespace zo
