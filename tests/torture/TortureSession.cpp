#include "TortureSession.h"

#include "Watchdog.h"
#include "common/HostedPluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zo::torture {

namespace {

constexpr int kMaxBlock = 8192;
// The demo kit's dum: it loads first.
constexpr int kSoundKey = 36;
// How long a kit may take to load before "no sound" is a finding (sanitized builds are slow).
constexpr double kSoundWaitSeconds = 90.0;
constexpr std::size_t kKeptStates = 8;
const double kRates[] = {8000,  11025, 16000, 22050, 24000,  32000,
                         44100, 48000, 88200, 96000, 176400, 192000};

class Random {
public:
    explicit Random(uint64_t seed) : engine(seed) {}
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
    double real(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine);
    }
    bool chance(double p) { return real(0.0, 1.0) < p; }
    uint64_t bits() { return engine(); }

private:
    std::mt19937_64 engine;
};

// A host's transport: runs on from block to block, and now and then jumps, loops, changes its
// tempo or meter, stops, or has no position at all.
class TorturePlayHead final : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        if (absent) return {};
        return info;
    }

    void next(Random& random, double rate, int frames) {
        absent = random.chance(0.01);
        if (random.chance(0.04))
            info.setBpm(random.chance(0.2) ? randomExtremeTempo(random) : random.real(20.0, 300.0));
        if (random.chance(0.02))
            info.setTimeSignature(TimeSignature{random.between(1, 32), 1 << random.between(0, 5)});
        if (random.chance(0.03)) toggleLoop(random);
        if (random.chance(0.04)) info.setIsPlaying(!info.getIsPlaying());
        if (random.chance(0.01)) info.setIsRecording(!info.getIsRecording());
        if (random.chance(0.04))
            jump(random);
        else
            advance(rate, frames);
        if (random.chance(0.01)) info.setBpm({});
        if (random.chance(0.01)) info.setPpqPosition({});
    }

private:
    static double randomExtremeTempo(Random& random) {
        const double tempos[] = {1.0, 5.0, 999.0, 2000.0, 0.5};
        return tempos[random.between(0, 4)];
    }

    void toggleLoop(Random& random) {
        const double start = random.real(-4.0, 64.0);
        info.setIsLooping(!info.getIsLooping());
        // Sometimes an empty or reversed loop, which hosts do send.
        info.setLoopPoints(LoopPoints{start, start + random.real(-1.0, 16.0)});
    }

    void jump(Random& random) {
        const double quarters =
            random.chance(0.1) ? random.real(-64.0, 0.0) : random.real(0.0, 100000.0);
        info.setPpqPosition(quarters);
        info.setTimeInSamples(random.chance(0.1) ? -int64_t(random.between(0, 1 << 20))
                                                 : int64_t(random.bits() >> 24));
        setBarStart();
    }

    void advance(double rate, int frames) {
        const double tempo = info.getBpm().orFallback(120.0);
        double quarters = info.getPpqPosition().orFallback(0.0) + frames / rate * tempo / 60.0;
        const auto loop = info.getLoopPoints();
        if (info.getIsLooping() && loop && loop->ppqEnd > loop->ppqStart && quarters > loop->ppqEnd)
            quarters = loop->ppqStart;
        info.setPpqPosition(quarters);
        info.setTimeInSamples(info.getTimeInSamples().orFallback(0) + frames);
        info.setTimeInSeconds(static_cast<double>(*info.getTimeInSamples()) / rate);
        setBarStart();
    }

    void setBarStart() {
        const auto meter = info.getTimeSignature().orFallback(TimeSignature{});
        const double bar = meter.numerator * 4.0 / std::max(1, meter.denominator);
        const double quarters = info.getPpqPosition().orFallback(0.0);
        info.setPpqPositionOfLastBarStart(std::floor(quarters / bar) * bar);
        info.setBarCount(static_cast<int64_t>(std::floor(quarters / bar)));
    }

    PositionInfo info;
    bool absent = false;
};

