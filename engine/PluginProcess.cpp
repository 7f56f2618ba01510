#include "engine/PluginProcess.h"

#include "library/AudioStreamWav.h"
#include "library/LibraryFiles.h"
#include "support/Folders.h"
#include "support/Log.h"
#include "support/Message.h"

#include <boost/property_tree/ini_parser.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace zo {

namespace {

constexpr std::size_t kReservedNoteChannels = 64;
// Host MIDI events one block can hold back until their frames come; beyond them, an event acts
// when it arrives.
constexpr std::size_t kHostEventCapacity = 2048;

// The release steps per frame, from the rate, each as 1 / (rate / divisor) or 1 / (rate * seconds)
// in floats, in that order: from full level a choke ends in 1/7.5 s (133 1/3 ms), a released
// note in 2.5 s and a voice the sustain pedal held in 1/20 s (50 ms).
constexpr float kChokeReleaseDivisor = 7.5f;
constexpr float kNoteReleaseSeconds = 2.5f;
constexpr float kSustainReleaseDivisor = 20.0f;

// The pitch ratio of a voice tuned by `cents`: exactly 1 at 0 cents, where the voice plays its
// sample as it is.
double pitchRatio(double cents) {
    return cents == 0.0 ? 1.0 : std::exp2(cents / 1200.0);
}

// A stroke's pan control moves the channel's place in the stereo image: towards the left edge
// by -100 .. 0, towards the right by 0 .. 100, scaling the distance to that edge; 0 keeps it
// exactly, and the sine pan law applies to the result as to any channel's pan.
float strokePan(float channelPan, int32_t pan) {
    if (pan < 0) return channelPan * (1.0f + static_cast<float>(pan) / 100.0f);
    if (pan > 0) return channelPan + (1.0f - channelPan) * static_cast<float>(pan) / 100.0f;
    return channelPan;
}

// Reports an error that ends the engine's creation, as the log and the user see it.
void reportCreationFailure(const std::exception& e) {
    if (logAccepts(kLogLevelError))
        logWrite(std::string("error - PluginProcess::PluginProcess(): ") + e.what());
    showMessage(e.what(), "Error");
}

std::string resolveDataFolder() {
    // The log's folder does not depend on the settings, so the log is ready before the settings
    // are read: a settings error that fails this creation still reaches the file.
    configureLog();
    try {
        return dataFolder();
    } catch (const boost::property_tree::ini_parser_error&) {
        throw; // the settings reader has shown and logged it already: the user sees it once
    } catch (const std::exception& e) {
        reportCreationFailure(e);
        throw;
    }
}

} // namespace

PluginProcess::PluginProcess() : dataFolder(resolveDataFolder()) {
    construct();
}

PluginProcess::PluginProcess(const std::string& folder) : dataFolder(folder) {
    configureLog();
    construct();
}

void PluginProcess::construct() {
    applySampleRate(44100.0f); // the kit waits for the host's rate
    audioData = std::make_shared<audio::PluginAudioData>();
    mixKernel = bestMixKernel();
    noteChannels.reserve(kReservedNoteChannels);
    hostEvents.reserve(kHostEventCapacity);

    const LibraryFiles files = findLibraryFiles(dataFolder);
    try {
        kit = std::make_unique<KitSession>(files, &sampleRate, kDefaultKit);
    } catch (const std::exception& e) {
        reportCreationFailure(e);
        throw;
    }

    try {
        arrangement =
            std::make_unique<Arrangement>(readRhythmLibrary(dataFolder), this, &time, &sampleRate);
    } catch (...) {
        // The destructor does not run for a half-built engine: stop the loader here.
        kit.reset();
        throw;
    }
}

PluginProcess::~PluginProcess() {
    kit.reset(); // the loader thread ends before anything it uses is released
}

void PluginProcess::setSampleRate(float rate) {
    const bool changed = rate != sampleRate.get() && std::isfinite(rate) && rate > 0.0f;
    applySampleRate(rate);
    kit->rateTold(changed);
}

void PluginProcess::applySampleRate(float rate) {
    sampleRate.set(rate);
    chokeReleaseStep = 1.0f / (rate / kChokeReleaseDivisor);
    noteReleaseStep = 1.0f / (rate * kNoteReleaseSeconds);
    sustainReleaseStep = 1.0f / (rate / kSustainReleaseDivisor);
    stealReleaseStep = 1.0f / (rate * kStealFadeSeconds);
}

