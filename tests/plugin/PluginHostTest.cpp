// Loads the built plug-in bundles the way a digital audio workstation does, through JUCE's own
// plug-in hosting, and plays them: one format per run, chosen on the command line
// (--format=VST3 or --format=LV2), and one plug-in: "tombelo", or with --multi "tombelo Multi".
// --bundle=PATH loads another bundle of that format than the build's, an installed one say.
//
// The sound checks compare the plug-in with the engine driven directly, with the calls the
// offline renderer makes, over the same blocks. Before that the plug-in must have its kit: a
// host cannot ask for it, so the test sends the highest key of the kit until it sounds (keys load
// in ascending order, so every key is in by then) and replays that very note to the reference
// engine once its own kit is in. Both hosts share this process's take generator, reseeded
// before that note, so that both pick the same takes from then on.

#include "X11Support.h"
#include "common/PanelLayout.h"

#include "editor/EditorBitmaps.h"
#include "engine/PluginProcess.h"
#include "host/ChunkData.h"
#include "host/HostValue.h"
#include "host/PatternState.h"
#include "host/PluginInstance.h"
#include "params/PluginAudioData.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
// The VST3 interfaces, for calling the plug-in's processor directly as a VST3 host does; their
// definitions are in JUCE's VST3 hosting, compiled into this program.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kTempo = 120.0;
// Highest key of the demo kit: once it sounds, the loader has been through every key of the kit.
constexpr uint8_t kLastKitKey = 46;
constexpr uint8_t kDum = 36;
constexpr int kProbeOffset = 100;
constexpr int kNoteOffset = 200;
constexpr unsigned kTakeSeed = 20240601;
// Bounds of the waits, in blocks. Waiting for the kit sleeps a little between blocks, as a host
// in real time would leave the loader thread room to work.
constexpr int kKitBlockLimit = 30000;
constexpr int kRingOutBlockLimit = 4000;
constexpr int kSilentBlocksToEnd = 8;
constexpr int kPatternBlocks = 200;

std::string format;
bool multi = false;         // --multi: "tombelo Multi", with the "Room" bus
std::string bundleOverride; // --bundle=PATH; empty: the bundle the build made

std::string bundlePath() {
    if (!bundleOverride.empty()) return bundleOverride;
    if (multi) return format == "LV2" ? TOMBELO_MULTI_LV2_BUNDLE : TOMBELO_MULTI_VST3_BUNDLE;
    return format == "LV2" ? TOMBELO_LV2_BUNDLE : TOMBELO_VST3_BUNDLE;
}

const char* lv2Uri() {
    return multi ? TOMBELO_MULTI_LV2_URI : TOMBELO_LV2_URI;
}

struct Control {
    const char* name;
    float defaultValue;
    const char* defaultText;
    // The VST3 parameter id, which hosts store sessions and automation under: the ids the
    // plug-in has always had.
    const char* vst3Id;
};

// Control 1 (the host's bypass), controls 2 to 7 and control 8, "Pattern".
const std::array<Control, 8> kControls{{{"Bypass", 0.0f, "Off", "773352680"},
                                        {"Master Volume", 0.75f, "+0.750", "1048422295"},
                                        {"Reverb", 0.0f, "+0.000", "1213131218"},
                                        {"Limiter", 0.3f, "30", "176117160"},
                                        {"Limiter On/Off", 1.0f, "Active", "1298226566"},
                                        {"Make Up", 0.15f, "15", "832601740"},
                                        {"Start / Stop", 0.0f, "Passive", "574319039"},
                                        {"Pattern", 0.0f, "Maqsum - Basic", "1356393360"}}};
// The parameters JUCE's VST3 wrapper adds of its own: the program, and one parameter per MIDI
// controller and channel that a host maps its controllers to (hosts do not automate these).
constexpr const char* kProgramParameterName = "Program";
constexpr const char* kControllerParameterPrefix = "MIDI CC ";
constexpr int kPattern = 8;

bool isLv2() {
    return format == "LV2";
}

// Lives while JUCE does: made and dropped in main.
std::unique_ptr<juce::AudioPluginFormatManager> formatManager;

juce::AudioPluginFormatManager& formats() {
    return *formatManager;
}

juce::AudioPluginFormat* findFormat() {
    auto& manager = formats();
    for (int i = 0; i < manager.getNumFormats(); ++i)
        if (manager.getFormat(i)->getName() == juce::String(format)) return manager.getFormat(i);
    return nullptr;
}

// The built bundle's description, as a host's scan finds it.
juce::OwnedArray<juce::PluginDescription> scan() {
    juce::OwnedArray<juce::PluginDescription> types;
    juce::AudioPluginFormat* pluginFormat = findFormat();
    if (pluginFormat == nullptr) return types;
    if (isLv2()) {
        // The folder holding the built bundle is searched like any LV2 path, once.
        static const bool searched = [pluginFormat] {
            const juce::File bundle(bundlePath());
            pluginFormat->searchPathsForPlugins(
                juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), true, false);
            return true;
        }();
        (void)searched;
        pluginFormat->findAllTypesForFile(types, lv2Uri());
    } else {
        pluginFormat->findAllTypesForFile(types, bundlePath());
    }
    return types;
}

// One block as both hosts play it.
struct Block {
    std::vector<std::pair<int, uint8_t>> notes; // offset, key; velocity 127
    bool playing = false;
    int64_t position = 0;
    std::vector<std::pair<int, float>> changes; // control index, normalized value
    // The program the host chooses before the block, as a VST3 host turns a Program Change on
    // its track into (the plug-in hands it on as a Program Change at the block's start).
    std::optional<int> program;
    // MIDI controller changes (controller, value) on channel 1, at `controllerOffset`.
    std::vector<std::pair<uint8_t, uint8_t>> controllers;
    int controllerOffset = 0;
    bool reseed = false;
    double tempo = kTempo;
    // Quarter notes from the song's start; by default the position at `tempo` throughout.
    std::optional<double> quarters;
    // The sample position the reference engine is told; by default `position`.
    std::optional<int64_t> referencePosition;
};

class TestPlayHead final : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    void set(const Block& block, double rate) {
        info.setBpm(block.tempo);
        info.setIsPlaying(block.playing);
        info.setTimeInSamples(block.position);
        info.setTimeInSeconds(static_cast<double>(block.position) / rate);
        info.setPpqPosition(block.quarters.value_or(static_cast<double>(block.position) / rate *
                                                    block.tempo / 60.0));
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    }

private:
    PositionInfo info;
};

bool silent(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; });
}

class HostedPlugin {
public:
    // With `room` the host takes the "Room" output bus too, as a workstation does when the user
    // routes it; otherwise that bus is off.
    explicit HostedPlugin(double rate = kRate, bool room = false) : rate(rate) {
        const auto types = scan();
        if (types.size() != 1) return;
        juce::String error;
        plugin = formats().createPluginInstance(*types[0], rate, kBlock, error);
        if (!plugin) {
            ADD_FAILURE() << "cannot create the plug-in: " << error;
            return;
        }
        plugin->enableAllBuses();
        if (juce::AudioProcessor::Bus* roomBus = plugin->getBus(false, 1); roomBus && !room) {
            EXPECT_TRUE(roomBus->enable(false));
        }
        plugin->setPlayHead(&playHead);
        plugin->prepareToPlay(rate, kBlock);
    }

    // The host's audio restarted at another rate, as when a session moves to another device.
    void prepare(double newRate) {
        plugin->releaseResources();
        rate = newRate;
        plugin->prepareToPlay(rate, kBlock);
    }
    ~HostedPlugin() {
        if (plugin) plugin->releaseResources();
    }

    juce::AudioPluginInstance* get() const { return plugin.get(); }

    // The plug-in's parameter for control `index` (1 is the bypass).
    juce::AudioProcessorParameter* control(int index) const {
        if (index == 1) return plugin->getBypassParameter();
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName(100) == kControls[static_cast<std::size_t>(index - 1)].name)
                return parameter;
        return nullptr;
    }

    // Plays one block with `input` on both channels; the output is left in left()/right().
    void play(const Block& block, const std::vector<float>* input = nullptr) {
        for (const auto& [index, value] : block.changes)
            control(index)->setValue(value);
        if (block.program) plugin->setCurrentProgram(*block.program);
        if (block.reseed) std::srand(kTakeSeed);
        playHead.set(block, rate);
        const int channels = std::max(2, plugin->getTotalNumOutputChannels());
        buffer.setSize(channels, kBlock, false, false, true);
        for (int channel = 0; channel < channels; ++channel) {
            if (input && channel < 2)
                buffer.copyFrom(channel, 0, input->data(), kBlock);
            else
                buffer.clear(channel, 0, kBlock);
        }
        midi.clear();
        for (const auto& [controller, value] : block.controllers)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, controller, value),
                          block.controllerOffset);
        for (const auto& [offset, key] : block.notes)
            midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(127)), offset);
        plugin->processBlock(buffer, midi);
        for (int channel = 0; channel < 4; ++channel) {
            const int index = channel < 2 ? channel : roomChannel(channel - 2);
            if (index >= 0 && index < channels)
                out[channel].assign(buffer.getReadPointer(index),
                                    buffer.getReadPointer(index) + kBlock);
            else
                out[channel].clear();
        }
    }

    const std::vector<float>& left() const { return out[0]; }
    const std::vector<float>& right() const { return out[1]; }
    // The "Room" bus's channels; empty while it is off.
    const std::vector<float>& roomLeft() const { return out[2]; }
    const std::vector<float>& roomRight() const { return out[3]; }
    bool outputSilent() const { return silent(out[0]) && silent(out[1]); }
    bool roomEnabled() const {
        const juce::AudioProcessor::Bus* roomBus = plugin->getBus(false, 1);
        return roomBus != nullptr && roomBus->isEnabled();
    }

private:
    double rate;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    TestPlayHead playHead;
    int roomChannel(int channel) const {
        return roomEnabled() ? plugin->getChannelIndexInProcessBlockBuffer(false, 1, channel) : -1;
    }

    juce::AudioBuffer<float> buffer{2, kBlock};
    juce::MidiBuffer midi;
    std::vector<float> out[4];
};

