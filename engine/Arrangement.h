#pragma once

// Which pattern plays. The rhythm list's selection (RowActive) is the selected row; the engine
// plays its own copy of it, the playing row, which follows the selection at the next bar line of
// the playing pattern's loop at or after the frame where it was selected: a host Program Change
// at its own frame, the browser's selection and the host's "Pattern" at the start of the block
// that finds them. The loop follows the host's song position while its transport runs and the
// instrument's own otherwise; the block is split there. A stopped rhythm, or the "at once"
// setting, switches where the selection arrives.
//
// The groove controls (Groove.h) are read once per block: "Swing" goes into the positions of the
// rhythm's events, computed anew when it changes like when the tempo or rate does; "Dynamics" and
// "Humanize" go to the playing sequence.
//
// The ways in to the selected row: select (waits for RowActive's lock; control thread);
// requestRow (any thread, never waits: a row that finds the lock taken is selected at the next
// block); and the host's Program Change, which acts at its frame of the block (programChange,
// audio thread). The audio thread only tries RowActive's lock, and plays on with the selection
// it copied last while another thread holds it.

#include "engine/Groove.h"
#include "engine/Sequence.h"
#include "engine/TimeInfo.h"
#include "library/SampleRate.h"
#include "rhythms/RhythmLibrary.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace zo {

class PluginProcess;

// The host's events of the block, as the arrangement splits the block at them. Audio thread, like
// every function of the class: play asks them.
class IBlockEvents {
public:
    // Has the waiting host events at frames up to `upTo` act, in order; true when a Program
    // Change was among them.
    virtual bool actUpTo(int32_t upTo) = 0;
    // The frame of the next host Program Change after `after`, or `frames` when none comes.
    virtual int32_t nextProgramFrame(int32_t after, int32_t frames) const = 0;

protected:
    ~IBlockEvents() = default;
};

class Arrangement {
public:
    // Control thread: one sequence per rhythm, whose events go to the engine's midiEvent; the
    // first row selected and playing. The engine's parameters must exist already.
    Arrangement(RhythmList rhythmList, PluginProcess* engine, AudioTimeInfoDouble* time,
                const SampleRate* sampleRate);
    Arrangement(const Arrangement&) = delete;
    Arrangement& operator=(const Arrangement&) = delete;

    // Control thread: selects the row, waiting for RowActive's lock.
    void select(int32_t row) { rowActive.select(row); }
    // Any thread: selects the row without waiting for RowActive's lock; when the lock is taken
    // the row is selected at the next block.
    void requestRow(int32_t row);
    // Any thread. Whether a newly selected pattern starts at once instead of at the next bar line
    // while the rhythm plays.
    void setSwitchAtOnce(bool atOnce) { switchAtOnce.store(atOnce, std::memory_order_relaxed); }
    bool switchesAtOnce() const { return switchAtOnce.load(std::memory_order_relaxed); }

    // Any thread: the row whose pattern plays, the selected one or the one before it until the
    // next bar line.
    int32_t getPlayingRow() const { return playingRow.load(std::memory_order_relaxed); }
    // Any thread, without waiting for RowActive's lock: the selected row.
    int32_t getSelectedRow() const { return rowActive.row(); }
    // Not the audio thread: waits for RowActive's lock. The selected row, rhythm and track.
    RowSelection getSelection() const { return rowActive.get(); }
    // Any thread: the selection itself, whose lock the caller takes; the rhythm library, read at
    // construction, whose names, meters and tracks never change (the audio thread writes only the
    // positions and offsets of its events); whether it has any rhythm.
    RowActive& getRowActive() { return rowActive; }
    const RowActive& getRowActive() const { return rowActive; }
    const RhythmList& getRhythms() const { return rhythms; }
    bool empty() const { return sequences.empty(); }

    // Audio thread: the host's Program Change of `program`, at the frame the caller has reached.
    void programChange(int32_t program);
    // Audio thread: plays the block's `frames` frames, having the host's events act at their
    // frames among the rhythm's own.
    void play(int32_t frames, IBlockEvents& hostEvents);
    // Audio thread: true while the playing pattern emits its own events.
    bool isEmitting() const { return emitting; }

private:
    // A Program Change left waiting for RowActive's lock, then a requested row.
    void takeRequestedRow();
    // The pattern's sequence with its track and loop at this block's tempo and rate; null for a
    // selection without a sequence.
    PluginSequence* preparePattern(const RowSelection& pattern);
    // The selected pattern becomes the playing one.
    void switchPattern();

    RhythmList rhythms;
    RowActive rowActive{&rhythms};
    // The engine's parameters, which live as long as the engine.
    const audio::PluginAudioData* params;
    AudioTimeInfoDouble* time;
    const SampleRate* sampleRate;
    std::vector<std::unique_ptr<PluginSequence>> sequences;
    // Per rhythm, the tempo, rate and swing its event positions were last computed for.
    struct PositionsBasis {
        double tempo = std::numeric_limits<double>::quiet_NaN();
        double rate = std::numeric_limits<double>::quiet_NaN();
        int32_t swing = 0;
    };
    std::vector<PositionsBasis> positionsBasis;
    // The pattern that plays (audio thread), which follows rowActive at the next bar line.
    RowSelection playing;
    // The audio thread's copy of rowActive's selection, taken when its lock is free.
    RowSelection selected;
    std::atomic<int32_t> playingRow{0};
    std::atomic<bool> switchAtOnce{false};
    // A host Program Change waiting for RowActive's lock; -1 for none. Audio thread.
    int32_t pendingProgram = -1;
    // A row requestRow could not store at once; -1 for none.
    std::atomic<int32_t> requestedRow{-1};
    bool emitting = false;
    // The block's groove controls. Audio thread.
    GrooveControls groove;
};

} // namespace zo