void PluginProcess::setParameter(int32_t index, float value) {
    audio::AudioParam* param = audioData->param(static_cast<std::size_t>(index));
    if (!param) return;
    param->set(value);
    const float plain = param->getPlain();
    if (index == audio::kStartStop)
        time.internal.playing.store(plain > 0.9f, std::memory_order_relaxed);
}

void PluginProcess::setEventListener(IEventListener* newListener) {
    listener.store(newListener);
    // Wait out a tempo notice that may still be calling the previous listener.
    while (listenerCalls.load() != 0)
        std::this_thread::yield();
    kit->setListener(newListener);
}

void PluginProcess::notifyTempo() {
    const double tempo = time.host.tempo;
    currentTempo.store(tempo, std::memory_order_relaxed);
    if (!(std::fabs(lastTempo - tempo) > 1e-9)) return;
    listenerCalls.fetch_add(1);
    if (IEventListener* l = listener.load()) l->onValue(kTempoEvent, 0, tempo);
    listenerCalls.fetch_sub(1);
    lastTempo = tempo;
}

int32_t PluginProcess::nextProgramFrame(int32_t after, int32_t frames) const {
    for (std::size_t i = nextHostEvent; i < hostEvents.size(); ++i) {
        const MidiEvent& event = hostEvents[i];
        if (event.offset >= frames) break;
        if (event.offset > after && (event.data[0] & 0xF0) == 0xC0) return event.offset;
    }
    return frames;
}

void PluginProcess::render(const EngineBlock& block) {
    for (std::size_t i = 0; i < block.eventCount; ++i)
        midiEvent(block.events[i]);
    if (block.time) applyHostTime(*block.time);
    process(block.outputs, block.frames, block.outputCount);
}

void PluginProcess::applyHostTime(const HostTime& host) {
    setSampleRate(host.sampleRate);
    time.host.tempo = host.tempo;
    time.internal.tempo = host.tempo;
    time.host.playing.store(host.playing, std::memory_order_relaxed);
    time.host.samplePosition = host.samplePosition;
    time.host.hasPpqPosition = host.hasPpqPosition;
    time.host.ppqPosition = host.ppqPosition;
}

void PluginProcess::process(float* const* outputs, int32_t frames, int32_t outputCount) {
    if (frames <= 0 || outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) return;
    const bool room =
        outputCount >= kOutputsWithRoom && outputs[2] != nullptr && outputs[3] != nullptr;
    notifyTempo();
    buses.prepare(frames, room);
    interpolator.prepare(frames);
    // The loader holds the swap lock only while it posts a swap or ends a switch; a block that
    // finds it taken leaves the swap waiting, and a later block answers it.
    kit->beginBlock([this](int32_t key) { removeNoteVoices(key); });
    if (!arrangement->empty()) arrangement->play(frames, *this);
    actUpTo(std::numeric_limits<int32_t>::max());
    hostEvents.clear();
    nextHostEvent = 0;

    const bool hadVoices = !voices.empty();
    const bool carried = renderVoices(frames, room);

    buses.finish(outputs, frames, room, limiterControls(), carried, hadVoices);
}

LimiterControls PluginProcess::limiterControls() const {
    LimiterControls controls;
    controls.on = audioData->param(audio::kLimiterOnOff)->getInt() == 1;
    if (controls.on) {
        controls.amount = audioData->param(audio::kLimiter)->getNormalized();
        controls.makeUp = audioData->param(audio::kMakeUp)->getNormalized();
    }
    return controls;
}

// The host's events wait in the order of their frames until process reaches them, so that each
// acts at its frame among the rhythm's own events; the rhythm's act at once, after the host's up
// to their frame.
void PluginProcess::midiEvent(const MidiEvent& event) {
    if (arrangement->isEmitting()) {
        actUpTo(event.offset);
        actOn(event, false);
    } else if (hostEvents.size() < hostEvents.capacity()) {
        const auto at = std::upper_bound(
            hostEvents.begin() + static_cast<std::ptrdiff_t>(nextHostEvent), hostEvents.end(),
            event.offset, [](int32_t offset, const MidiEvent& e) { return offset < e.offset; });
        hostEvents.insert(at, event);
    } else {
        actOn(event, true);
    }
}

bool PluginProcess::actUpTo(int32_t upTo) {
    bool selected = false;
    while (nextHostEvent < hostEvents.size() && hostEvents[nextHostEvent].offset <= upTo)
        selected = actOn(hostEvents[nextHostEvent++], true) || selected;
    return selected;
}