juce::MidiMessage randomSysEx(Random& random) {
    std::vector<juce::uint8> body(static_cast<std::size_t>(
        random.chance(0.05) ? random.between(1000, 20000) : random.between(0, 64)));
    for (auto& byte : body)
        byte = static_cast<juce::uint8>(random.between(0, 127));
    // An empty message too (F0 F7); JUCE copies the body, which must not be null even then.
    const juce::uint8 none = 0;
    return juce::MidiMessage::createSysExMessage(body.empty() ? &none : body.data(),
                                                 static_cast<int>(body.size()));
}

juce::MidiMessage randomMessage(Random& random) {
    const int channel = random.between(1, 16);
    const int data = random.between(0, 127);
    switch (random.between(0, 9)) {
    case 0:
    case 1:
    case 2:
        return juce::MidiMessage::noteOn(channel, data, juce::uint8(random.between(0, 127)));
    case 3:
        return juce::MidiMessage::noteOff(channel, data);
    case 4:
        return juce::MidiMessage::controllerEvent(channel, data, random.between(0, 127));
    case 5:
        return juce::MidiMessage::programChange(channel, data);
    case 6:
        return juce::MidiMessage::pitchWheel(channel, random.between(0, 16383));
    case 7:
        return juce::MidiMessage::channelPressureChange(channel, data);
    case 8:
        return juce::MidiMessage::aftertouchChange(channel, data, random.between(0, 127));
    default:
        return randomSysEx(random);
    }
}

// The host's MIDI for one block: mostly a few events, now and then a storm of thousands of
// notes (and whatever else) at random frames.
void randomMidi(Random& random, juce::MidiBuffer& midi, int frames) {
    midi.clear();
    const bool storm = random.chance(0.03);
    const int count =
        storm ? random.between(1000, 6000) : (random.chance(0.6) ? 0 : random.between(1, 8));
    for (int i = 0; i < count; ++i) {
        const int at = frames > 0 ? random.between(0, frames - 1) : 0;
        if (storm && random.chance(0.8))
            midi.addEvent(juce::MidiMessage::noteOn(1, random.between(30, 60),
                                                    juce::uint8(random.between(1, 127))),
                          at);
        else
            midi.addEvent(randomMessage(random), at);
    }
}

// The size of the data JUCE's VST3 wrapper puts after the plug-in's own state: eight zero bytes,
// its own data, that data's size in eight bytes and "JUCEPrivateData"; 0 where there is none.
std::size_t juceTrailerSize(const std::vector<uint8_t>& chunk) {
    static const std::string magic = "JUCEPrivateData";
    if (chunk.size() < magic.size() + 16 ||
        std::memcmp(chunk.data() + chunk.size() - magic.size(), magic.data(), magic.size()) != 0)
        return 0;
    uint64_t size = 0;
    std::memcpy(&size, chunk.data() + chunk.size() - magic.size() - 8, 8);
    return size <= chunk.size() - magic.size() - 16 ? std::size_t(size) + magic.size() + 16 : 0;
}

// Up to 24 bytes of a state from `at`, printable ones as they are.
std::string excerpt(const juce::MemoryBlock& state, std::size_t at) {
    std::string text = "\"";
    for (std::size_t i = at; i < state.getSize() && i < at + 24; ++i) {
        const auto byte = static_cast<unsigned char>(state[i]);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        text += byte >= 32 && byte < 127 ? std::string(1, char(byte)) : std::string(hex);
    }
    return text + "\"";
}

// Where the plug-in's own states inside two host states first differ, with the entry's key (the
// text before the difference).
std::string pluginStateDifference(const juce::MemoryBlock& a, const juce::MemoryBlock& b,
                                  bool lv2) {
    const std::vector<uint8_t> first = zo::test::pluginStateOf(a, lv2);
    const std::vector<uint8_t> second = zo::test::pluginStateOf(b, lv2);
    std::size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at])
        ++at;
    if (at == first.size() && at == second.size()) return "; the plug-in's own states are equal";
    std::size_t key = at;
    while (key > 0 && first[key - 1] != 0)
        --key;
    while (key > 0 && first[key - 1] == 0)
        --key;
    while (key > 0 && first[key - 1] >= 32 && first[key - 1] < 127)
        --key;
    std::string text = "; the plug-in's own state differs from its byte " + std::to_string(at) +
                       ", in the entry \"";
    for (std::size_t i = key; i < first.size() && first[i] != 0; ++i)
        text += char(first[i]);
    return text + "\"";
}