// The engine, noting the song frame of every event its pattern plays.
class PatternRecordingEngine final : public zo::PluginProcess {
public:
    using zo::PluginProcess::PluginProcess;
    void midiEvent(const zo::MidiEvent& event) override {
        if (blockStart >= 0 && event.tick != kHostTick)
            played.emplace_back(blockStart + event.offset, event.tick);
        zo::PluginProcess::midiEvent(event);
    }
    // The host's events, which reach midiEvent too, carry this tick (which nothing else reads).
    static constexpr int32_t kHostTick = -1;
    int64_t blockStart = -1;                         // set while the pattern plays
    std::vector<std::pair<int64_t, int32_t>> played; // frame, tick
};

// The engine with the calls the offline renderer makes for every block.
class ReferenceEngine {
public:
    // With `room`, the engine renders the "Room" bus too.
    explicit ReferenceEngine(bool room = false) : engine(TOMBELO_DEMO_DATA_DIR), room(room) {
        for (auto& channel : out)
            channel.assign(kBlock, 0.0f);
    }

    bool waitForKit() {
        return zo::waitForKit(engine, [this] { play(Block{}); }) == zo::KitWait::kLoaded;
    }

    void play(const Block& block) {
        for (const auto& [index, value] : block.changes) {
            const int32_t hostValue = zo::host::toHostValue(value);
            if (index == kPattern)
                engine.getRowSelector().select(
                    zo::host::PatternRowOf(hostValue, zo::rowCount(engine.getRhythms())));
            else if (index > 1)
                engine.setParameter(index, zo::host::fromHostValue(hostValue));
        }
        if (block.reseed) std::srand(kTakeSeed);
        std::vector<zo::MidiEvent> events;
        if (block.program)
            events.push_back(zo::midiMessage(0xC0, static_cast<uint8_t>(*block.program), 0));
        for (const auto& [controller, value] : block.controllers)
            events.push_back(zo::midiMessage(0xB0, controller, value, block.controllerOffset));
        for (const auto& [offset, key] : block.notes)
            events.push_back(zo::midiMessage(0x90, key, 127, offset));
        for (zo::MidiEvent& event : events)
            event.tick = PatternRecordingEngine::kHostTick;
        zo::HostTime time;
        time.sampleRate = static_cast<float>(kRate);
        time.tempo = block.tempo;
        time.playing = block.playing;
        time.samplePosition =
            static_cast<int32_t>(block.referencePosition.value_or(block.position));
        float* channels[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        engine.blockStart = block.position;
        engine.render(zo::EngineBlock(kBlock, &time, events, channels, room ? 4 : 2));
        engine.blockStart = -1;
    }

    // Plays the blocks one after another and appends what each gave.
    void play(const std::vector<Block>& script, std::vector<float>& left,
              std::vector<float>& right) {
        for (const Block& block : script) {
            play(block);
            left.insert(left.end(), out[0].begin(), out[0].end());
            right.insert(right.end(), out[1].begin(), out[1].end());
        }
    }

    // The same, with the "Room" bus's blocks appended too.
    void play(const std::vector<Block>& script, std::vector<float> (&channels)[4]) {
        for (const Block& block : script) {
            play(block);
            for (int c = 0; c < 4; ++c)
                channels[c].insert(channels[c].end(), out[c].begin(), out[c].end());
        }
    }

    const std::vector<float>& left() const { return out[0]; }
    const std::vector<float>& right() const { return out[1]; }
    int32_t getPlayingRow() const { return engine.getPlayingRow(); }
    // Song frames of the pattern's events at `tick`.
    std::vector<int64_t> framesOfTick(int32_t tick) const {
        std::vector<int64_t> frames;
        for (const auto& [frame, t] : engine.played)
            if (t == tick) frames.push_back(frame);
        return frames;
    }

private:
    PatternRecordingEngine engine;
    bool room;
    std::vector<float> out[4];
};

// The frames in which two stereo recordings of the same length differ, and the first of them
// (the length when none does).
struct Difference {
    std::size_t frames = 0;
    std::size_t first = 0;
};

Difference difference(const std::vector<float>& left, const std::vector<float>& right,
                      const std::vector<float>& otherLeft, const std::vector<float>& otherRight) {
    Difference d;
    d.first = left.size();
    for (std::size_t i = 0; i < left.size(); ++i)
        if (left[i] != otherLeft[i] || right[i] != otherRight[i]) {
            ++d.frames;
            d.first = std::min(d.first, i);
        }
    return d;
}

std::string text(juce::AudioProcessorParameter* parameter) {
    return parameter->getCurrentValueAsText().toStdString();
}

// The kit's last key: it finds no sample, and changes nothing, until the kit is in.
Block kitProbe() {
    Block probe;
    probe.notes = {{kProbeOffset, kLastKitKey}};
    probe.reseed = true;
    return probe;
}

// Plays the probe once per block until it sounds; false when the kit did not load within
// kKitBlockLimit blocks. The last block played is the one that sounded.
bool playUntilTheKitSounds(HostedPlugin& hosted) {
    const Block probe = kitProbe();
    for (int i = 0; i < kKitBlockLimit; ++i) {
        hosted.play(probe);
        if (!hosted.outputSilent()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void describesTheRoomBus(juce::AudioPluginInstance& plugin);
void describesTheParameters(const HostedPlugin& hosted);
void describesThePrograms(juce::AudioPluginInstance& plugin);

TEST(PluginHost, ScanAndInstanceDescribeTheInstrument) {
    const auto types = scan();
    ASSERT_EQ(types.size(), 1) << "the build tree's bundle was not found";
    const juce::PluginDescription& description = *types[0];
    EXPECT_EQ(description.name, multi ? "tombelo Multi" : "tombelo");
    EXPECT_EQ(description.manufacturerName, "Pelmora Audio");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 2);
    // An LV2 description counts the "Room" bus's optional ports too.
    EXPECT_EQ(description.numOutputChannels, multi && isLv2() ? 4 : 2);
    if (!isLv2()) {
        EXPECT_EQ(description.category, "Instrument|Drum");
    }

    HostedPlugin hosted;
    juce::AudioPluginInstance* plugin = hosted.get();
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->acceptsMidi());
    ASSERT_EQ(plugin->getBusCount(true), 1);
    // "tombelo" has one stereo output, whatever the host enables.
    ASSERT_EQ(plugin->getBusCount(false), multi ? 2 : 1);
    EXPECT_EQ(plugin->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(plugin->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    if (multi) {
        describesTheRoomBus(*plugin);
    }
    describesTheParameters(hosted);
    if (!isLv2()) {
        describesThePrograms(*plugin);
    }
}

// The second output of "tombelo Multi", "Room", is stereo, and off until the host takes it.
void describesTheRoomBus(juce::AudioPluginInstance& plugin) {
    EXPECT_EQ(plugin.getBus(false, 1)->getName(), "Room");
    EXPECT_EQ(plugin.getBus(false, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(plugin.getBus(false, 1)->isEnabled());
    HostedPlugin withRoom(kRate, true);
    ASSERT_NE(withRoom.get(), nullptr);
    EXPECT_TRUE(withRoom.roomEnabled());
    EXPECT_EQ(withRoom.get()->getBus(false, 1)->getCurrentLayout(),
              juce::AudioChannelSet::stereo());
}

// The controls in control order, with the VST3 ids they always had, and nothing else a host
// automates but the VST3 program. In LV2 the bypass is the host's switch for the plug-in's
// "enabled" port, and parameters are properties, which have no order.
void describesTheParameters(const HostedPlugin& hosted) {
    juce::AudioPluginInstance* plugin = hosted.get();
    ASSERT_NE(plugin->getBypassParameter(), nullptr);
    std::vector<std::string> names, ids;
    bool controllers = false;
    for (auto* parameter : plugin->getParameters()) {
        const juce::String name = parameter->getName(100);
        if (isLv2() && parameter == plugin->getBypassParameter()) continue;
        if (!isLv2() && name.startsWith(kControllerParameterPrefix)) {
            // A controller's parameter: never automated, left out of hosts' lists by its name.
            EXPECT_FALSE(parameter->isAutomatable()) << name;
            controllers = controllers || name == "MIDI CC 0|64";
            continue;
        }
        if (!isLv2() && name == kProgramParameterName) continue;
        names.push_back(name.toStdString());
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            ids.push_back(withId->getParameterID().toStdString());
    }
    std::vector<std::string> expected, expectedIds;
    for (const Control& control : kControls)
        if (!isLv2() || &control != &kControls[0]) {
            expected.push_back(control.name);
            expectedIds.push_back(control.vst3Id);
        }
    // Then the drum's shape and the groove, in slot order, each with an id of its own.
    const zo::audio::PluginAudioData model;
    for (int32_t slot = zo::audio::kFirstShapeParam; slot <= zo::audio::kLastShapeParam; ++slot)
        expected.push_back(model.param(static_cast<std::size_t>(slot))->getName());
    if (isLv2()) {
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
    } else {
        ASSERT_EQ(ids.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + kPattern), expectedIds);
        std::vector<std::string> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        EXPECT_TRUE(controllers) << "no parameter a host could map the sustain pedal to";
    }
    EXPECT_EQ(names, expected);

    for (int index = isLv2() ? 2 : 1; index <= kPattern; ++index) {
        const Control& control = kControls[static_cast<std::size_t>(index - 1)];
        juce::AudioProcessorParameter* parameter = hosted.control(index);
        ASSERT_NE(parameter, nullptr) << control.name;
        EXPECT_NEAR(parameter->getDefaultValue(), control.defaultValue, 1e-6) << control.name;
        EXPECT_NEAR(parameter->getValue(), control.defaultValue, 1e-6) << control.name;
        // LV2 has no way to ask a plug-in for the text of a value other than the labels of
        // switches, written when the bundle is built; continuous values are the host's own
        // numbers there, and the pattern's steps their numbers.
        if (!isLv2() || (parameter->isDiscrete() && index != kPattern)) {
            EXPECT_EQ(text(parameter), control.defaultText) << control.name;
        }
    }
}

// A VST3 host's programs are the 128 steps of "Pattern", named by the library's patterns; the
// steps past its last row by their numbers.
void describesThePrograms(juce::AudioPluginInstance& plugin) {
    EXPECT_EQ(plugin.getNumPrograms(), zo::host::kPatternSteps);
    EXPECT_EQ(plugin.getProgramName(0), "Maqsum - Basic");
    EXPECT_EQ(plugin.getProgramName(16), "Saidi - Fill");
    EXPECT_EQ(plugin.getProgramName(zo::host::kPatternSteps - 1),
              juce::String(zo::host::kPatternSteps));
    EXPECT_EQ(plugin.getCurrentProgram(), 0);
}

TEST(PluginHost, PlaysHostNotesAndThePatternLikeTheEngine) {
    HostedPlugin hosted;
    ASSERT_NE(hosted.get(), nullptr);
    std::vector<Block> script;
    std::vector<float> pluginLeft, pluginRight;
    auto record = [&](const Block& block) {
        script.push_back(block);
        pluginLeft.insert(pluginLeft.end(), hosted.left().begin(), hosted.left().end());
        pluginRight.insert(pluginRight.end(), hosted.right().begin(), hosted.right().end());
    };
    // Plays stopped, silent blocks until the output has been silent for a while.
    auto ringOut = [&] {
        int quiet = 0;
        for (int i = 0; i < kRingOutBlockLimit && quiet < kSilentBlocksToEnd; ++i) {
            hosted.play(Block{});
            record(Block{});
            quiet = hosted.outputSilent() ? quiet + 1 : 0;
        }
        return quiet == kSilentBlocksToEnd;
    };

    // The kit: the last key, once per block, until it sounds. Until then it finds no sample
    // and changes nothing.
    const Block probe = kitProbe();
    const bool loaded = playUntilTheKitSounds(hosted);
    ASSERT_TRUE(loaded) << "the kit did not load within " << kKitBlockLimit << " blocks";
    record(probe);
    ASSERT_TRUE(ringOut());

    // A host note sounds from its offset on.
    Block note;
    note.notes = {{kNoteOffset, kDum}};
    hosted.play(note);
    record(note);
    const auto firstSound = [](const std::vector<float>& x) {
        return std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; }) - x.begin();
    };
    EXPECT_EQ(std::min(firstSound(hosted.left()), firstSound(hosted.right())), kNoteOffset);
    ASSERT_TRUE(ringOut());

    // "Start / Stop" on, the host's transport running at 120 from the song's start.
    const std::size_t patternStart = pluginLeft.size();
    for (int i = 0; i < kPatternBlocks; ++i) {
        Block block;
        block.playing = true;
        block.position = static_cast<int64_t>(i) * kBlock;
        if (i == 0) block.changes = {{7, 1.0f}};
        hosted.play(block);
        record(block);
    }
    EXPECT_FALSE(
        silent({pluginLeft.begin() + static_cast<std::ptrdiff_t>(patternStart), pluginLeft.end()}))
        << "the pattern did not play";

    ReferenceEngine reference;
    ASSERT_TRUE(reference.waitForKit());
    std::vector<float> left, right;
    reference.play(script, left, right);
    ASSERT_EQ(left.size(), pluginLeft.size());
    EXPECT_EQ(difference(left, right, pluginLeft, pluginRight).frames, 0u)
        << "of " << left.size() << " frames";
}

// Loads the kit as the test above does, then plays host notes and the pattern with "Reverb" up,
// so that the room channels ring; returns the script and appends what the plug-in gave on its
// four outputs (the last two stay empty while the "Room" bus is off).
std::vector<Block> playWithTheRoom(HostedPlugin& hosted, std::vector<float> (&recorded)[4]) {
    std::vector<Block> script;
    // Notes the block the plug-in has just played.
    auto record = [&](const Block& block) {
        script.push_back(block);
        const std::vector<float>* channels[4] = {&hosted.left(), &hosted.right(),
                                                 &hosted.roomLeft(), &hosted.roomRight()};
        for (int c = 0; c < 4; ++c)
            recorded[c].insert(recorded[c].end(), channels[c]->begin(), channels[c]->end());
    };
    auto play = [&](const Block& block) {
        hosted.play(block);
        record(block);
    };
    const Block probe = kitProbe();
    const bool loaded = playUntilTheKitSounds(hosted);
    EXPECT_TRUE(loaded) << "the kit did not load within " << kKitBlockLimit << " blocks";
    if (!loaded) return script;
    record(probe);
    for (int i = 0; i < 8; ++i)
        play(Block{});

    Block note;
    note.notes = {{kNoteOffset, kDum}};
    note.changes = {{3, 0.5f}}; // "Reverb": the room channels ring on
    play(note);
    for (int i = 0; i < 60; ++i) {
        Block block;
        block.playing = true;
        block.position = static_cast<int64_t>(i) * kBlock;
        if (i == 0) block.changes = {{7, 1.0f}};
        play(block);
    }
    return script;
}

// "tombelo" in a host that takes every bus it offers, as workstations do: its one output is the
// engine's stereo mix, the room channels in it.
TEST(PluginHost, TheStereoPluginsOutputCarriesTheRoomToo) {
    if (multi) GTEST_SKIP() << "tombelo Multi has the \"Room\" bus";
    std::vector<float> plugin[4];
    std::vector<Block> script;
    {
        HostedPlugin hosted(kRate, true);
        ASSERT_NE(hosted.get(), nullptr);
        ASSERT_EQ(hosted.get()->getBusCount(false), 1);
        script = playWithTheRoom(hosted, plugin);
    }
    ASSERT_FALSE(script.empty());
    EXPECT_TRUE(plugin[2].empty());
    std::vector<float> mixed[4], apart[4];
    {
        ReferenceEngine reference;
        ASSERT_TRUE(reference.waitForKit());
        reference.play(script, mixed);
    }
    EXPECT_EQ(difference(mixed[0], mixed[1], plugin[0], plugin[1]).frames, 0u)
        << "of " << plugin[0].size() << " frames";
    // The room rang: without it the main pair sounds otherwise.
    {
        ReferenceEngine reference(true);
        ASSERT_TRUE(reference.waitForKit());
        reference.play(script, apart);
    }
    EXPECT_GT(difference(apart[0], apart[1], plugin[0], plugin[1]).frames, plugin[0].size() / 4);
}

// "tombelo Multi": with the "Room" bus enabled the room channels play there and nowhere else:
// both buses are what the engine gives on its four outputs, each with its own limiter. With the
// bus off the main output is the engine's stereo mix, as in "tombelo".
TEST(PluginHost, RoomChannelsArriveOnTheRoomBusOnly) {
    if (!multi) GTEST_SKIP() << "tombelo has no \"Room\" bus";
    std::vector<float> plugin[4];
    std::vector<Block> script;
    {
        HostedPlugin hosted(kRate, true);
        ASSERT_NE(hosted.get(), nullptr);
        ASSERT_TRUE(hosted.roomEnabled());
        script = playWithTheRoom(hosted, plugin);
    }
    ASSERT_FALSE(script.empty());
    ASSERT_EQ(plugin[2].size(), plugin[0].size());
    EXPECT_FALSE(silent(plugin[2]) && silent(plugin[3])) << "nothing on the room bus";
    EXPECT_FALSE(silent(plugin[0]) && silent(plugin[1])) << "nothing on the main bus";

    std::vector<float> expected[4];
    {
        ReferenceEngine reference(true);
        ASSERT_TRUE(reference.waitForKit());
        reference.play(script, expected);
    }
    EXPECT_EQ(difference(expected[0], expected[1], plugin[0], plugin[1]).frames, 0u);
    EXPECT_EQ(difference(expected[2], expected[3], plugin[2], plugin[3]).frames, 0u);

    // The same blocks mixed on one bus: the main output held the room before.
    std::vector<float> mixed[4];
    {
        ReferenceEngine reference;
        ASSERT_TRUE(reference.waitForKit());
        reference.play(script, mixed);
    }
    EXPECT_GT(difference(mixed[0], mixed[1], plugin[0], plugin[1]).frames, plugin[0].size() / 4);

    // An LV2 plug-in made by JUCE always plays its optional ports: a host that leaves them
    // unconnected leaves the bus without a listener, but the plug-in cannot tell.
    if (isLv2()) return;
    std::vector<float> withoutRoom[4];
    {
        HostedPlugin hosted;
        ASSERT_NE(hosted.get(), nullptr);
        ASSERT_FALSE(hosted.roomEnabled());
        ASSERT_EQ(playWithTheRoom(hosted, withoutRoom).size(), script.size());
    }
    EXPECT_TRUE(withoutRoom[2].empty());
    EXPECT_EQ(difference(mixed[0], mixed[1], withoutRoom[0], withoutRoom[1]).frames, 0u);
}

TEST(PluginHost, BypassPassesTheInputThrough) {
    HostedPlugin hosted;
    ASSERT_NE(hosted.get(), nullptr);
    std::vector<float> input(kBlock);
    juce::Random random(7);
    for (float& x : input)
        x = random.nextFloat() * 2.0f - 1.0f;

    Block bypassed;
    bypassed.changes = {{1, 1.0f}};
    hosted.play(bypassed, &input);
    hosted.play(Block{}, &input);
    EXPECT_EQ(hosted.left(), input);
    EXPECT_EQ(hosted.right(), input);

    Block active;
    active.changes = {{1, 0.0f}};
    hosted.play(active, &input);
    hosted.play(Block{}, &input);
    EXPECT_NE(hosted.left(), input) << "bypass did not switch off";
}

TEST(PluginHost, SavedStateRestoresTheSixValuesButNotTheBypass) {
    const std::array<std::pair<float, const char*>, 6> values{{{0.25f, "+0.250"},
                                                               {0.6f, "+0.600"},
                                                               {0.8f, "80"},
                                                               {0.0f, "Passive"},
                                                               {0.5f, "50"},
                                                               {1.0f, "Active"}}};
    juce::MemoryBlock state;
    {
        HostedPlugin first;
        ASSERT_NE(first.get(), nullptr);
        Block changes;
        // Only the plug-in's own bypass; an LV2 host keeps its "enabled" port in its own state.
        if (!isLv2()) changes.changes.push_back({1, 1.0f});
        for (int index = 2; index <= 7; ++index)
            changes.changes.push_back({index, values[static_cast<std::size_t>(index - 2)].first});
        first.play(changes);
        first.get()->getStateInformation(state);
    }
    ASSERT_GT(state.getSize(), 0u);

    HostedPlugin second;
    ASSERT_NE(second.get(), nullptr);
    second.get()->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    second.play(Block{});
    for (int index = 2; index <= 7; ++index) {
        const auto& [value, expectedText] = values[static_cast<std::size_t>(index - 2)];
        juce::AudioProcessorParameter* parameter = second.control(index);
        EXPECT_NEAR(parameter->getValue(), value, 1e-6) << kControls[index - 1].name;
        if (!isLv2() || parameter->isDiscrete()) {
            EXPECT_EQ(text(parameter), expectedText) << kControls[index - 1].name;
        }
    }
    if (!isLv2()) {
        EXPECT_EQ(second.control(1)->getValue(), 0.0f);
    }
}

// Sends the kit's last key once per block until it sounds, then plays silent blocks until the
// output has been silent for a while; every block played goes to `record`.
bool loadKitAndRingOut(HostedPlugin& hosted, const std::function<void(const Block&)>& record) {
    const Block probe = kitProbe();
    const bool loaded = playUntilTheKitSounds(hosted);
    if (!loaded) return false;
    record(probe);
    int quiet = 0;
    for (int i = 0; i < kRingOutBlockLimit && quiet < kSilentBlocksToEnd; ++i) {
        hosted.play(Block{});
        record(Block{});
        quiet = hosted.outputSilent() ? quiet + 1 : 0;
    }
    return quiet == kSilentBlocksToEnd;
}

// The host's tempo goes from 120 to 100 BPM at bar 3 (4.0 s), and it tells its musical position
// with its sample position. The pattern keeps to the host's bars: its downbeats fall at 4.0 s
// and 6.4 s, where the sample position modulo the loop at 100 BPM would put them at 4.8 s and
// 7.2 s. The plug-in sounds like the engine told the song position on the bar grid of the tempo
// playing (8 quarter notes at 100 BPM: 4.8 s), which puts the downbeats there.
TEST(PluginHost, PatternKeepsToTheHostsBarsThroughATempoChange) {
    HostedPlugin hosted;
    ASSERT_NE(hosted.get(), nullptr);
    std::vector<Block> script;
    std::vector<float> pluginLeft, pluginRight;
    auto record = [&](const Block& block) {
        script.push_back(block);
        pluginLeft.insert(pluginLeft.end(), hosted.left().begin(), hosted.left().end());
        pluginRight.insert(pluginRight.end(), hosted.right().begin(), hosted.right().end());
    };
    ASSERT_TRUE(loadKitAndRingOut(hosted, record));

    constexpr int64_t kChange = 192000; // bar 3 at 120 BPM: 4.0 s
    constexpr double kTempoAfter = 100.0;
    const std::size_t patternStart = pluginLeft.size();
    for (int i = 0; i < 750; ++i) { // 8.0 s
        Block block;
        block.playing = true;
        block.position = static_cast<int64_t>(i) * kBlock;
        if (block.position >= kChange) {
            block.tempo = kTempoAfter;
            block.quarters =
                8.0 + static_cast<double>(block.position - kChange) / kRate * kTempoAfter / 60.0;
            block.referencePosition = std::llround(*block.quarters * 60.0 / kTempoAfter * kRate);
        }
        if (i == 0) block.changes = {{7, 1.0f}};
        hosted.play(block);
        record(block);
    }
    EXPECT_FALSE(
        silent({pluginLeft.begin() + static_cast<std::ptrdiff_t>(patternStart), pluginLeft.end()}))
        << "the pattern did not play";

    ReferenceEngine reference;
    ASSERT_TRUE(reference.waitForKit());
    std::vector<float> left, right;
    reference.play(script, left, right);
    std::vector<int64_t> downbeats = reference.framesOfTick(0);
    downbeats.erase(std::unique(downbeats.begin(), downbeats.end()), downbeats.end());
    EXPECT_EQ(downbeats, (std::vector<int64_t>{0, 96000, 192000, 307200}));
    ASSERT_EQ(left.size(), pluginLeft.size());
    const Difference d = difference(left, right, pluginLeft, pluginRight);
    EXPECT_EQ(d.frames, 0u) << "of " << left.size() << " frames, from frame "
                            << static_cast<std::ptrdiff_t>(d.first - patternStart)
                            << " of the song on";
}

// The engine driven directly over `script`, with its controller changes or without them.
void renderWithTheEngine(const std::vector<Block>& script, bool withControllers,
                         std::vector<float>& left, std::vector<float>& right) {
    ReferenceEngine reference;
    ASSERT_TRUE(reference.waitForKit());
    std::vector<Block> blocks = script;
    if (!withControllers)
        for (Block& block : blocks)
            block.controllers.clear();
    reference.play(blocks, left, right);
}

// The sustain pedal (controller 64) as the host sends it on the track: a VST3 host hands it to
// the parameter the plug-in maps it to, an LV2 host as MIDI. Held, it keeps the first of two
// strokes on the same key sounding; let go, it releases it. The plug-in sounds as the engine
// given the same messages, and not as the engine without them.
TEST(PluginHost, SustainPedalHoldsARepeatedStroke) {
    HostedPlugin hosted;
    ASSERT_NE(hosted.get(), nullptr);
    std::vector<Block> script;
    std::vector<float> pluginLeft, pluginRight;
    auto record = [&](const Block& block) {
        script.push_back(block);
        pluginLeft.insert(pluginLeft.end(), hosted.left().begin(), hosted.left().end());
        pluginRight.insert(pluginRight.end(), hosted.right().begin(), hosted.right().end());
    };
    auto play = [&](const Block& block) {
        hosted.play(block);
        record(block);
    };
    ASSERT_TRUE(loadKitAndRingOut(hosted, record));
    const std::size_t start = pluginLeft.size();
    constexpr uint8_t kSustain = 64;
    Block pedalDown;
    pedalDown.controllers = {{kSustain, 127}};
    pedalDown.notes = {{kNoteOffset, kDum}};
    play(pedalDown);
    for (int i = 0; i < 10; ++i)
        play(Block{});
    Block again;
    again.notes = {{kNoteOffset, kDum}};
    play(again);
    for (int i = 0; i < 20; ++i)
        play(Block{});
    Block pedalUp;
    pedalUp.controllers = {{kSustain, 0}};
    play(pedalUp);
    for (int i = 0; i < 100; ++i)
        play(Block{});

    std::vector<float> left, right, unpedalledLeft, unpedalledRight;
    ASSERT_NO_FATAL_FAILURE(renderWithTheEngine(script, true, left, right));
    ASSERT_NO_FATAL_FAILURE(renderWithTheEngine(script, false, unpedalledLeft, unpedalledRight));
    ASSERT_EQ(left.size(), pluginLeft.size());
    EXPECT_GT(difference(left, right, unpedalledLeft, unpedalledRight).frames, 0u)
        << "the pedal changes nothing in this script";
    const Difference d = difference(left, right, pluginLeft, pluginRight);
    EXPECT_EQ(d.frames, 0u) << "of " << left.size() - start << " frames, from frame "
                            << static_cast<std::ptrdiff_t>(d.first - start) << " on";
}

namespace vst = Steinberg::Vst;

// What a VST3 host hands the processor of its own in one call: parameter changes with their
// frames and note events. The objects live on the stack for the call, so they count no
// references and offer no other interface.
template <typename Interface>
class OnTheStack : public Interface {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** object) override {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class HostParameterQueue final : public OnTheStack<vst::IParamValueQueue> {
public:
    explicit HostParameterQueue(vst::ParamID id) : id(id) {}
    vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override {
        return static_cast<Steinberg::int32>(points.size());
    }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           vst::ParamValue& value) override {
        if (index < 0 || index >= getPointCount()) return Steinberg::kResultFalse;
        offset = points[static_cast<std::size_t>(index)].first;
        value = points[static_cast<std::size_t>(index)].second;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, vst::ParamValue value,
                                           Steinberg::int32& index) override {
        index = getPointCount();
        points.emplace_back(offset, value);
        return Steinberg::kResultTrue;
    }

private:
    vst::ParamID id;
    std::vector<std::pair<Steinberg::int32, vst::ParamValue>> points;
};

class HostParameterChanges final : public OnTheStack<vst::IParameterChanges> {
public:
    Steinberg::int32 PLUGIN_API getParameterCount() override {
        return static_cast<Steinberg::int32>(queues.size());
    }
    vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
        if (index < 0 || index >= getParameterCount()) return nullptr;
        return &queues[static_cast<std::size_t>(index)];
    }
    vst::IParamValueQueue* PLUGIN_API addParameterData(const vst::ParamID& id,
                                                       Steinberg::int32& index) override {
        index = getParameterCount();
        queues.emplace_back(id);
        return &queues.back();
    }

private:
    std::deque<HostParameterQueue> queues;
};

class HostEvents final : public OnTheStack<vst::IEventList> {
public:
    void addNote(int offset, uint8_t key) {
        vst::Event event{};
        event.type = vst::Event::kNoteOnEvent;
        event.sampleOffset = offset;
        event.noteOn.pitch = key;
        event.noteOn.velocity = 1.0f;
        event.noteOn.noteId = -1;
        events.push_back(event);
    }
    Steinberg::int32 PLUGIN_API getEventCount() override {
        return static_cast<Steinberg::int32>(events.size());
    }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, vst::Event& event) override {
        if (index < 0 || index >= getEventCount()) return Steinberg::kResultFalse;
        event = events[static_cast<std::size_t>(index)];
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API addEvent(vst::Event& event) override {
        events.push_back(event);
        return Steinberg::kResultTrue;
    }

private:
    std::vector<vst::Event> events;
};

// The VST3 parameter id of a parameter the plug-in offers, found by its name; kNoParamId when it
// has none of that name.
vst::ParamID vst3ParameterId(const HostedPlugin& hosted, const juce::String& name) {
    for (auto* parameter : hosted.get()->getParameters())
        if (parameter->getName(100) == name)
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
                return static_cast<vst::ParamID>(withId->getParameterID().getLargeIntValue());
    return vst::kNoParamId;
}

// One block of kBlock frames through the processor's stereo buses, as a VST3 host calls it:
// input from channels 0 and 1, output into channels 2 and 3, with the host's parameter changes
// and events, and `context` at kRate, kTempo and 4/4.
void processStereoBlock(vst::IAudioProcessor& processor, std::vector<float> (&channels)[4],
                        HostParameterChanges& changes, HostEvents& events,
                        vst::ProcessContext& context) {
    float* input[2] = {channels[0].data(), channels[1].data()};
    float* output[2] = {channels[2].data(), channels[3].data()};
    vst::AudioBusBuffers in{}, out{};
    in.numChannels = 2;
    in.channelBuffers32 = input;
    out.numChannels = 2;
    out.channelBuffers32 = output;
    vst::ProcessData data;
    data.processMode = vst::kRealtime;
    data.symbolicSampleSize = vst::kSample32;
    data.numSamples = kBlock;
    data.numInputs = 1;
    data.inputs = &in;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    context.sampleRate = kRate;
    context.tempo = kTempo;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    data.processContext = &context;
    EXPECT_EQ(processor.process(data), Steinberg::kResultOk);
}

// A workstation's own VST3 hosting (Ardour's, say) sends a controller on the track at its frame:
// as a change, at that frame, of the parameter the plug-in maps the controller to (JUCE's hosting
// moves it to the block's start). This drives the built plug-in's processor that way, one block
// of stereo input and output per call, with the host's notes as note events; the plug-in has
// been prepared by JUCE's hosting, and nothing else plays it meanwhile.
class DirectVst3Host {
public:
    explicit DirectVst3Host(const HostedPlugin& hosted) : hosted(hosted) {
        struct ComponentOf final : juce::ExtensionsVisitor {
            void visitVST3Client(const VST3Client& client) override {
                component = client.getIComponentPtr();
            }
            vst::IComponent* component = nullptr;
        } visitor;
        hosted.get()->getExtensions(visitor);
        if (vst::IComponent* component = visitor.component)
            component->queryInterface(vst::IAudioProcessor::iid,
                                      reinterpret_cast<void**>(&processor));
        for (auto& channel : channels)
            channel.assign(kBlock, 0.0f);
    }
    ~DirectVst3Host() {
        if (processor != nullptr) processor->release();
    }
    bool ready() const { return processor != nullptr; }

    // Plays `block`, its notes and controllers; the output is left in left()/right().
    void play(const Block& block) {
        HostParameterChanges changes;
        for (const auto& [controller, value] : block.controllers) {
            const vst::ParamID id =
                vst3ParameterId(hosted, "MIDI CC 0|" + juce::String(controller));
            EXPECT_NE(id, vst::kNoParamId) << "no parameter for controller " << int(controller);
            Steinberg::int32 index = 0;
            if (id != vst::kNoParamId)
                changes.addParameterData(id, index)->addPoint(block.controllerOffset, value / 127.0,
                                                              index);
        }
        HostEvents events;
        for (const auto& [offset, key] : block.notes)
            events.addNote(offset, key);
        if (block.reseed) std::srand(kTakeSeed);
        for (auto& channel : channels)
            std::fill(channel.begin(), channel.end(), 0.0f);
        // The transport as the reference engine is told it: stopped at the song's start, 120 BPM.
        vst::ProcessContext context{};
        context.state = vst::ProcessContext::kTempoValid | vst::ProcessContext::kTimeSigValid |
                        vst::ProcessContext::kProjectTimeMusicValid;
        processStereoBlock(*processor, channels, changes, events, context);
    }
    const std::vector<float>& left() const { return channels[2]; }
    const std::vector<float>& right() const { return channels[3]; }

private:
    const HostedPlugin& hosted;
    vst::IAudioProcessor* processor = nullptr;
    std::vector<float> channels[4];
};

// The sustain pedal sent as such a host sends it, in the middle of a block: the plug-in hears it
// at its frame, as the engine does when given the controller at that offset.
TEST(PluginHost, SustainPedalArrivesAtItsFrameAsAWorkstationSendsIt) {
    if (isLv2()) GTEST_SKIP() << "an LV2 host sends controllers as MIDI";
    HostedPlugin hosted;
    ASSERT_NE(hosted.get(), nullptr);
    DirectVst3Host host(hosted);
    ASSERT_TRUE(host.ready());
    std::vector<Block> script;
    std::vector<float> pluginLeft, pluginRight;
    auto record = [&](const Block& block, const std::vector<float>& l,
                      const std::vector<float>& r) {
        script.push_back(block);
        pluginLeft.insert(pluginLeft.end(), l.begin(), l.end());
        pluginRight.insert(pluginRight.end(), r.begin(), r.end());
    };
    auto play = [&](const Block& block) {
        host.play(block);
        record(block, host.left(), host.right());
    };
    // The kit, through JUCE's hosting; then the probe rings out.
    ASSERT_TRUE(playUntilTheKitSounds(hosted));
    record(kitProbe(), hosted.left(), hosted.right());
    int quiet = 0;
    for (int i = 0; i < kRingOutBlockLimit && quiet < kSilentBlocksToEnd; ++i) {
        play(Block{});
        quiet = silent(host.left()) && silent(host.right()) ? quiet + 1 : 0;
    }
    ASSERT_EQ(quiet, kSilentBlocksToEnd);

    constexpr int kPedalOffset = 300;
    Block first;
    first.notes = {{kNoteOffset, kDum}};
    first.reseed = true;
    Block pedalDown;
    pedalDown.controllers = {{64, 127}};
    pedalDown.controllerOffset = kPedalOffset;
    Block again;
    again.notes = {{kNoteOffset, kDum}};
    Block pedalUp;
    pedalUp.controllers = {{64, 0}};
    pedalUp.controllerOffset = kPedalOffset;
    for (const Block* block : {&first, &pedalDown, &again, &pedalUp}) {
        play(*block);
        for (int i = 0; i < 10; ++i)
            play(Block{});
    }
    for (int i = 0; i < 100; ++i)
        play(Block{});

    // The engine given the controllers at the same offset; without them it sounds otherwise.
    std::vector<float> left, right, unpedalledLeft, unpedalledRight;
    ASSERT_NO_FATAL_FAILURE(renderWithTheEngine(script, true, left, right));
    ASSERT_NO_FATAL_FAILURE(renderWithTheEngine(script, false, unpedalledLeft, unpedalledRight));
    ASSERT_EQ(left.size(), pluginLeft.size());
    EXPECT_GT(difference(left, right, unpedalledLeft, unpedalledRight).frames, 0u);
    EXPECT_FALSE(silent(pluginLeft)) << "the strokes did not sound";
    const Difference d = difference(left, right, pluginLeft, pluginRight);
    EXPECT_EQ(d.frames, 0u) << "of " << left.size() << " frames, from frame " << d.first;
}

// The host's side of a VST3 plug-in as Ardour 7 has it: a component handler that also hears of
// changes of the program list (IUnitHandler), the plug-in's edits of "Pattern" recorded. Ardour
// lists a plug-in's programs (its factory presets) only when it is asked for presets or told
// that the list changed, and turns a Program Change on the track into the program parameter
// only while it has that list. Ardour guards its lists for its own threads only: the plug-in
// must tell it on the thread that sets it up, not on one of its own.
class ProgramListingHandler final : public vst::IComponentHandler, public vst::IUnitHandler {
public:
    std::atomic<int> listChanges{0};
    std::atomic<int> listChangesFromOtherThreads{0};
    std::thread::id hostThread = std::this_thread::get_id();
    std::atomic<vst::ProgramListID> changedList{vst::kNoProgramListId};
    std::atomic<vst::ParamID> watched{vst::kNoParamId};
    std::atomic<double> watchedValue{-1.0};

    Steinberg::tresult PLUGIN_API beginEdit(vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit(vst::ParamID id, vst::ParamValue value) override {
        if (id == watched.load()) watchedValue.store(value);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notifyUnitSelection(vst::UnitID) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notifyProgramListChange(vst::ProgramListID list,
                                                          Steinberg::int32) override {
        changedList.store(list);
        ++listChanges;
        if (std::this_thread::get_id() != hostThread) ++listChangesFromOtherThreads;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid,
                                                 void** object) override {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, vst::IComponentHandler::iid)) {
            *object = static_cast<vst::IComponentHandler*>(this);
            return Steinberg::kResultOk;
        }
        if (Steinberg::FUnknownPrivate::iidEqual(iid, vst::IUnitHandler::iid)) {
            *object = static_cast<vst::IUnitHandler*>(this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// The built VST3 module loaded and its instrument made in the order Ardour makes it: component,
// controller, the handler, then the two connected; then set up and played with a rolling
// transport at 120 BPM, one block of silent stereo input per call.
class ArdourLikeVst3Host {
public:
    explicit ArdourLikeVst3Host(ProgramListingHandler& handler) {
        juce::Array<juce::File> binaries;
        juce::File(bundlePath())
            .getChildFile("Contents")
            .findChildFiles(binaries, juce::File::findFiles, true, "*.so");
        if (binaries.isEmpty()) return;
        module = dlopen(binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return;
        using Entry = bool (*)(void*);
        using Factory = Steinberg::IPluginFactory* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(module, "ModuleEntry"));
        auto getFactory = reinterpret_cast<Factory>(dlsym(module, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || !entry(module)) return;
        entered = true;
        Steinberg::IPluginFactory* factory = getFactory();
        if (factory == nullptr) return;
        for (Steinberg::int32 i = 0; i < factory->countClasses() && component == nullptr; ++i) {
            Steinberg::PClassInfo info;
            if (factory->getClassInfo(i, &info) == Steinberg::kResultOk &&
                std::strcmp(info.category, kVstAudioEffectClass) == 0)
                factory->createInstance(info.cid, vst::IComponent::iid,
                                        reinterpret_cast<void**>(&component));
        }
        if (component == nullptr || component->initialize(nullptr) != Steinberg::kResultOk) return;
        Steinberg::TUID controllerId;
        if (component->getControllerClassId(controllerId) != Steinberg::kResultOk ||
            factory->createInstance(controllerId, vst::IEditController::iid,
                                    reinterpret_cast<void**>(&controller)) != Steinberg::kResultOk)
            return;
        factory->release();
        controller->initialize(nullptr);
        controller->setComponentHandler(&handler);
        component->queryInterface(vst::IConnectionPoint::iid,
                                  reinterpret_cast<void**>(&componentPoint));
        controller->queryInterface(vst::IConnectionPoint::iid,
                                   reinterpret_cast<void**>(&controllerPoint));
        if (componentPoint == nullptr || controllerPoint == nullptr) return;
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
        component->queryInterface(vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        if (processor == nullptr) return;
        vst::ProcessSetup setup{vst::kRealtime, vst::kSample32, kBlock, kRate};
        processor->setupProcessing(setup);
        component->activateBus(vst::kEvent, vst::kInput, 0, true);
        component->setActive(true);
        processor->setProcessing(true);
        for (auto& channel : channels)
            channel.assign(kBlock, 0.0f);
    }
    ~ArdourLikeVst3Host() {
        if (processor != nullptr) {
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
        }
        if (componentPoint != nullptr && controllerPoint != nullptr) {
            componentPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(componentPoint);
        }
        if (componentPoint != nullptr) componentPoint->release();
        if (controllerPoint != nullptr) controllerPoint->release();
        if (controller != nullptr) {
            controller->setComponentHandler(nullptr);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr) {
            component->terminate();
            component->release();
        }
        using Exit = bool (*)();
        if (entered)
            if (auto exit = reinterpret_cast<Exit>(dlsym(module, "ModuleExit"))) exit();
        // The module stays loaded: JUCE's hosting in this process may hold it too.
    }
    bool ready() const { return processor != nullptr; }
    vst::IEditController& edits() const { return *controller; }
    // The plug-in's program list where Ardour looks for it: IUnitInfo (the component's first),
    // the unit of the program parameter, the list that unit names.
    vst::IUnitInfo* units() const {
        vst::IUnitInfo* info = nullptr;
        component->queryInterface(vst::IUnitInfo::iid, reinterpret_cast<void**>(&info));
        if (info == nullptr)
            controller->queryInterface(vst::IUnitInfo::iid, reinterpret_cast<void**>(&info));
        return info;
    }

    // One block; `changes` as the host collected them for it.
    void play(HostParameterChanges& changes) {
        HostEvents events;
        vst::ProcessContext context{};
        context.state = vst::ProcessContext::kPlaying | vst::ProcessContext::kTempoValid |
                        vst::ProcessContext::kTimeSigValid |
                        vst::ProcessContext::kProjectTimeMusicValid |
                        vst::ProcessContext::kBarPositionValid;
        context.projectTimeSamples = position;
        context.projectTimeMusic = static_cast<double>(position) * kTempo / 60.0 / kRate;
        context.barPositionMusic = std::floor(context.projectTimeMusic / 4.0) * 4.0;
        processStereoBlock(*processor, channels, changes, events, context);
        position += kBlock;
    }

private:
    void* module = nullptr;
    bool entered = false;
    vst::IComponent* component = nullptr;
    vst::IEditController* controller = nullptr;
    vst::IConnectionPoint* componentPoint = nullptr;
    vst::IConnectionPoint* controllerPoint = nullptr;
    vst::IAudioProcessor* processor = nullptr;
    std::vector<float> channels[4];
    int64_t position = 0;
};

juce::String text(const vst::String128& utf16) {
    return juce::String(
        juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(utf16)));
}

struct ProgramList {
    vst::ProgramListID id = vst::kNoProgramListId;
    std::vector<std::string> names;
};

// The programs as Ardour 7 lists them (VST3Plugin::find_presets): from the unit whose id is the
// program parameter's unit, the program list that unit names, each program with a name.
ProgramList programsOf(vst::IUnitInfo& units, const vst::ParameterInfo& program) {
    ProgramList list;
    for (Steinberg::int32 u = 0; u < units.getUnitCount(); ++u) {
        vst::UnitInfo unit{};
        if (units.getUnitInfo(u, unit) != Steinberg::kResultOk || unit.id != program.unitId)
            continue;
        for (Steinberg::int32 l = 0; l < units.getProgramListCount(); ++l) {
            vst::ProgramListInfo info{};
            if (units.getProgramListInfo(l, info) != Steinberg::kResultOk ||
                info.id != unit.programListId)
                continue;
            list.id = info.id;
            for (Steinberg::int32 p = 0; p < info.programCount; ++p) {
                vst::String128 name{};
                if (units.getProgramName(info.id, p, name) == Steinberg::kResultOk)
                    list.names.push_back(text(name).toStdString());
            }
            break;
        }
        break;
    }
    return list;
}

// In Ardour a Program Change on the track reaches a VST3 instrument only once the plug-in has
// told the host that its program list changed (or the user opened its presets): the plug-in
// tells it once, when the host activates it and its programs have the library's names. The host
// then sets the program parameter at the event's frame, and tells the controller, as Ardour does;
// "Pattern" follows the program.
TEST(PluginHost, ProgramChangeReachesAHostThatListsProgramsWhenTold) {
    if (isLv2()) GTEST_SKIP() << "an LV2 host sends Program Changes as MIDI";
    ProgramListingHandler handler;
    ArdourLikeVst3Host host(handler);
    ASSERT_TRUE(host.ready());
    vst::ParameterInfo program{};
    program.id = vst::kNoParamId;
    for (Steinberg::int32 i = 0; i < host.edits().getParameterCount(); ++i) {
        vst::ParameterInfo info{};
        if (host.edits().getParameterInfo(i, info) != Steinberg::kResultOk) continue;
        if (info.flags & vst::ParameterInfo::kIsProgramChange) program = info;
        if (text(info.title) == "Pattern") handler.watched.store(info.id);
    }
    ASSERT_NE(program.id, vst::kNoParamId) << "no program parameter";
    ASSERT_NE(handler.watched.load(), vst::kNoParamId) << "no \"Pattern\" parameter";
    // The sustain pedal reaches the plug-in as the parameter its controller mapping names (the
    // parameter played at its frame: SustainPedalArrivesAtItsFrameAsAWorkstationSendsIt).
    vst::IMidiMapping* mapping = nullptr;
    host.edits().queryInterface(vst::IMidiMapping::iid, reinterpret_cast<void**>(&mapping));
    ASSERT_NE(mapping, nullptr) << "no controller mapping: the host drops every controller";
    vst::ParamID pedal = vst::kNoParamId;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 64, pedal), Steinberg::kResultOk);
    EXPECT_NE(pedal, vst::kNoParamId);
    mapping->release();

    // Told while the host activated it; playing for a while tells the host nothing more.
    for (int i = 0; i < 200; ++i) {
        HostParameterChanges none;
        host.play(none);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(handler.listChanges.load(), 1)
        << "the plug-in must tell the host of its programs once";
    EXPECT_EQ(handler.listChangesFromOtherThreads.load(), 0)
        << "the plug-in told the host from a thread the host does not own";
    vst::IUnitInfo* units = host.units();
    ASSERT_NE(units, nullptr);
    const ProgramList list = programsOf(*units, program);
    units->release();
    EXPECT_EQ(handler.changedList.load(), list.id);
    ASSERT_EQ(list.names.size(), static_cast<std::size_t>(zo::host::kPatternSteps));
    EXPECT_EQ(list.names[0], "Maqsum - Basic");
    EXPECT_EQ(list.names[16], "Saidi - Fill");

    // Ardour's set_program: the program parameter at the event's frame, normalized over the
    // listed programs, and the controller told.
    constexpr int kProgram = 5;
    const double value = kProgram / static_cast<double>(list.names.size() - 1);
    HostParameterChanges change;
    Steinberg::int32 index = 0;
    change.addParameterData(program.id, index)->addPoint(kNoteOffset, value, index);
    host.edits().setParamNormalized(program.id, value);
    host.play(change);
    const double expected = zo::host::fromHostValue(zo::host::PatternHostValue(kProgram));
    for (int i = 0; i < 2000 && std::abs(handler.watchedValue.load() - expected) > 1e-6; ++i) {
        HostParameterChanges none;
        host.play(none);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NEAR(handler.watchedValue.load(), expected, 1e-6) << "\"Pattern\" did not follow";
}

// Frames from a host note at the start of a block to the last frame that sounds.
int64_t noteLength(HostedPlugin& hosted, uint8_t key) {
    Block note;
    note.notes = {{0, key}};
    hosted.play(note);
    int64_t last = -1;
    int quiet = 0;
    for (int64_t start = 0;
         start < int64_t{kRingOutBlockLimit} * kBlock && quiet < kSilentBlocksToEnd;
         start += kBlock) {
        for (int i = 0; i < kBlock; ++i)
            if (hosted.left()[static_cast<std::size_t>(i)] != 0.0f ||
                hosted.right()[static_cast<std::size_t>(i)] != 0.0f)
                last = start + i;
        quiet = hosted.outputSilent() ? quiet + 1 : 0;
        hosted.play(Block{});
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return last + 1;
}

// A host that moves from 44.1 to 48 kHz after the kit is in: the kit is loaded again at the new
// rate, so a note keeps its length in time (the dum's 1.5 s are 66150 frames at 44.1 kHz and
// 72000 at 48 kHz) and its pitch. Some hosts (JUCE's LV2 hosting among them) make a new
// instance at the new rate instead; the note must sound right either way.
TEST(PluginHost, KitFollowsTheHostToANewSampleRate) {
    HostedPlugin hosted(44100.0);
    ASSERT_NE(hosted.get(), nullptr);
    ASSERT_TRUE(loadKitAndRingOut(hosted, [](const Block&) {}));
    const int64_t before = noteLength(hosted, kDum);
    ASSERT_GT(before, 44100);

    hosted.prepare(48000.0);
    constexpr double kRatio = 48000.0 / 44100.0;
    // The reload runs in the background while the host plays on; a note played while its key
    // is swapped is cut short, so the note is played until it sounds its whole length.
    int64_t after = 0;
    for (int attempt = 0; attempt < 400; ++attempt) {
        after = noteLength(hosted, kDum);
        if (std::fabs(static_cast<double>(after) / static_cast<double>(before) - kRatio) < 0.002)
            break;
    }
    std::printf("dum note: %lld frames at 44.1 kHz, %lld frames at 48 kHz\n",
                static_cast<long long>(before), static_cast<long long>(after));
    EXPECT_NEAR(static_cast<double>(after) / static_cast<double>(before), kRatio, 0.002)
        << before << " frames at 44.1 kHz, " << after << " at 48 kHz";
}

// Where the plug-in's own state (the string of its state property) begins and ends in an LV2
// host's saved state; empty when there is none.
std::optional<std::pair<int, int>> lv2PluginStateSpan(const juce::String& text) {
    const int property = text.indexOf(":StateString>");
    const int start = text.indexOf(property, "\"") + 1;
    const int end = text.indexOf(start, "\"");
    if (property < 0 || start <= 0 || end < start) return std::nullopt;
    return std::make_pair(start, end);
}

// A host's saved state with the plug-in's own state inside it replaced by `chunk`. Both hosts
// keep the plug-in's state as JUCE's base64 text ("<size>.<digits>"): VST3 inside the XML
// element IComponent, after "VC2!" and the XML's size; LV2 as the string of its state property.
juce::MemoryBlock withPluginState(const juce::MemoryBlock& state,
                                  const std::vector<uint8_t>& chunk) {
    const juce::String encoded = juce::MemoryBlock(chunk.data(), chunk.size()).toBase64Encoding();
    if (!isLv2()) {
        if (state.getSize() < 8 || std::memcmp(state.getData(), "VC2!", 4) != 0) return {};
        uint32_t size = 0;
        std::memcpy(&size, static_cast<const char*>(state.getData()) + 4, 4);
        const juce::String xml = juce::String::fromUTF8(
            static_cast<const char*>(state.getData()) + 8, static_cast<int>(size));
        const int start = xml.indexOf("<IComponent>") + 12;
        const int end = xml.indexOf("</IComponent>");
        if (start < 12 || end < start) return {};
        const juce::String replaced = xml.substring(0, start) + encoded + xml.substring(end);
        juce::MemoryBlock out;
        out.append("VC2!", 4);
        const auto newSize = static_cast<uint32_t>(replaced.getNumBytesAsUTF8());
        out.append(&newSize, 4);
        out.append(replaced.toRawUTF8(), newSize);
        const std::size_t rest = 8 + size;
        if (state.getSize() > rest)
            out.append(static_cast<const char*>(state.getData()) + rest, state.getSize() - rest);
        return out;
    }
    const juce::String text = state.toString();
    const auto span = lv2PluginStateSpan(text);
    if (!span) return {};
    const juce::String replaced =
        text.substring(0, span->first) + encoded + text.substring(span->second);
    return juce::MemoryBlock(replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
}

float patternValue(int32_t row) {
    return zo::host::fromHostValue(zo::host::PatternHostValue(row));
}

// The value of control `index` as the plug-in itself holds it, read from the state it saves.
// In LV2 the host's controls are the plug-in's ports, which keep the host's values when a state
// without port values (one saved before the parameters were ports) is restored, while the
// plug-in plays the restored ones.
float pluginControl(HostedPlugin& hosted, int index) {
    juce::MemoryBlock state;
    hosted.get()->getStateInformation(state);
    const juce::String text = state.toString();
    const auto span = lv2PluginStateSpan(text);
    juce::MemoryBlock chunk;
    if (!span || !chunk.fromBase64Encoding(text.substring(span->first, span->second))) return NAN;
    zo::host::PluginInstance instance(TOMBELO_DEMO_DATA_DIR);
    if (!instance.restoreState(static_cast<const uint8_t*>(chunk.getData()), chunk.getSize()))
        return NAN;
    return zo::host::fromHostValue(instance.controlValue(index));
}

TEST(PluginHost, SavedStateKeepsThePatternAndAnOlderStateStillRestores) {
    // Row 16 of the demo library is "Saidi - Fill".
    juce::MemoryBlock state;
    {
        HostedPlugin first;
        ASSERT_NE(first.get(), nullptr);
        Block changes;
        changes.changes = {{2, 0.25f}, {kPattern, patternValue(16)}};
        first.play(changes);
        if (!isLv2()) {
            EXPECT_EQ(text(first.control(kPattern)), "Saidi - Fill");
        }
        first.get()->getStateInformation(state);
    }
    HostedPlugin second;
    ASSERT_NE(second.get(), nullptr);
    second.get()->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    second.play(Block{});
    EXPECT_NEAR(second.control(2)->getValue(), 0.25f, 1e-6);
    EXPECT_NEAR(second.control(kPattern)->getValue(), patternValue(16), 1e-6);
    if (!isLv2()) {
        EXPECT_EQ(text(second.control(kPattern)), "Saidi - Fill");
    }

    // A state saved before the pattern was: the six controls' entries alone. The six values come
    // back and the pattern is the first row, as such a state always started.
    zo::host::CChunkWriter six;
    for (float value : {0.5f, 0.1f, 0.7f, 1.0f, 0.2f, 0.0f})
        six.AddDouble("", zo::host::toHostValue(value));
    const std::vector<uint8_t> old = zo::host::MakeChunk(six.Data());
    ASSERT_EQ(old.size(), 132u);
    const juce::MemoryBlock oldState = withPluginState(state, old);
    ASSERT_GT(oldState.getSize(), 0u) << "no plug-in state found in the host's state";
    second.get()->setStateInformation(oldState.getData(), static_cast<int>(oldState.getSize()));
    second.play(Block{});
    if (isLv2()) {
        EXPECT_NEAR(pluginControl(second, 2), 0.5f, 1e-6);
        EXPECT_NEAR(pluginControl(second, 4), 0.7f, 1e-6);
        EXPECT_EQ(pluginControl(second, kPattern), 0.0f);
        return;
    }
    EXPECT_NEAR(second.control(2)->getValue(), 0.5f, 1e-6);
    EXPECT_NEAR(second.control(4)->getValue(), 0.7f, 1e-6);
    EXPECT_EQ(second.control(kPattern)->getValue(), 0.0f);
    EXPECT_EQ(text(second.control(kPattern)), "Maqsum - Basic");
}

// Plays the pattern on the host's transport at 120 BPM and switches to row 5 ("Maqsum - Fill")
// in block 100 (frame 51200 of the song) with `switchTo`: the new pattern starts on the bar line
// at 96000, 256 frames into block 187, and sounds as the engine driven directly with the same
// change. `hosted` afterwards shows "Pattern" at the new row.
void switchesOnTheNextBarLine(HostedPlugin& hosted, const std::function<void(Block&)>& switchTo) {
    std::vector<Block> script;
    std::vector<float> pluginLeft, pluginRight;
    auto playAndRecord = [&](const Block& block) {
        hosted.play(block);
        script.push_back(block);
        pluginLeft.insert(pluginLeft.end(), hosted.left().begin(), hosted.left().end());
        pluginRight.insert(pluginRight.end(), hosted.right().begin(), hosted.right().end());
    };
    const Block probe = kitProbe();
    const bool loaded = playUntilTheKitSounds(hosted);
    ASSERT_TRUE(loaded) << "the kit did not load within " << kKitBlockLimit << " blocks";
    script.push_back(probe);
    pluginLeft.insert(pluginLeft.end(), hosted.left().begin(), hosted.left().end());
    pluginRight.insert(pluginRight.end(), hosted.right().begin(), hosted.right().end());

    // At 120 BPM in 4/4 a bar is 96000 frames.
    constexpr int kSwitchBlock = 100;
    constexpr int64_t kBarLine = 96000;
    constexpr int kBlocks = 280;
    const std::size_t songStart = pluginLeft.size();
    for (int i = 0; i < kBlocks; ++i) {
        Block block;
        block.playing = true;
        block.position = static_cast<int64_t>(i) * kBlock;
        if (i == 0) block.changes = {{7, 1.0f}};
        if (i == kSwitchBlock) switchTo(block);
        playAndRecord(block);
    }

    // The engine driven directly, with the same script and without the switch.
    auto renderReference = [&](bool withSwitch, std::vector<float>& left, std::vector<float>& right,
                               int* switchedIn) {
        ReferenceEngine reference;
        ASSERT_TRUE(reference.waitForKit());
        for (std::size_t b = 0; b < script.size(); ++b) {
            Block block = script[b];
            if (!withSwitch && b == songStart / kBlock + kSwitchBlock) {
                block.changes.clear();
                block.program.reset();
            }
            const int32_t before = reference.getPlayingRow();
            reference.play(block);
            if (switchedIn && reference.getPlayingRow() != before)
                *switchedIn = static_cast<int>(b - songStart / kBlock);
            left.insert(left.end(), reference.left().begin(), reference.left().end());
            right.insert(right.end(), reference.right().begin(), reference.right().end());
        }
    };
    std::vector<float> left, right, plainLeft, plainRight;
    int switchedIn = -1;
    renderReference(true, left, right, &switchedIn);
    renderReference(false, plainLeft, plainRight, nullptr);
    ASSERT_EQ(left.size(), pluginLeft.size());
    EXPECT_EQ(difference(left, right, pluginLeft, pluginRight).frames, 0u)
        << "of " << left.size() << " frames";

    // The switch is in the block of the bar line, and nothing changes before the line.
    EXPECT_EQ(switchedIn, static_cast<int>(kBarLine / kBlock));
    // The first frame of the song where a recording leaves the one without the switch.
    auto firstChange = [&](const std::vector<float>& l, const std::vector<float>& r) {
        std::size_t first = songStart;
        while (first < l.size() && l[first] == plainLeft[first] && r[first] == plainRight[first])
            ++first;
        return static_cast<int64_t>(first - songStart);
    };
    const int64_t change = firstChange(left, right);
    const int64_t heard = firstChange(pluginLeft, pluginRight);
    if (heard < static_cast<int64_t>(pluginLeft.size() - songStart))
        std::printf("the plug-in plays the new pattern from frame %lld of the song on\n",
                    static_cast<long long>(heard));
    else
        std::printf("the plug-in never plays the new pattern\n");
    EXPECT_GE(change, kBarLine);
    EXPECT_LT(change, kBarLine + 48000) << "the fill did not start in the bar's first half";
}

TEST(PluginHost, PatternAutomationSwitchesOnTheNextBarLine) {
    HostedPlugin hosted;
    ASSERT_NE(hosted.get(), nullptr);
    switchesOnTheNextBarLine(hosted, [](Block& block) {
        block.changes = {{kPattern, patternValue(5)}};
    });
    EXPECT_NEAR(hosted.control(kPattern)->getValue(), patternValue(5), 1e-6);
}

// A VST3 host hands a Program Change on its track to the plug-in as the program it chooses: it
// switches the pattern as a MIDI Program Change does in LV2, and "Pattern" follows.
TEST(PluginHost, ProgramChangeSwitchesOnTheNextBarLine) {
    if (isLv2()) GTEST_SKIP() << "an LV2 host sends Program Changes as MIDI";
    HostedPlugin hosted;
    ASSERT_NE(hosted.get(), nullptr);
    switchesOnTheNextBarLine(hosted, [](Block& block) { block.program = 5; });
    for (int i = 0; i < 100 && hosted.get()->getCurrentProgram() != 5; ++i)
        zo::test::pump(20);
    EXPECT_EQ(hosted.get()->getCurrentProgram(), 5);
    EXPECT_NEAR(hosted.control(kPattern)->getValue(), patternValue(5), 1e-6);
}

// For the test with an LV2 host that has no other way to set a parameter at start: a state
// folder (loaded with `jalv -l`) holding the plug-in's saved state with "Start / Stop" active,
// made by the instrument's own chunk code and stored the way the plug-in stores its state.
// "Start / Stop" active; with `reverb`, "Reverb" at that value too.
int writeLv2State(const juce::File& folder, std::optional<float> reverb = std::nullopt) {
    zo::host::PluginInstance instance(TOMBELO_DEMO_DATA_DIR);
    instance.setControlValue(zo::audio::kStartStop, zo::host::toHostValue(1.0));
    if (reverb) instance.setControlValue(zo::audio::kReverb, zo::host::toHostValue(*reverb));
    const std::vector<uint8_t> chunk = instance.saveState();
    const juce::String text = juce::MemoryBlock(chunk.data(), chunk.size()).toBase64Encoding();
    // The plug-in the state is for: "tombelo" unless the environment names another.
    const char* stateUri = std::getenv("TOMBELO_LV2_STATE_URI");
    const juce::String uri(stateUri != nullptr && *stateUri != 0 ? stateUri : TOMBELO_LV2_URI);
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    const bool written =
        folder.createDirectory() &&
        folder.getChildFile("manifest.ttl")
            .replaceWithText(prefixes + "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri +
                             "> ;\n\trdfs:seeAlso <state.ttl> .\n") &&
        folder.getChildFile("state.ttl")
            .replaceWithText(prefixes + "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri +
                             "> ;\n\tstate:state [\n\t\t<" + uri + ":StateString> \"" + text +
                             "\"\n\t] .\n");
    if (!written) std::fprintf(stderr, "cannot write %s\n", folder.getFullPathName().toRawUTF8());
    return written ? 0 : 1;
}

// Whether the host's parameter heard a gesture begin and end, as a host that records automation
// needs to.
struct GestureSeen final : juce::AudioProcessorParameter::Listener {
    explicit GestureSeen(juce::AudioProcessorParameter& parameter) : parameter(parameter) {
        parameter.addListener(this);
    }
    ~GestureSeen() override { parameter.removeListener(this); }
    GestureSeen(const GestureSeen&) = delete;
    GestureSeen& operator=(const GestureSeen&) = delete;
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { (starting ? began : ended) = true; }
    juce::AudioProcessorParameter& parameter;
    bool began = false;
    bool ended = false;
};

} // namespace

// The plug-in's own editor, opened by the host in a window of its own on a real X server.
TEST(PluginEditor, OpensWithThePanelAndItsKnobsMoveTheHostsParameter) {
    if (!zo::test::haveDisplay()) GTEST_SKIP() << "no X display";
    HostedPlugin hosted;
    ASSERT_NE(hosted.get(), nullptr);
    ASSERT_TRUE(hosted.get()->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor(hosted.get()->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 600);
    EXPECT_EQ(editor->getHeight(), 450);

    constexpr int x = 40, y = 30;
    juce::Component window;
    window.setBounds(x, y, 600, 450);
    window.addToDesktop(0);
    window.setVisible(true);
    window.addAndMakeVisible(*editor);
    editor->setTopLeftPosition(0, 0);
    zo::test::pump(1500);

    // Outside the views the window shows the panel's background. On a busy machine the server
    // may show the window a while later: the deadline only keeps a window that never shows from
    // hanging the test.
    const zo::editor::EditorBitmaps bitmaps;
    double share = 0.0;
    for (int tries = 0; tries < 60 && share <= 0.97; ++tries) {
        if (tries > 0) zo::test::pump(250);
        const juce::Image shot = zo::test::grabWindow(zo::test::windowOf(window));
        ASSERT_TRUE(shot.isValid());
        share = zo::test::matchShare(shot, {}, bitmaps[zo::editor::Bitmap::Background],
                                     zo::test::editorViewRects());
    }
    EXPECT_GT(share, 0.97);

    // The volume knob, turned from 12 to 3 o'clock around its centre.
    juce::AudioProcessorParameter* volume = hosted.control(2);
    ASSERT_NE(volume, nullptr);
    const float before = volume->getValue();
    const GestureSeen gesture(*volume);
    ASSERT_TRUE(zo::test::xdotool(zo::test::turnKnobFromTwelveToThree(
        x + zo::test::kVolumeCentreX, y + zo::test::kVolumeCentreY)));
    // An LV2 host takes its user interface's changes in with the next blocks it plays.
    for (int i = 0; i < 200 && (i < 20 || volume->getValue() == before); ++i) {
        hosted.play(Block{});
        zo::test::pump(50);
    }
    EXPECT_NE(volume->getValue(), before);
    EXPECT_GT(volume->getValue(), 0.7f);
    EXPECT_TRUE(gesture.began);
    EXPECT_TRUE(gesture.ended);

    window.removeChildComponent(editor.get());
    editor.reset();
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--format=", 0) == 0) format = arg.substr(9);
        if (arg.rfind("--bundle=", 0) == 0) bundleOverride = arg.substr(9);
        if (arg == "--multi") multi = true;
        if (arg.rfind("--drop-target=", 0) == 0) {
            juce::ScopedJuceInitialiser_GUI juce;
            const juce::StringArray at = juce::StringArray::fromTokens(arg.substr(14), ",", "");
            return zo::test::runDropTarget(at[0].getIntValue(), at[1].getIntValue(), 20000);
        }
        if (arg.rfind("--screenshot=", 0) == 0 && i + 1 < argc) {
            // --screenshot=WINDOW FILE: the X window (decimal or 0x hex id) as a PNG file.
            juce::ScopedJuceInitialiser_GUI juce;
            const unsigned long id = std::strtoul(arg.substr(13).c_str(), nullptr, 0);
            const juce::Image shot = zo::test::grabWindow(id);
            juce::File file(argv[i + 1]);
            file.deleteFile();
            juce::FileOutputStream out(file);
            return shot.isValid() && out.openedOk() &&
                           juce::PNGImageFormat().writeImageToStream(shot, out)
                       ? 0
                       : 1;
        }
        if (arg.rfind("--find-panel=", 0) == 0) {
            // --find-panel=FILE: 0 when the picture shows the editor's panel somewhere near its
            // top left corner (below a title bar, say).
            juce::ScopedJuceInitialiser_GUI juce;
            const juce::Image shot = juce::ImageFileFormat::loadFrom(juce::File(arg.substr(13)));
            const zo::editor::EditorBitmaps bitmaps;
            double best = 0.0;
            for (int dy = 0; dy <= 80 && shot.isValid(); ++dy)
                for (int dx = 0; dx <= 20; ++dx)
                    best =
                        std::max(best, zo::test::matchShare(shot, {dx, dy},
                                                            bitmaps[zo::editor::Bitmap::Background],
                                                            zo::test::editorViewRects()));
            std::printf("panel match %.3f\n", best);
            return best > 0.9 ? 0 : 1;
        }
        if (arg.rfind("--write-lv2-state=", 0) == 0) {
            juce::ScopedJuceInitialiser_GUI juce;
            return writeLv2State(juce::File(arg.substr(18)));
        }
        if (arg.rfind("--write-lv2-room-state=", 0) == 0) {
            juce::ScopedJuceInitialiser_GUI juce;
            return writeLv2State(juce::File(arg.substr(23)), 0.5f);
        }
    }
    // "inprocess": the editor tests that need no plug-in format.
    if (format != "VST3" && format != "LV2" && format != "inprocess") {
        std::fprintf(stderr,
                     "usage: %s --format=VST3|LV2|inprocess [--multi] [--bundle=PATH] [gtest "
                     "options]\n"
                     "       %s --write-lv2-state=FOLDER\n"
                     "       %s --write-lv2-room-state=FOLDER\n"
                     "       %s --drop-target=X,Y\n"
                     "       %s --screenshot=WINDOW FILE\n",
                     argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    formatManager = std::make_unique<juce::AudioPluginFormatManager>();
    formatManager->addDefaultFormats();
    const int result = RUN_ALL_TESTS();
    formatManager.reset();
    return result;
}
