// A small JACK client that plays a host's part around another JACK client (an LV2 host running
// the instrument): it sends MIDI notes into the client's MIDI input, can run the JACK transport
// as its timebase master at a fixed tempo, and listens to the client's audio outputs.
//
//   tombelo-jack-probe --wait-server
//       waits until the JACK server named by JACK_DEFAULT_SERVER answers.
//   tombelo-jack-probe --target CLIENT [--note KEY] [--transport] [--audio-only] [--cycles N]
//                      [--record FILE] [--outputs FIRST]
//       connects to CLIENT's ports, then per process cycle: sends KEY (velocity 127) every 64
//       cycles when --note is given, rolls the transport at 120 beats per minute from frame 0
//       when --transport is given, and records both outputs. Ends as soon as it has heard sound
//       and recorded a little more (exit 0), or after N cycles without sound (exit 1).
//       --audio-only: CLIENT has no MIDI input (a program that takes its MIDI elsewhere); only
//       its outputs are connected.
//       --outputs FIRST: listens to CLIENT's audio outputs FIRST and FIRST + 1 (counting from 1,
//       in the order CLIENT registered them) instead of its first two.
//
// Every wait is bounded by a number of attempts or process cycles.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kTempo = 120.0;
constexpr int kNoteInterval = 64;
constexpr int kCyclesAfterSound = 200;
constexpr float kSoundThreshold = 1e-4f;
constexpr int kConnectAttempts = 200;
constexpr auto kAttemptPause = std::chrono::milliseconds(50);

struct Probe {
    jack_client_t* client = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* inputs[2] = {nullptr, nullptr};
    int note = -1;
    bool transport = false;
    bool audioOnly = false;
    int64_t maxCycles = 3000;

    std::vector<float> recorded[2];
    std::atomic<int64_t> cycles{0};
    std::atomic<int64_t> soundCycle{-1};
    std::atomic<float> peak{0.0f};
    std::atomic<bool> done{false};
    std::size_t frames = 0;
};

int process(jack_nframes_t nframes, void* arg) {
    auto& probe = *static_cast<Probe*>(arg);
    const int64_t cycle = probe.cycles.load(std::memory_order_relaxed);

    void* midi = jack_port_get_buffer(probe.midiOut, nframes);
    jack_midi_clear_buffer(midi);
    if (probe.note >= 0 && !probe.done.load() && cycle % kNoteInterval == 0) {
        const jack_midi_data_t on[3] = {0x90, static_cast<jack_midi_data_t>(probe.note), 127};
        jack_midi_event_write(midi, 0, on, 3);
    }

    float blockPeak = 0.0f;
    for (int channel = 0; channel < 2; ++channel) {
        const auto* in =
            static_cast<const float*>(jack_port_get_buffer(probe.inputs[channel], nframes));
        std::vector<float>& out = probe.recorded[channel];
        for (jack_nframes_t i = 0; i < nframes; ++i) {
            blockPeak = std::max(blockPeak, std::fabs(in[i]));
            if (probe.frames + i < out.size()) out[probe.frames + i] = in[i];
        }
    }
    probe.frames += nframes;
    if (blockPeak > probe.peak.load(std::memory_order_relaxed)) probe.peak.store(blockPeak);
    if (blockPeak > kSoundThreshold && probe.soundCycle.load() < 0) probe.soundCycle.store(cycle);

    const int64_t heard = probe.soundCycle.load();
    if ((heard >= 0 && cycle >= heard + kCyclesAfterSound) || cycle + 1 >= probe.maxCycles)
        probe.done.store(true);
    probe.cycles.store(cycle + 1, std::memory_order_relaxed);
    return 0;
}

// Bar, beat and tick of the running transport at a fixed tempo in 4/4.
void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void*) {
    const double beats =
        static_cast<double>(position->frame) / position->frame_rate * kTempo / 60.0;
    position->valid = JackPositionBBT;
    position->beats_per_bar = 4.0f;
    position->beat_type = 4.0f;
    position->ticks_per_beat = 1920.0;
    position->beats_per_minute = kTempo;
    const auto wholeBeats = static_cast<int64_t>(std::floor(beats));
    position->bar = static_cast<int32_t>(wholeBeats / 4) + 1;
    position->beat = static_cast<int32_t>(wholeBeats % 4) + 1;
    position->tick = static_cast<int32_t>((beats - static_cast<double>(wholeBeats)) * 1920.0);
    position->bar_start_tick = static_cast<double>(position->bar - 1) * 4.0 * 1920.0;
}

jack_client_t* openClient(const char* name) {
    jack_status_t status;
    return jack_client_open(name, JackNoStartServer, &status);
}

bool waitForServer() {
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (jack_client_t* client = openClient("tombelo-probe-wait")) {
            jack_client_close(client);
            return true;
        }
        std::this_thread::sleep_for(kAttemptPause);
    }
    return false;
}

// The target's ports of one kind, waiting for them to appear.
std::vector<std::string> findPorts(jack_client_t* client, const std::string& target,
                                   const char* type, unsigned long flags, std::size_t count) {
    const std::string pattern = "^" + target + ":";
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        std::vector<std::string> names;
        if (const char** ports = jack_get_ports(client, pattern.c_str(), type, flags)) {
            for (const char** p = ports; *p; ++p)
                names.emplace_back(*p);
            jack_free(ports);
        }
        if (names.size() >= count) return names;
        std::this_thread::sleep_for(kAttemptPause);
    }
    return {};
}