std::string sizeText(std::size_t bytes) {
    return std::to_string(bytes) + " bytes";
}

class Session {
public:
    explicit Session(const SessionOptions& options)
        : options(options), random(options.seed), lv2(options.format == "LV2") {
        formats.addDefaultFormats();
    }
    ~Session() { destroy(); }

    int run();

private:
    bool findDescription();
    bool create();
    void destroy();
    void prepare(bool release);
    void chooseRateAndBlock();
    void step();
    void processBlocks(int count);
    void process(int frames);
    bool outputFinite(int frames, const char* call);
    bool outputSounds(int frames) const;
    void changeParameters(Random& from, Slot slot);
    void startParameterThread();
    void stopParameterThread();
    juce::MemoryBlock saveState();
    void restoreState(const juce::MemoryBlock& state, const std::string& what);
    std::vector<float> parameterValues();
    void roundTrip();
    void restoreDamaged();
    juce::MemoryBlock damage(const juce::MemoryBlock& valid, std::string& what);
    std::vector<uint8_t> hugeChunk(const std::vector<uint8_t>& chunk, std::string& what);
    void checkSound(const std::string& after);
    void changeBuses();
    void programsAndTexts();

    SessionOptions options;
    Random random;
    bool lv2;
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    double rate = 48000.0;
    int maxBlock = 512;
    TorturePlayHead playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::thread parameterThread;
    std::atomic<bool> parametersRunning{false};
    // The second thread has changed parameters since the last round trip: a parameter both
    // threads set may end with the value of either in the plug-in, whatever the host last cached.
    bool parametersRaced = false;
    std::vector<juce::MemoryBlock> savedStates;
    bool nonFiniteReported = false;
    // The plug-in's own parameters, and those a VST3 host's plug-in has besides (one per MIDI
    // controller and channel, which the wrapper turns into controller messages).
    std::vector<juce::AudioProcessorParameter*> controls;
    std::vector<juce::AudioProcessorParameter*> controllers;
};

bool Session::findDescription() {
    juce::AudioPluginFormat* format = nullptr;
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat(i)->getName() == juce::String(options.format))
            format = formats.getFormat(i);
    if (format == nullptr) return false;
    juce::OwnedArray<juce::PluginDescription> types;
    if (lv2) {
        // The folder holding the bundle is searched like any LV2 path.
        format->searchPathsForPlugins(
            juce::FileSearchPath(juce::File(options.bundle).getParentDirectory().getFullPathName()),
            true, false);
        format->findAllTypesForFile(types, options.uri);
    } else {
        format->findAllTypesForFile(types, options.bundle);
    }
    if (types.isEmpty()) return false;
    description = *types[0];
    return true;
}

void Session::chooseRateAndBlock() {
    rate = random.chance(0.2) ? random.between(8000, 192000) : kRates[random.between(0, 11)];
    if (random.chance(0.15))
        maxBlock = random.between(1, 16);
    else if (random.chance(0.15))
        maxBlock = kMaxBlock;
    else
        maxBlock = static_cast<int>(std::exp2(random.real(1.0, 13.0)));
}

bool Session::create() {
    chooseRateAndBlock();
    juce::String error;
    {
        TimedCall call(kHostThread, "createPluginInstance");
        plugin = formats.createPluginInstance(description, rate, maxBlock, error);
    }
    if (!plugin) {
        reportFinding("cannot create the plug-in: " + error.toStdString());
        return false;
    }
    plugin->setPlayHead(&playHead);
    controls.clear();
    controllers.clear();
    for (auto* parameter : plugin->getParameters())
        (parameter->getName(100).startsWith("MIDI CC ") ? controllers : controls)
            .push_back(parameter);
    changeBuses();
    return true;
}

