#pragma once

// Rhythm playback. The rhythm browser picks a row (RowActive); at the start of
// every block, and at the frame of a host Program Change, the engine copies the
// selection and runs the selected rhythm's PluginSequence, which loops the
// chosen track in whole bars of the rhythm's meter at the host's tempo,
// converts tick times to sample positions, and hands every event due in the
// block, with its frame offset, to the engine's midiEvent exactly like host
// MIDI. On the way the rhythm's own notes take the groove (Groove.h): swung
// positions, scaled velocities and Humanize's moves.
//
// Humanize moves the notes (other events keep their positions) within their
// own pass of the loop, and the sequence collects each event by its moved
// position: a note moved later plays in the block that holds its new
// position, one moved earlier in an earlier block. Playback that continues
// from where the last block ended is one run; a start, a pattern switch, or a
// jump of the position begins another (with Humanize on, a jump no longer
// than its largest move still continues the run; with it off, so does no
// jump, nor a new tempo or rate). A note never plays before the first frame
// of the run that reaches it: one whose own position lies in the run but
// whose move falls before the run's first frame plays at that frame. Each
// event plays at most once per pass of a run, also while the controls move
// its position between blocks. A note moved past the bar line where another
// pattern takes over does not play.

#include "engine/Groove.h"
#include "library/SampleRate.h"
#include "rhythms/MidiFileData.h"
#include "rhythms/RhythmLibrary.h"

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

namespace zo {

class AudioTimeInfoDouble;
class PluginProcess;

class IRowActive {
public:
    // Control thread: selects the row, waiting for the selection's lock.
    virtual void select(int32_t row) = 0;

protected:
    ~IRowActive() = default;
};

struct RowSelection {
    int32_t row = 0;
    int32_t rhythmIndex = 0;
    int32_t trackIndex = 1;
};

// The selected pattern, shared by the browser, the saved state and the renderer (write, control
// thread), the engine (copies once per block, audio thread) and the drag-out (reads, control
// thread).
class RowActive : public IRowActive {
public:
    // Control thread.
    explicit RowActive(const RhythmList* rhythms) : rhythms(rhythms) {}
    virtual ~RowActive() = default;

    // Control thread: waits for the lock. A row beyond the last changes nothing.
    void select(int32_t row) override;
    // Audio thread: the same, which never waits: false when the lock is taken (the
    // caller tries again in its next block), true otherwise, whether or not the row exists.
    bool trySelect(int32_t row);
    // Not the audio thread: the selection, waiting for its lock.
    RowSelection get() const;
    // Any thread: the selected row, without the lock.
    int32_t row() const { return selectedRow.load(std::memory_order_relaxed); }
    // Audio thread: its copy. Stores the selection in `into` and returns true, or leaves `into`
    // alone and returns false at once when the lock is taken.
    bool tryGet(RowSelection& into) const;

private:
    friend struct LockProbe; // the tests hold the lock while the audio thread runs
    const RhythmList* rhythms;
    RowSelection selection;
    std::atomic<int32_t> selectedRow{0}; // selection.row, stored with it under the lock
    mutable boost::mutex lock;
};

// Plays one rhythm. Audio thread only, apart from construction.
class PluginSequence {
public:
    // Control thread.
    PluginSequence(PluginProcess* engine, AudioTimeInfoDouble* timeInfo, MidiFileData* rhythm,
                   const SampleRate* sampleRate, int32_t trackIndex = 0);

    // Audio thread: selects the track (clamped to the rhythm's tracks) and computes the loop
    // length in whole bars at the current tempo and rate.
    void selectTrack(int32_t t);
    // Audio thread: "Dynamics" and "Humanize" for the events emitted from now on (the
    // arrangement's, once per block; "Swing" is in the positions).
    void setGroove(const GrooveControls& controls) { groove = controls; }
    // Audio thread: the next advance begins a new run (another pattern played meanwhile).
    void interrupt() { run.valid = false; }
    // Audio thread: the rhythm's positions were computed for another tempo or rate.
    void positionsRescaled() { run.rescaled = true; }
    // Audio thread: emits the events due in the next `frames` frames, if the rhythm runs.
    // `frameBase` is where those frames begin in the block: the host's position and the events'
    // offsets count from the block's start.
    void advance(int32_t frames, int32_t frameBase = 0);
    // Audio thread: frames from `frameBase` frames into the block (where the sequence has been
    // advanced to) to the next bar line of the loop, 0 when one lies there, in the position advance
    // follows; -1 when the track has no loop.
    int64_t framesToNextBar(int32_t frameBase = 0) const;

    // Audio thread, or while it does not run: the selected track and its loop in frames.
    int32_t getTrackIndex() const { return trackIndex; }
    int32_t getLoopLength() const { return loopLength; }

private:
    // Where playback has been, for telling a run's continuation from a jump.
    struct Run {
        bool valid = false;
        bool rescaled = false; // positions computed anew since the last window
        int32_t track = 0;
        int32_t loopLength = 0; // the loop's length at the last window
        int64_t pass = 0;       // the pass of the loop the last window was in
        int64_t end = 0;        // the loop position after the last window
        int64_t start = 0;      // the run's first position in this pass (0 when it began before)
        int32_t reach = 0;      // the largest move in this pass of the run, in frames
        uint64_t stamp = 0;     // marks the events played in this pass of the run (played)
    };

    // Whether the window from `w` in pass `pass` continues the run.
    bool continuesRun(int64_t pass, int64_t w) const;

    // Fills `due` with copies of the events of the current track due in the window w <= moved
    // position < w + n of pass `pass`, in the order of their frames, with offset = b + moved
    // position - w (written into the rhythm's events too), and the groove's velocities.
    void collectEvents(int64_t pass, int32_t w, int32_t n, int32_t b);
    // The song position the loop follows, `frameBase` frames into the block.
    int64_t songPosition(int32_t frameBase) const;
    // The position within the loop, 0 to loopLength - 1, `frameBase` frames into the block.
    int64_t loopPosition(int32_t frameBase) const;

    PluginProcess* engine;
    AudioTimeInfoDouble* timeInfo;
    MidiFileData* rhythm;
    const SampleRate* sampleRate;
    std::list<MidiEvent>* track = nullptr;
    int32_t trackIndex = 0;
    // 0 when the track cannot loop (no events, last event at tick 0, no
    // tempo): such a track is not played.
    int32_t loopLength = 0;
    double samplesPerBar = 0.0;
    std::vector<MidiEvent> due; // reused every block
    GrooveControls groove;
    Run run;
    // Per event of the track, the run stamp of the pass it last played in; sized for the longest
    // track.
    std::vector<uint64_t> played;
};

// Audio thread (the arrangement, when the tempo, rate or swing changed): sample positions of every
// event of the rhythm at this tempo and rate, from its ticks swung by `swing` percent (swungTick).
void updateEventPositions(MidiFileData& rhythm, double tempo, double rate, int32_t swing = 0);

// Any thread. Samples in one bar of the rhythm's meter at this tempo (quarter notes per minute)
// and rate; the loop of a track lasts whole bars of it.
double barLength(const MidiFileData& rhythm, double tempo, double rate);

} // namespace zo