bool PluginProcess::actOn(const MidiEvent& event, bool fromHost) {
    const uint8_t status = event.data[0];
    const uint8_t type = status & 0xF0;
    const int32_t frame = std::max(event.offset, 0);
    if (type == 0x90) {
        if (event.data[2] != 0) noteOn(status & 0x0F, event.data[1], event.data[2], event.offset);
    } else if (type == 0xC0) {
        // The host's Program Change on any channel selects that row of the rhythm list; the
        // rhythm's own select nothing.
        if (!fromHost) return false;
        const int32_t program = event.data[1] & 0x7F;
        arrangement->programChange(program);
        return true;
    } else if (type == 0xE0) {
        // Pitch Bend, on any channel: the voices take it up at the render, for the whole block.
        pitchBend = (event.data[1] & 0x7F) | ((event.data[2] & 0x7F) << 7);
    } else if (type == 0xB0 && event.data[1] == 64) {
        if ((event.data[2] & 0x7F) == 127) {
            sustain.set(1);
        } else if (event.data[2] < 64 && sustain.set(0)) {
            releaseSustainedVoices(frame);
        }
    }
    return false;
}

void PluginProcess::noteOn(int32_t /*channel*/, int32_t note, int32_t velocity, int32_t offset) {
    // Data bytes of malformed MIDI can have their top bit set; they name no key.
    if (note < 0 || note > 127 || velocity < 1 || velocity > 127) return;
    // A muted stroke is not played at all: it neither starts voices nor releases or chokes any.
    const int32_t stroke = audio::strokeOfKey(note);
    auto strokeControl = [&](audio::StrokeParam which) {
        return audioData->param(
            static_cast<std::size_t>(audio::strokeParam(static_cast<std::size_t>(stroke), which)));
    };
    if (stroke >= 0 && strokeControl(audio::kStrokeMute)->getInt() == 1) return;
    if (kit->isSwapping(note)) return; // the key's audio is being replaced
    // A repeated note releases the voices the key already has, and the closed strokes choke the
    // open tek, from this note's frame on.
    const int32_t frame = std::max(offset, 0);
    if (note == kClosedTek || note == kClosedKa) releaseNote(kOpenTek, frame);
    releaseNote(note, frame);

    noteChannels.clear();
    int32_t rangeEnd = -1;
    if (!kit->getChannels(note, velocity, noteChannels, rangeEnd)) return;
    // A velocity outside every range plays the first layer as if its range ended at 127.
    const int32_t end = rangeEnd > 0 ? rangeEnd : 127;
    // The stroke's controls; a key without them plays at unity level, in the channels' places,
    // at the drum's tuning.
    float level = 1.0f;
    int32_t pan = 0;
    int32_t cents = audioData->param(audio::kTune)->getInt();
    if (stroke >= 0) {
        const float db = strokeControl(audio::kStrokeLevel)->getPlain();
        if (!(std::fabs(db) < audio::kUnityLevelTolerance))
            level = static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
        pan = strokeControl(audio::kStrokePan)->getInt();
        cents += strokeControl(audio::kStrokeTune)->getInt();
    }
    const bool bends = audio::bendsWithPitchBend(note);
    const double ratio = pitchRatio(cents + (bends ? bendCents : 0.0));
    for (const auto& ch : noteChannels) {
        const AudioStreamWav* stream = ch->stream.get();
        if (!stream) continue;
        Voice voice;
        voice.note = note;
        voice.gain = velocity * 127 / end;
        voice.delay = frame;
        voice.length = voice.remaining = stream->frameCount();
        voice.pan = strokePan(ch->pan, pan);
        voice.data = stream->channelData(0);
        voice.reverbChannel = ch->channelNumber == 1 ? 1 : 0;
        voice.level = level;
        voice.cents = cents;
        voice.sourceFrames = stream->frameCount();
        if (ratio != 1.0) retuneVoice(voice, ratio);
        voices.add(voice, frame, stealReleaseStep);
    }
    // Drop the references now: the loader owns the channels' lifetime.
    noteChannels.clear();
}

void PluginProcess::noteOff(int32_t channel, int32_t note) {
    if (channel == kRemoveVoices)
        removeNoteVoices(note);
    else if (note == kSustainRelease)
        releaseSustainedVoices(0);
    else
        releaseNote(note, 0);
}

void PluginProcess::removeNoteVoices(int32_t note) {
    voices.removeKey(note);
}