void Session::destroy() {
    stopParameterThread();
    if (!plugin) return;
    TimedCall call(kHostThread, "destroy");
    controls.clear();
    controllers.clear();
    plugin.reset();
}

void Session::prepare(bool release) {
    if (release) {
        TimedCall call(kHostThread, "releaseResources");
        plugin->releaseResources();
    }
    TimedCall call(kHostThread, "prepareToPlay(" + std::to_string(int(rate)) + " Hz, " +
                                    std::to_string(maxBlock) + " frames)");
    plugin->prepareToPlay(rate, maxBlock);
}

// The buses a host may ask for, each followed by prepareToPlay as a host must: the "Room" bus on
// or off, the input on or off, and now and then a layout the plug-in must refuse.
void Session::changeBuses() {
    {
        TimedCall call(kHostThread, "bus layout");
        if (auto* room = plugin->getBus(false, 1)) room->enable(random.chance(0.5));
        if (auto* input = plugin->getBus(true, 0)) input->enable(random.chance(0.7));
        if (random.chance(0.1)) {
            auto layout = plugin->getBusesLayout();
            layout.getChannelSet(false, 0) = juce::AudioChannelSet::mono();
            if (plugin->setBusesLayout(layout)) reportFinding("a mono main output was accepted");
        }
    }
    prepare(false);
}

int Session::run() {
    if (!findDescription()) {
        std::fprintf(stderr, "no %s plug-in found in %s\n", options.format.c_str(),
                     options.bundle.c_str());
        return 2;
    }
    if (!create()) return 3;
    // Destroyed while the kit loads: right after creation, or after a block or two.
    if (random.chance(0.3)) {
        processBlocks(random.between(0, 2));
        destroy();
        if (!create()) return 3;
    }
    for (int i = 0; i < options.steps && plugin; ++i)
        step();
    checkSound("the session");
    destroy();
    return findingCount() == 0 ? 0 : 3;
}

void Session::step() {
    const int choice = random.between(0, 99);
    if (choice < 45)
        processBlocks(random.between(1, 24));
    else if (choice < 52)
        startParameterThread();
    else if (choice < 56)
        stopParameterThread();
    else if (choice < 64)
        roundTrip();
    else if (choice < 74)
        restoreDamaged();
    else if (choice < 79) {
        stopParameterThread();
        {
            TimedCall call(kHostThread, "releaseResources");
            plugin->releaseResources();
        }
        changeBuses();
    } else if (choice < 86) {
        stopParameterThread();
        chooseRateAndBlock();
        prepare(random.chance(0.9));
    } else if (choice < 90) {
        destroy();
        if (create() && random.chance(0.5)) {
            processBlocks(random.between(0, 2));
            destroy();
            create();
        }
    } else if (choice < 95) {
        programsAndTexts();
    } else {
        TimedCall call(kHostThread, "setNonRealtime/reset");
        plugin->setNonRealtime(random.chance(0.3));
        plugin->reset();
    }
}

void Session::processBlocks(int count) {
    for (int i = 0; i < count; ++i) {
        const int frames = random.chance(0.08)   ? 0
                           : random.chance(0.08) ? 1
                           : random.chance(0.1)  ? maxBlock
                                                 : random.between(std::min(2, maxBlock), maxBlock);
        // The audio thread's own parameter changes and program choices come before the block.
        if (random.chance(0.3)) changeParameters(random, kHostThread);
        if (random.chance(0.03)) {
            TimedCall call(kHostThread, "setCurrentProgram");
            plugin->setCurrentProgram(random.between(-1, plugin->getNumPrograms()));
        }
        randomMidi(random, midi, frames);
        playHead.next(random, rate, frames);
        process(frames);
    }
}

