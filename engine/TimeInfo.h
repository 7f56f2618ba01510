#pragma once

// Host and internal time. The engine writes the host record from every block's HostTime, on the
// audio thread; the "Start / Stop" parameter writes internal.playing on whichever thread sets it;
// the selected rhythm's sequence reads both once per block on the audio thread and decides
// through NowPlaying whether the rhythm runs and which position it follows. A host that tells its
// musical position (quarter notes) is followed by it, so that the rhythm keeps to the host's bars
// through tempo changes; otherwise by its sample position.

#include <atomic>
#include <cstdint>

namespace zo {

class AudioTimeInfo {
public:
    virtual ~AudioTimeInfo() = default;

    // Audio thread, like every field but `playing`.
    int32_t samplePosition = 0;
    double tempo = 0.0; // quarter notes per minute
    // The song position in quarter notes from the song's start, for a host that tells it
    // (hasPpqPosition); written with the other host fields before every block.
    double ppqPosition = 0.0;
    bool hasPpqPosition = false;
    // Any thread: the internal record's is written by setParameter on its caller's thread, the
    // host's by the audio thread, and the audio thread reads both: one atomic byte.
    std::atomic<bool> playing{false};
};

// Whether the rhythm runs, from the instrument's switch and the host's
// transport: the switch must be on; turning it on starts the rhythm at once;
// while it is on, the host starting its transport starts the rhythm and the
// host stopping stops it until the host starts again or the switch is turned
// off and on.
class NowPlaying {
public:
    // Control thread.
    NowPlaying(const AudioTimeInfo* host, const AudioTimeInfo* internal)
        : host(host), internal(internal) {}
    virtual ~NowPlaying() = default;

    // Audio thread, once per block of the selected rhythm.
    bool isPlaying();

private:
    const AudioTimeInfo* host;
    const AudioTimeInfo* internal;
    bool hostWasPlaying = false;
    bool running = false;
    bool switchWasOn = false;
};

enum PositionSource : int32_t { kPositionFromHost = 1, kPositionInternal = 2 };

// The engine's two time records. Audio thread, apart from internal.playing (see AudioTimeInfo).
class AudioTimeInfoDouble {
public:
    AudioTimeInfoDouble() = default;
    virtual ~AudioTimeInfoDouble() = default;
    AudioTimeInfoDouble(const AudioTimeInfoDouble&) = delete;
    AudioTimeInfoDouble& operator=(const AudioTimeInfoDouble&) = delete;

    AudioTimeInfo host;
    AudioTimeInfo internal;
    NowPlaying nowPlaying{&host, &internal};
    // The position the last advance followed (PositionSource).
    int32_t positionSource = 0;
};

} // namespace zo