void PluginProcess::releaseSustainedVoices(int32_t frame) {
    voices.releaseKeysUp(sustainReleaseStep, frame);
}

void PluginProcess::releaseNote(int32_t note, int32_t frame) {
    voices.releaseKey(note, note == kOpenTek ? chokeReleaseStep : noteReleaseStep, sustain.isOn(),
                      frame);
}

double PluginProcess::currentBendCents() const {
    const int32_t range = audioData->param(audio::kBendRange)->getInt();
    const int32_t offset = pitchBend - 8192;
    // 0 and 16383 bend the whole range down and up; 8192 not at all.
    const double reach = offset < 0 ? 8192.0 : 8191.0;
    return static_cast<double>(offset) / reach * range * 100.0;
}

// One bend per block: the last Pitch Bend before the render applies to the block's every frame,
// also to the frames before that event's own, and to notes the block started before it.
void PluginProcess::applyPitchBend() {
    const double bend = currentBendCents();
    if (bend == bendCents) return;
    bendCents = bend;
    for (int32_t slot = voices.first(); slot != VoicePool::kNone; slot = voices.next(slot)) {
        Voice& voice = voices.at(slot);
        if (!audio::bendsWithPitchBend(voice.note)) continue;
        const double ratio = pitchRatio(voice.cents + bend);
        // An untuned voice back at ratio 1 stays on its plain path.
        if (voice.tuned != 0 || ratio != 1.0) retuneVoice(voice, ratio);
    }
}

bool PluginProcess::renderVoices(int32_t frames, bool room) {
    applyPitchBend();
    // A changed control is heard as a step only in voices that sound on from an earlier block;
    // after silence, a block takes the controls as they are.
    const bool carried = voices.anyCarried();
    // The parameters are read once per block: every voice of a block renders with the same
    // volume and decay, whatever another thread writes meanwhile.
    VoiceBlock block;
    block.left = buses.main().channels[0].data();
    block.right = buses.main().channels[1].data();
    block.frames = frames;
    block.gainScale = voiceGainScale;
    block.noteReleaseStep = noteReleaseStep;
    block.interpolator = &interpolator;
    // A changed "Master Volume" moves from the last block's value to the new one over this block:
    // the voices mix at unit volume and the ramp scales their sum.
    const float volume = audioData->param(audio::kMasterVolume)->getNormalized();
    const bool volumeRamp = carried && volume != lastVolume;
    const float volumeFrom = lastVolume;
    lastVolume = volume;
    if (voices.empty()) return carried;
    block.volume = volumeRamp ? 1.0f : volume;
    block.decay = reverbCurve.lookup(audioData->param(audio::kReverb)->getNormalized());
    VoiceBlock roomBlock = block;
    roomBlock.left = buses.room().channels[0].data();
    roomBlock.right = buses.room().channels[1].data();
    // Each voice's samples are fetched while the voice before it is mixed.
    prefetchSamples(upcomingSamples(voices.at(voices.first()), frames));
    // The last frame taken up by the voices rendered so far, which began before the next ones
    // (the list holds the voices in the order of their first frames).
    int32_t takenUntil = -1;
    for (int32_t slot = voices.first(); slot != VoicePool::kNone; slot = voices.next(slot)) {
        Voice& voice = voices.at(slot);
        const int32_t following = voices.next(slot);
        const SampleSpan next = following != VoicePool::kNone
                                    ? upcomingSamples(voices.at(following), frames)
                                    : SampleSpan{};
        if (voice.remaining == voice.length && voice.delay < frames) {
            // The voice begins in this block; after silence, the decay clock begins with it.
            if (takenUntil < voice.delay)
                decayClock = (kDecayPeriod - voice.delay % kDecayPeriod) % kDecayPeriod;
            voice.decayPhase = (decayClock + voice.delay) % kDecayPeriod;
        }
        const bool toRoom = room && voice.reverbChannel != 0;
        takenUntil = std::max(
            takenUntil, renderVoice(voice, toRoom ? roomBlock : block, panLaw, mixKernel, next));
    }
    decayClock = (decayClock + frames) % kDecayPeriod;
    voices.removeFinished();
    if (volumeRamp) {
        applyGainRamp(block.left, frames, volumeFrom, volume);
        applyGainRamp(block.right, frames, volumeFrom, volume);
        if (room) {
            applyGainRamp(roomBlock.left, frames, volumeFrom, volume);
            applyGainRamp(roomBlock.right, frames, volumeFrom, volume);
        }
    }
    return carried;
}

} // namespace zo
