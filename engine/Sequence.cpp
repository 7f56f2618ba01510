#include "engine/Sequence.h"

#include "engine/PluginProcess.h"
#include "engine/TimeInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zo {

namespace {

// Truncates toward zero, saturating at the 32-bit limits (a tiny tempo can
// put late events far beyond them).
int32_t truncateSaturated(double v) {
    if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

bool usableTempoAndRate(double tempo, double rate) {
    return std::isfinite(tempo) && tempo > 0.0 && std::isfinite(rate) && rate > 0.0;
}

// The host's song position in samples at the current tempo. A musical position counts the
// song in quarter notes, whatever tempos it went through; converted at the block's tempo, it
// puts the loop, whose length is whole bars at that tempo, on the host's bars. At a constant
// tempo it is the sample position itself. Without one, the host's sample position.
int64_t hostSongPosition(const AudioTimeInfo& host, double rate) {
    if (host.hasPpqPosition) {
        const double samples = host.ppqPosition * 60.0 / host.tempo * rate;
        if (std::isfinite(samples) && std::fabs(samples) < 4.0e18) return std::llround(samples);
    }
    return host.samplePosition;
}

} // namespace

// --- RowActive

void RowActive::select(int32_t row) {
    int32_t rhythmIndex = 0;
    int32_t trackIndex = 0;
    if (!rowToRhythmTrack(*rhythms, row, rhythmIndex, trackIndex)) return;
    boost::lock_guard<boost::mutex> guard(lock);
    selection = {row, rhythmIndex, trackIndex};
    selectedRow.store(row, std::memory_order_relaxed);
}

bool RowActive::trySelect(int32_t row) {
    int32_t rhythmIndex = 0;
    int32_t trackIndex = 0;
    if (!rowToRhythmTrack(*rhythms, row, rhythmIndex, trackIndex)) return true;
    boost::unique_lock<boost::mutex> guard(lock, boost::try_to_lock);
    if (!guard.owns_lock()) return false;
    selection = {row, rhythmIndex, trackIndex};
    selectedRow.store(row, std::memory_order_relaxed);
    return true;
}

RowSelection RowActive::get() const {
    boost::lock_guard<boost::mutex> guard(lock);
    return selection;
}

bool RowActive::tryGet(RowSelection& into) const {
    boost::unique_lock<boost::mutex> guard(lock, boost::try_to_lock);
    if (!guard.owns_lock()) return false;
    into = selection;
    return true;
}

// --- PluginSequence

PluginSequence::PluginSequence(PluginProcess* engine, AudioTimeInfoDouble* timeInfo,
                               MidiFileData* rhythm, const SampleRate* sampleRate,
                               int32_t trackIndex)
    : engine(engine), timeInfo(timeInfo), rhythm(rhythm), sampleRate(sampleRate),
      trackIndex(trackIndex) {
    // The largest number of events one block can collect is every event of
    // the longest track; reserving it keeps the audio thread from allocating.
    std::size_t longest = 0;
    for (const auto& track : rhythm->tracks)
        longest = std::max(longest, track.size());
    due.reserve(longest);
    played.assign(longest, 0);
}

void PluginSequence::selectTrack(int32_t t) {
    loopLength = 0;
    samplesPerBar = 0.0;
    track = nullptr;
    if (rhythm->tracks.empty()) return;
    const auto last = static_cast<int32_t>(rhythm->tracks.size()) - 1;
    trackIndex = t < 0 ? 0 : (t > last ? last : t);
    track = &rhythm->tracks[static_cast<std::size_t>(trackIndex)];
    if (track->empty()) return;

    const double tempo = timeInfo->host.tempo;
    const double rate = sampleRate->get();
    const double division = rhythm->division;
    const double lastTick = static_cast<uint32_t>(track->back().tick);
    if (!usableTempoAndRate(tempo, rate) || division <= 0.0 || lastTick <= 0.0) return;

    samplesPerBar = barLength(*rhythm, tempo, rate);
    const double bars = 60000.0 / division * rate * lastTick / tempo / 1000.0 / samplesPerBar;
    if (!std::isfinite(bars) || bars <= 0.0) return;
    double n = std::trunc(bars);
    if (bars - n > 1e-11) n += 1.0;
    const int32_t length = truncateSaturated(n * samplesPerBar);
    loopLength = length > 0 ? length : 0;
}

double barLength(const MidiFileData& rhythm, double tempo, double rate) {
    return (rhythm.numerator / (rhythm.denominator * 0.25)) * (rate / (tempo / 60.0));
}

void updateEventPositions(MidiFileData& rhythm, double tempo, double rate, int32_t swing) {
    if (!usableTempoAndRate(tempo, rate) || rhythm.division == 0) return;
    const double samplesPerTick = 60000.0 / rhythm.division * rate;
    for (auto& track : rhythm.tracks)
        for (auto& event : track) {
            const auto tick = static_cast<uint32_t>(event.tick);
            const double swung = swing > 0 ? swungTick(tick, rhythm, swing) : tick;
            event.position = truncateSaturated(samplesPerTick * swung / tempo / 1000.0);
        }
}

bool PluginSequence::continuesRun(int64_t pass, int64_t w) const {
    if (!run.valid || run.track != trackIndex) return false;
    const int64_t passes = pass - run.pass;
    if (passes != 0 && passes != 1) return false;
    // Without moves, only the very next frame at unchanged positions continues: each window then
    // plays exactly the events whose positions it holds. With them, a jump no longer than the
    // largest move is part of the run (the host's position rounded differently, a tempo change
    // seen through its musical position): the notes are that loose anyway, and the run's marks
    // keep every one of them to a single play. The last window's end is carried over to the
    // current loop length.
    const int64_t end = run.end * loopLength / run.loopLength;
    const int64_t jump = passes * loopLength + w - end;
    if (run.reach == 0) return jump == 0 && !run.rescaled && run.loopLength == loopLength;
    return jump >= -run.reach && jump <= run.reach;
}

void PluginSequence::collectEvents(int64_t pass, int32_t w, int32_t n, int32_t b) {
    const Humanizer humanizer(groove.humanize, sampleRate->get());
    if (!continuesRun(pass, w)) {
        ++run.stamp;
        run.start = w;
        run.reach = 0;
    } else if (pass != run.pass) {
        ++run.stamp;
        run.start = 0;
        run.reach = 0;
    }
    run.valid = true;
    run.rescaled = false;
    run.track = trackIndex;
    run.loopLength = loopLength;
    run.pass = pass;
    run.end = int64_t{w} + n;
    run.reach = std::max(run.reach, humanizer.getMaxFrames());

    // Every event not yet played in this pass of the run, up to the last whose move can reach
    // into the window, by its moved position; those moved before the window play at its first
    // frame if they belong to the run (their own or their moved position lies in it): a run's
    // first window takes the notes moved before its start, and a later one those that a changed
    // control moved behind it before they played.
    due.clear();
    const int64_t end = int64_t{w} + n;
    const int64_t reachEnd = end + run.reach;
    int32_t index = 0;
    for (auto it = track->begin(); it != track->end(); ++it, ++index) {
        MidiEvent& event = *it;
        const int64_t position = event.position;
        if (position >= reachEnd) break;
        uint64_t& mark = played[static_cast<std::size_t>(index)];
        if (position < 0 || position >= loopLength || mark == run.stamp) continue;
        const bool note = (event.data[0] & 0xF0) == 0x90 && event.data[2] != 0;
        Humanizer::Move move;
        if (note && humanizer.active()) move = humanizer.move(trackIndex, index, pass);
        // A note stays in its own pass of the loop.
        const int64_t moved = std::clamp<int64_t>(position + move.frames, 0, loopLength - 1);
        if (moved >= end) continue;
        if (moved < w && std::max(position, moved) < run.start) continue;
        mark = run.stamp;
        event.offset = static_cast<int32_t>(int64_t{b} + std::max<int64_t>(moved, w) - w);
        due.push_back(event);
        if (note) {
            uint8_t& velocity = due.back().data[2];
            velocity = scaleVelocity(velocity, groove.dynamics);
            if (move.velocity != 0 && velocity <= 127)
                velocity = static_cast<uint8_t>(std::clamp(velocity + move.velocity, 1, 127));
        }
    }
    // Moves can change the events' order: in the order of their frames, equal frames in the
    // track's order (an insertion sort, which allocates nothing and leaves ordered events alone).
    for (std::size_t i = 1; i < due.size(); ++i) {
        const MidiEvent event = due[i];
        std::size_t j = i;
        for (; j > 0 && due[j - 1].offset > event.offset; --j)
            due[j] = due[j - 1];
        due[j] = event;
    }
}

int64_t PluginSequence::songPosition(int32_t frameBase) const {
    const bool fromHost = timeInfo->host.playing.load(std::memory_order_relaxed);
    return fromHost ? hostSongPosition(timeInfo->host, sampleRate->get()) + frameBase
                    : int64_t{timeInfo->internal.samplePosition};
}

int64_t PluginSequence::loopPosition(int32_t frameBase) const {
    // Before the song's start (a host's pre-roll) the position is negative; the loop runs there
    // too, so the block starts that far before a loop boundary, not at the loop's start.
    int64_t s = songPosition(frameBase) % loopLength;
    if (s < 0) s += loopLength;
    return s;
}

int64_t PluginSequence::framesToNextBar(int32_t frameBase) const {
    if (track == nullptr || loopLength <= 0 || !(samplesPerBar > 0.0)) return -1;
    const int64_t s = loopPosition(frameBase);
    // Bar k of the loop starts at k bars truncated, as the loop's length is; the loop's end
    // is the last bar line (the next pass starts there).
    auto barLine = [this](int64_t k) {
        return std::min<int64_t>(static_cast<int64_t>(static_cast<double>(k) * samplesPerBar),
                                 loopLength);
    };
    int64_t k = static_cast<int64_t>(static_cast<double>(s) / samplesPerBar);
    while (barLine(k) < s)
        ++k;
    return barLine(k) - s;
}

void PluginSequence::advance(int32_t frames, int32_t frameBase) {
    AudioTimeInfo& internal = timeInfo->internal;
    if (!timeInfo->nowPlaying.isPlaying()) {
        internal.samplePosition = 0;
        run.valid = false;
        return;
    }
    if (rhythm->tracks.empty() || track == nullptr || loopLength <= 0) {
        run.valid = false;
        return;
    }

    const bool fromHost = timeInfo->host.playing.load(std::memory_order_relaxed);
    timeInfo->positionSource = fromHost ? kPositionFromHost : kPositionInternal;
    const int64_t song = songPosition(frameBase);
    int64_t s = loopPosition(frameBase);
    int64_t pass = (song - s) / loopLength; // the pass of the loop, counted from the song's start

    // One window per loop pass the block touches: up to the loop's end, then from its start
    // again, as often as the block is longer than the loop. Each window holds every event at
    // most once, so the reserved list never grows; its events go out before the next window's.
    int64_t base = 0;
    while (base < frames) {
        const int64_t n = std::min<int64_t>(frames - base, loopLength - s);
        collectEvents(pass, static_cast<int32_t>(s), static_cast<int32_t>(n),
                      static_cast<int32_t>(frameBase + base));
        for (const MidiEvent& event : due)
            engine->midiEvent(event);
        base += n;
        s = 0;
        ++pass;
    }

    // Wraps instead of overflowing after about twelve hours at 48 kHz.
    internal.samplePosition =
        static_cast<int32_t>(static_cast<uint32_t>(internal.samplePosition) + uint32_t(frames));
}

} // namespace zo