void writeLe(std::FILE* file, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

// 32-bit float stereo WAV, for a person to listen to what the instrument played.
bool writeWav(const std::string& path, const Probe& probe, uint32_t rate) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const auto frames = static_cast<uint32_t>(std::min(probe.frames, probe.recorded[0].size()));
    const uint32_t dataBytes = frames * 2 * 4;
    std::fwrite("RIFF", 1, 4, file);
    writeLe(file, 36 + dataBytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, file);
    writeLe(file, 16, 4);
    writeLe(file, 3, 2); // IEEE float
    writeLe(file, 2, 2);
    writeLe(file, rate, 4);
    writeLe(file, rate * 8, 4);
    writeLe(file, 8, 2);
    writeLe(file, 32, 2);
    std::fwrite("data", 1, 4, file);
    writeLe(file, dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i)
        for (const auto& channel : probe.recorded)
            std::fwrite(&channel[i], sizeof(float), 1, file);
    return std::fclose(file) == 0;
}

int usage() {
    std::fprintf(stderr, "usage: tombelo-jack-probe --wait-server\n"
                         "       tombelo-jack-probe --target CLIENT [--note KEY] [--transport]"
                         " [--audio-only] [--cycles N] [--record FILE] [--outputs FIRST]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Probe probe;
    std::string target;
    std::string recordPath;
    int firstOutput = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--wait-server") {
            if (waitForServer()) return 0;
            std::fprintf(stderr, "tombelo-jack-probe: the JACK server does not answer\n");
            return 1;
        } else if (arg == "--target" && hasValue) {
            target = argv[++i];
        } else if (arg == "--note" && hasValue) {
            probe.note = std::atoi(argv[++i]);
        } else if (arg == "--transport") {
            probe.transport = true;
        } else if (arg == "--audio-only") {
            probe.audioOnly = true;
        } else if (arg == "--cycles" && hasValue) {
            probe.maxCycles = std::atoll(argv[++i]);
        } else if (arg == "--record" && hasValue) {
            recordPath = argv[++i];
        } else if (arg == "--outputs" && hasValue) {
            firstOutput = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if (target.empty() || probe.maxCycles <= 0 || firstOutput < 1) return usage();

    probe.client = openClient("tombelo-probe");
    if (!probe.client) {
        std::fprintf(stderr, "tombelo-jack-probe: cannot reach the JACK server\n");
        return 1;
    }
    const jack_nframes_t blockSize = jack_get_buffer_size(probe.client);
    const jack_nframes_t rate = jack_get_sample_rate(probe.client);
    for (auto& channel : probe.recorded)
        channel.assign(static_cast<std::size_t>(probe.maxCycles) * blockSize, 0.0f);
    probe.midiOut =
        jack_port_register(probe.client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    probe.inputs[0] =
        jack_port_register(probe.client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    probe.inputs[1] =
        jack_port_register(probe.client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!probe.midiOut || !probe.inputs[0] || !probe.inputs[1]) {
        std::fprintf(stderr, "tombelo-jack-probe: cannot register ports\n");
        jack_client_close(probe.client);
        return 1;
    }

    const auto midiIns = probe.audioOnly ? std::vector<std::string>{""}
                                         : findPorts(probe.client, target, JACK_DEFAULT_MIDI_TYPE,
                                                     JackPortIsInput, 1);
    const auto first = static_cast<std::size_t>(firstOutput - 1);
    const auto audioOuts =
        findPorts(probe.client, target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, first + 2);
    if (midiIns.empty() || audioOuts.size() < first + 2) {
        std::fprintf(stderr, "tombelo-jack-probe: %s has no MIDI input or no stereo output\n",
                     target.c_str());
        jack_client_close(probe.client);
        return 1;
    }

    // Nothing may change the transport or the cycle count before the connections are made.
    jack_set_process_callback(probe.client, process, &probe);
    if (probe.transport) {
        jack_set_timebase_callback(probe.client, 0, timebase, nullptr);
        jack_transport_locate(probe.client, 0);
    }
    if (jack_activate(probe.client) != 0) {
        std::fprintf(stderr, "tombelo-jack-probe: cannot activate\n");
        jack_client_close(probe.client);
        return 1;
    }
    bool connected = probe.audioOnly || jack_connect(probe.client, jack_port_name(probe.midiOut),
                                                     midiIns[0].c_str()) == 0;
    for (int channel = 0; channel < 2; ++channel)
        connected = connected && jack_connect(probe.client, audioOuts[first + channel].c_str(),
                                              jack_port_name(probe.inputs[channel])) == 0;
    if (!connected) {
        std::fprintf(stderr, "tombelo-jack-probe: cannot connect to %s\n", target.c_str());
        jack_client_close(probe.client);
        return 1;
    }
    if (probe.transport) jack_transport_start(probe.client);

    // The server's cycles end this loop; the poll count only guards against a server that
    // stopped calling.
    for (int64_t polls = 0; !probe.done.load() && polls < probe.maxCycles * 4; ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (probe.transport) jack_transport_stop(probe.client);
    jack_deactivate(probe.client);
    jack_client_close(probe.client);

    if (!recordPath.empty() && !writeWav(recordPath, probe, rate))
        std::fprintf(stderr, "tombelo-jack-probe: cannot write %s\n", recordPath.c_str());
    const int64_t heard = probe.soundCycle.load();
    const float peak = probe.peak.load();
    if (heard < 0) {
        std::printf("silent for %lld cycles of %u frames\n",
                    static_cast<long long>(probe.cycles.load()), blockSize);
        return 1;
    }
    std::printf("sound from cycle %lld (of %u frames), peak %.1f dBFS\n",
                static_cast<long long>(heard), blockSize, 20.0 * std::log10(peak));
    return 0;
}
