#include "engine/Arrangement.h"

#include "engine/PluginProcess.h"

namespace zo {

Arrangement::Arrangement(RhythmList rhythmList, PluginProcess* engine, AudioTimeInfoDouble* time,
                         const SampleRate* sampleRate)
    : rhythms(std::move(rhythmList)), params(engine ? engine->getAudioData().get() : nullptr),
      time(time), sampleRate(sampleRate) {
    sequences.reserve(rhythms.size());
    positionsBasis.assign(rhythms.size(), PositionsBasis{});
    for (auto& rhythm : rhythms)
        sequences.push_back(std::make_unique<PluginSequence>(engine, time, &rhythm, sampleRate, 0));
    // The first row is not always the first rhythm's first pattern: a first file without
    // patterns (one that could not be read, or has a single track) keeps its place.
    rowActive.select(0);
    playing = selected = rowActive.get();
    playingRow.store(playing.row);
}

void Arrangement::requestRow(int32_t row) {
    if (!rowActive.trySelect(row)) requestedRow.store(row);
}

void Arrangement::programChange(int32_t program) {
    if (!rowActive.trySelect(program)) pendingProgram = program;
}

void Arrangement::takeRequestedRow() {
    if (pendingProgram >= 0 && rowActive.trySelect(pendingProgram)) pendingProgram = -1;
    const int32_t requested = requestedRow.exchange(-1);
    if (requested >= 0 && !rowActive.trySelect(requested)) {
        int32_t none = -1; // a newer request wins
        requestedRow.compare_exchange_strong(none, requested);
    }
}

PluginSequence* Arrangement::preparePattern(const RowSelection& pattern) {
    if (pattern.rhythmIndex < 0 ||
        static_cast<std::size_t>(pattern.rhythmIndex) >= sequences.size())
        return nullptr;
    const auto r = static_cast<std::size_t>(pattern.rhythmIndex);
    PluginSequence& sequence = *sequences[r];
    sequence.selectTrack(pattern.trackIndex);
    sequence.setGroove(groove);
    // Only this step writes the positions, so they stay valid until the tempo, rate or swing
    // changes.
    const double tempo = time->host.tempo;
    const double rate = sampleRate->get();
    PositionsBasis& basis = positionsBasis[r];
    if (!(basis.tempo == tempo && basis.rate == rate && basis.swing == groove.swing)) {
        updateEventPositions(rhythms[r], tempo, rate, groove.swing);
        if (!(basis.tempo == tempo && basis.rate == rate)) sequence.positionsRescaled();
        basis = {tempo, rate, groove.swing};
    }
    return &sequence;
}

void Arrangement::switchPattern() {
    // The pattern that stops can start again only as a new run.
    if (playing.rhythmIndex >= 0 &&
        static_cast<std::size_t>(playing.rhythmIndex) < sequences.size())
        sequences[static_cast<std::size_t>(playing.rhythmIndex)]->interrupt();
    playing = selected;
}

void Arrangement::play(int32_t frames, IBlockEvents& hostEvents) {
    takeRequestedRow();
    if (params) groove = readGroove(*params);
    PluginSequence* sequence = nullptr;
    bool prepared = false;
    bool look = true; // whether the selection may have changed at the cursor
    for (int32_t cursor = 0; cursor < frames;) {
        // The host's events up to here act first, as they would in a block starting here.
        look = hostEvents.actUpTo(cursor) || look;
        if (look) rowActive.tryGet(selected);
        look = false;
        const bool changed = selected.rhythmIndex != playing.rhythmIndex ||
                             selected.trackIndex != playing.trackIndex;
        if (changed &&
            (switchAtOnce.load(std::memory_order_relaxed) || !time->nowPlaying.isPlaying())) {
            switchPattern();
            prepared = false;
        }
        if (!prepared) {
            sequence = preparePattern(playing);
            prepared = true;
        }
        // Up to the next Program Change, or to the bar line where the new pattern starts.
        int32_t stop = hostEvents.nextProgramFrame(cursor, frames);
        bool switching = false;
        if (changed && playing.row != selected.row) {
            const int64_t bar = sequence ? sequence->framesToNextBar(cursor) : -1;
            if (bar < stop - cursor) {
                stop = cursor + static_cast<int32_t>(bar > 0 ? bar : 0);
                switching = true;
            }
        }
        if (sequence && stop > cursor) {
            emitting = true;
            sequence->advance(stop - cursor, cursor);
            emitting = false;
        }
        cursor = stop;
        if (switching) {
            switchPattern();
            prepared = false;
        }
    }
    playingRow.store(playing.row, std::memory_order_relaxed);
}

} // namespace zo