void Session::process(int frames) {
    const int channels =
        std::max({1, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()});
    buffer.setSize(channels, frames, false, false, true);
    buffer.clear();
    if (frames > 0 && random.chance(0.2))
        for (int c = 0; c < plugin->getTotalNumInputChannels(); ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample(c, i, static_cast<float>(random.real(-1.0, 1.0)));
    const std::string name = "processBlock(" + std::to_string(frames) + " frames, " +
                             std::to_string(midi.getNumEvents()) + " events, " +
                             std::to_string(int(rate)) + " Hz)";
    {
        TimedCall call(kHostThread, name);
        plugin->processBlock(buffer, midi);
    }
    outputFinite(frames, name.c_str());
}

bool Session::outputFinite(int frames, const char* call) {
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(buffer.getSample(c, i))) {
                if (!nonFiniteReported)
                    reportFinding("non-finite sample " + std::to_string(buffer.getSample(c, i)) +
                                  " in channel " + std::to_string(c) + " at frame " +
                                  std::to_string(i) + " of " + call);
                nonFiniteReported = true;
                return false;
            }
    return true;
}

bool Session::outputSounds(int frames) const {
    for (int c = 0; c < plugin->getTotalNumOutputChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            if (std::abs(buffer.getSample(c, i)) > 1e-6f) return true;
    return false;
}

// A few parameters to random values, extremes among them, each as a host's automation does.
void Session::changeParameters(Random& from, Slot slot) {
    const int count = from.between(1, 4);
    for (int i = 0; i < count; ++i) {
        const auto& among = controllers.empty() || from.chance(0.8) ? controls : controllers;
        if (among.empty()) return;
        juce::AudioProcessorParameter* parameter =
            among[std::size_t(from.between(0, int(among.size()) - 1))];
        const float value =
            from.chance(0.2) ? float(from.between(0, 1)) : float(from.real(0.0, 1.0));
        TimedCall call(slot,
                       "parameter " + std::to_string(parameter->getParameterIndex()) + " setValue");
        parameter->setValue(value);
        // JUCE's VST3 hosting takes the message thread's lock for a text; only the host's own
        // thread, which is the message thread, asks for one.
        if (slot == kHostThread && from.chance(0.2)) (void)parameter->getCurrentValueAsText();
    }
}

// A second thread that changes parameters while the host plays, as a host's automation or
// control surface thread does.
void Session::startParameterThread() {
    if (parametersRunning) return;
    parametersRunning = true;
    parametersRaced = true;
    parameterThread = std::thread([this, seed = random.bits()] {
        Random own(seed);
        while (parametersRunning.load()) {
            changeParameters(own, kParameterThread);
            std::this_thread::sleep_for(std::chrono::microseconds(own.between(0, 2000)));
        }
    });
}

void Session::stopParameterThread() {
    if (!parametersRunning) return;
    parametersRunning = false;
    parameterThread.join();
}

juce::MemoryBlock Session::saveState() {
    juce::MemoryBlock state;
    TimedCall call(kHostThread, "getStateInformation");
    plugin->getStateInformation(state);
    return state;
}

void Session::restoreState(const juce::MemoryBlock& state, const std::string& what) {
    TimedCall call(kHostThread,
                   "setStateInformation(" + what + ", " + sizeText(state.getSize()) + ")");
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

std::vector<float> Session::parameterValues() {
    std::vector<float> values;
    for (auto* parameter : controls)
        values.push_back(parameter->getValue());
    return values;
}

// Save, restore, save: the same bytes and the same parameter values. Now and then the state
// restored is one saved earlier in the session, which must come back as it was saved. The host's
// values of the parameters that follow the selected row ("Program", "Pattern") are notified by
// the plug-in later; they are compared between two restores of the same state, where the host
// reads every value anew. A block is played first, as a host's audio runs on while it saves: a
// VST3 host hands its parameter changes to the processor with the next block. Values may come
// back rounded to the precision the state keeps (1e-6); the bypass, which a VST3 state does not
// keep, is left out of that comparison.
void Session::roundTrip() {
    stopParameterThread();
    midi.clear();
    process(std::max(1, std::min(maxBlock, 64)));
    const bool earlier = !savedStates.empty() && random.chance(0.3);
    const juce::MemoryBlock first =
        earlier ? savedStates[std::size_t(random.between(0, int(savedStates.size()) - 1))]
                : saveState();
    const std::vector<float> before = parameterValues();
    restoreState(first, earlier ? "a state saved earlier" : "the state just saved");
    const std::vector<float> restored = parameterValues();
    const juce::MemoryBlock second = saveState();
    restoreState(second, "a state saved after a restore");
    const std::vector<float> again = parameterValues();
    const bool raced = std::exchange(parametersRaced, false);
    if (first != second) {
        std::size_t at = 0;
        while (at < first.getSize() && at < second.getSize() && first[at] == second[at])
            ++at;
        reportFinding(std::string("a valid state (") + sizeText(first.getSize()) +
                      ") saved again after restoring it differs (" + sizeText(second.getSize()) +
                      ") from byte " + std::to_string(at) + ": " + excerpt(first, at) + " became " +
                      excerpt(second, at) + pluginStateDifference(first, second, lv2));
    }
    for (std::size_t i = 0; i < controls.size() && i < before.size(); ++i) {
        const juce::String name = controls[i]->getName(100);
        const bool kept = name != "Program" && name != "Pattern" && name != "Bypass";
        if (restored[i] != again[i] ||
            (!earlier && !raced && kept && std::abs(before[i] - restored[i]) > 1e-6f))
            reportFinding("parameter \"" + name.toStdString() + "\" was " +
                          std::to_string(before[i]) + " before a valid state was restored, " +
                          std::to_string(restored[i]) + " after and " + std::to_string(again[i]) +
                          " after restoring it again");
    }
    savedStates.push_back(second);
    if (savedStates.size() > kKeptStates) savedStates.erase(savedStates.begin());
    processBlocks(random.between(0, 2));
}

void Session::restoreDamaged() {
    std::string what;
    const juce::MemoryBlock damaged = damage(saveState(), what);
    restoreState(damaged, what);
    processBlocks(random.between(0, 3));
    checkSound("restoring a damaged state (" + what + ", " + sizeText(damaged.getSize()) + ")");
}

// A damaged copy of a valid state: the host's bytes themselves, or the plug-in's own state inside
// them, which reaches the plug-in's parser.
juce::MemoryBlock Session::damage(const juce::MemoryBlock& valid, std::string& what) {
    std::vector<uint8_t> chunk = zo::test::pluginStateOf(valid, lv2);
    int kind = random.between(0, 9);
    // JUCE's LV2 host reads its own Turtle text with its copy of lilv, which crashes on some
    // damaged texts (a bit-flipped label): that reader is the host's, so an LV2 session damages
    // only the plug-in's state inside the text.
    if (lv2 && !chunk.empty() && kind <= 1) kind = random.between(2, 9);
    if (chunk.empty() || kind == 0) {
        what = "random host bytes";
        juce::MemoryBlock bytes(std::size_t(random.between(1, 4096)));
        for (std::size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = char(random.between(0, 255));
        if (random.chance(0.5) && bytes.getSize() >= 8) std::memcpy(bytes.getData(), "VC2!", 4);
        return bytes;
    }
    if (kind == 1) {
        // The host's own bytes around the plug-in's state (which the kinds below damage).
        what = "bit-flipped host state";
        const auto inside = zo::test::findPluginState(valid, lv2);
        const int from = 8 + (inside ? inside->start : 0), to = 8 + (inside ? inside->end : 0);
        juce::MemoryBlock bytes(valid);
        for (int flips = random.between(1, 8); flips > 0; --flips) {
            int at = random.between(0, int(bytes.getSize()) - 1 - (to - from));
            if (at >= from) at += to - from;
            bytes[std::size_t(at)] ^= char(1 << random.between(0, 7));
        }
        return bytes;
    }
    // JUCE's VST3 wrapper ends the plug-in's state with data of its own, whose size it trusts:
    // flipped, that size has the wrapper read outside the state (its fault, left to it). The
    // flips keep to the plug-in's own part.
    const int own = int(chunk.size() - (lv2 ? 0 : juceTrailerSize(chunk)));
    if (kind == 2 || kind == 3) {
        what = "truncated plug-in state";
        chunk.resize(std::size_t(random.between(0, int(chunk.size()) - 1)));
    } else if (kind == 4 || kind == 5) {
        what = "bit-flipped plug-in state";
        for (int flips = random.between(1, 16); flips > 0 && own > 0; --flips)
            chunk[std::size_t(random.between(0, own - 1))] ^= uint8_t(1 << random.between(0, 7));
    } else if (kind == 6 || kind == 7) {
        what = "random plug-in state";
        chunk.resize(std::size_t(random.between(0, 2048)));
        for (auto& byte : chunk)
            byte = uint8_t(random.between(0, 255));
    } else {
        chunk = hugeChunk(chunk, what);
    }
    return zo::test::withPluginState(valid, chunk, lv2);
}

// Several megabytes: random bytes, or the valid state with its entries repeated or junk after.
std::vector<uint8_t> Session::hugeChunk(const std::vector<uint8_t>& chunk, std::string& what) {
    const std::size_t low = std::min<std::size_t>(1u << 20, options.maxStateBytes);
    const std::size_t size =
        low + std::size_t(random.real(0.0, 1.0) * double(options.maxStateBytes - low));
    std::vector<uint8_t> huge;
    huge.reserve(size);
    const int kind = random.between(0, 2);
    if (kind == 0) {
        what = "huge random plug-in state";
        while (huge.size() < size)
            huge.push_back(uint8_t(random.bits()));
    } else if (kind == 1) {
        what = "huge repeated plug-in state";
        while (huge.size() < size)
            huge.insert(huge.end(), chunk.begin(), chunk.end());
    } else {
        what = "valid plug-in state with megabytes after it";
        huge = chunk;
        huge.resize(size, uint8_t(random.between(0, 255)));
    }
    return huge;
}

// The instrument must still play: with every parameter back at its default, a note on the kit's
// first key must sound within kSoundWaitSeconds (the kit may still be loading).
void Session::checkSound(const std::string& after) {
    stopParameterThread();
    if (!plugin) return;
    const int frames = std::clamp(maxBlock, 1, 1024);
    // An LV2 plug-in's controls are ports, and the plug-in takes a port's value when it changes:
    // after a restore, a port that already holds the default says nothing. As a host that puts
    // its controls to their defaults would, each moves away first, for a block.
    if (lv2) {
        for (auto* parameter : controls) {
            TimedCall call(kHostThread, "parameter setValue (away from the default)");
            parameter->setValue(parameter->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        }
        midi.clear();
        process(frames);
    }
    for (auto* parameter : controls) {
        TimedCall call(kHostThread, "parameter setValue (default)");
        parameter->setValue(parameter->getDefaultValue());
    }
    const int64_t deadline = nowNs() + int64_t(kSoundWaitSeconds * 1e9);
    double sinceNote = 1e9;
    for (int block = 0; nowNs() < deadline; ++block) {
        midi.clear();
        if (sinceNote > 0.25 * rate) {
            midi.addEvent(juce::MidiMessage::noteOn(1, kSoundKey, juce::uint8(127)), 0);
            sinceNote = 0.0;
        }
        process(frames);
        if (outputSounds(frames)) return;
        sinceNote += frames;
        if (block % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reportFinding("no sound within " + std::to_string(int(kSoundWaitSeconds)) + " s after " +
                  after);
}

// What a host's program list and generic editor ask for.
void Session::programsAndTexts() {
    TimedCall call(kHostThread, "programs and parameter texts");
    const int programs = plugin->getNumPrograms();
    for (int i = 0; i < std::min(programs, 4); ++i)
        (void)plugin->getProgramName(random.between(0, std::max(0, programs - 1)));
    (void)plugin->getCurrentProgram();
    for (auto* parameter : controls) {
        (void)parameter->getText(float(random.real(0.0, 1.0)), 64);
        (void)parameter->getValueForText(juce::String(random.between(-100, 100)));
    }
}

} // namespace

int runSession(const SessionOptions& options) {
    std::fprintf(stderr, "session %s seed %llu\n", options.format.c_str(),
                 static_cast<unsigned long long>(options.seed));
    Session session(options);
    return session.run();
}

} // namespace zo::torture
