// The built LV2 bundle in a small LV2 host of our own, made with lilv and not with JUCE, that
// talks to the plug-in the way Ardour and jalv do:
//
// - the transport's position goes in as time:Position objects (frame, speed, bar, barBeat,
//   beatUnit, beatsPerBar, beatsPerMinute) only when it changes: when the host starts, when the
//   transport starts rolling and at a tempo change. Ardour writes the tempo change at its own
//   frame inside the block and states the position again at the start of the next block; jalv
//   tells it at the start of a block only;
// - the parameters are input control ports, which the host sets, reads and saves itself;
// - the state goes through the LV2 state interface, with the ports' values beside it or (as
//   a session saved before the ports) without them.
//
// The sound is checked against the instrument driven directly (host::PluginInstance) and told
// the musical position at every stretch of the song exactly, which puts the rhythm's downbeats
// on the host's bars. The takes come from this process's random generator, which the plug-in
// shares: both are reseeded at the same note.
//
// --bundle=PATH and --uri=URI test another bundle than the build's.

#include "engine/PluginProcess.h"
#include "host/HostValue.h"
#include "host/PluginInstance.h"
#include "params/PluginAudioData.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kMaxBlock = 4096;
constexpr uint8_t kLastKitKey = 46; // the kit's highest key: it sounds once the kit is in
constexpr int kProbeOffset = 100;
constexpr unsigned kTakeSeed = 20240601;
constexpr int kKitBlockLimit = 30000;

std::string bundlePath = TOMBELO_LV2_BUNDLE;
std::string pluginUri = TOMBELO_LV2_URI;

// URIs to URIDs and back, for the host and the plug-in.
class UridMap {
public:
    UridMap() {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle handle, const char* uri) {
            return static_cast<UridMap*>(handle)->id(uri);
        };
        unmap.handle = this;
        unmap.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) {
            return static_cast<UridMap*>(handle)->uri(urid);
        };
    }
    LV2_URID id(const char* uri) {
        const std::lock_guard<std::mutex> guard(lock);
        for (std::size_t i = 0; i < uris.size(); ++i)
            if (*uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        uris.push_back(std::make_unique<std::string>(uri));
        return static_cast<LV2_URID>(uris.size());
    }
    const char* uri(LV2_URID urid) {
        const std::lock_guard<std::mutex> guard(lock);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
    }
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};

private:
    std::mutex lock;
    std::vector<std::unique_ptr<std::string>> uris;
};

UridMap& urids() {
    static UridMap instance;
    return instance;
}

LV2_URID id(const char* uri) {
    return urids().id(uri);
}

// The host's transport as a time:Position tells it.
struct Position {
    int64_t frame = 0;
    float speed = 0.0f;
    int64_t bar = 0;
    float barBeat = 0.0f;
    double tempo = 120.0;
};

// One LV2 world with the bundle loaded.
class World {
public:
    World() : world(lilv_world_new()) {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, (bundlePath + "/").c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    ~World() { lilv_world_free(world); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The parameters' ports (input control ports with no designation of their own), by
    // symbol, with their lv2:default.
    std::map<std::string, float> parameterDefaults() const {
        std::map<std::string, float> defaults;
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* designation = lilv_new_uri(world, LV2_CORE__designation);
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            if (!lilv_port_is_a(plugin, port, control) || !lilv_port_is_a(plugin, port, input))
                continue;
            LilvNodes* designations = lilv_port_get_value(plugin, port, designation);
            const bool designated = designations != nullptr && lilv_nodes_size(designations) > 0;
            lilv_nodes_free(designations);
            if (designated) continue;
            LilvNode* value = nullptr;
            lilv_port_get_range(plugin, port, &value, nullptr, nullptr);
            defaults[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] =
                value ? lilv_node_as_float(value) : NAN;
            lilv_node_free(value);
        }
        lilv_node_free(designation);
        lilv_node_free(input);
        lilv_node_free(control);
        return defaults;
    }

    // How many properties the description offers to set with patch:Set.
    std::size_t writableProperties() const {
        LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
        LilvNodes* properties = lilv_plugin_get_value(plugin, writable);
        const std::size_t count = properties ? lilv_nodes_size(properties) : 0;
        lilv_nodes_free(properties);
        lilv_node_free(writable);
        return count;
    }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
};

// One instance of the plug-in with its ports connected, played block by block.
class Lv2Instance {
public:
    explicit Lv2Instance(World& world) : world(world) {
        options = {{LV2_OPTIONS_INSTANCE, 0, id(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                    id(LV2_ATOM__Int), &maxBlock},
                   {LV2_OPTIONS_INSTANCE, 0, id(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
                    id(LV2_ATOM__Int), &minBlock},
                   {LV2_OPTIONS_INSTANCE, 0, id(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t),
                    id(LV2_ATOM__Int), &sequenceSize},
                   {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        featureList = {{LV2_URID__map, &urids().map},
                       {LV2_URID__unmap, &urids().unmap},
                       {LV2_OPTIONS__options, options.data()},
                       {LV2_BUF_SIZE__boundedBlockLength, nullptr}};
        for (LV2_Feature& feature : featureList)
            features.push_back(&feature);
        features.push_back(nullptr);
        if (world.plugin == nullptr) return;
        instance = lilv_plugin_instantiate(world.plugin, kRate, features.data());
        if (instance == nullptr) return;
        connectPorts();
        lilv_instance_activate(instance);
    }
    ~Lv2Instance() {
        if (instance == nullptr) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    bool valid() const { return instance != nullptr && controlIn >= 0 && notifyOut >= 0; }
    std::size_t outputCount() const { return outputs.size(); }
    const std::vector<float>& output(std::size_t channel) const { return outputs[channel]; }

    // Events for the next run, at their frames.
    void note(int offset, uint8_t key) {
        const uint8_t bytes[3] = {0x90, key, 127};
        pending.push_back({offset, [bytes](LV2_Atom_Forge* forge) {
                               lv2_atom_forge_atom(forge, 3, id(LV2_MIDI__MidiEvent));
                               lv2_atom_forge_write(forge, bytes, 3);
                           }});
    }
    void position(int offset, const Position& p) {
        pending.push_back({offset, [p](LV2_Atom_Forge* forge) {
                               LV2_Atom_Forge_Frame frame;
                               lv2_atom_forge_object(forge, &frame, 0, id(LV2_TIME__Position));
                               lv2_atom_forge_key(forge, id(LV2_TIME__frame));
                               lv2_atom_forge_long(forge, p.frame);
                               lv2_atom_forge_key(forge, id(LV2_TIME__speed));
                               lv2_atom_forge_float(forge, p.speed);
                               lv2_atom_forge_key(forge, id(LV2_TIME__barBeat));
                               lv2_atom_forge_float(forge, p.barBeat);
                               lv2_atom_forge_key(forge, id(LV2_TIME__bar));
                               lv2_atom_forge_long(forge, p.bar);
                               lv2_atom_forge_key(forge, id(LV2_TIME__beatUnit));
                               lv2_atom_forge_int(forge, 4);
                               lv2_atom_forge_key(forge, id(LV2_TIME__beatsPerBar));
                               lv2_atom_forge_float(forge, 4.0f);
                               lv2_atom_forge_key(forge, id(LV2_TIME__beatsPerMinute));
                               lv2_atom_forge_float(forge, static_cast<float>(p.tempo));
                               lv2_atom_forge_pop(forge, &frame);
                           }});
    }
    // A parameter changed by the plug-in itself, as its own editor does (a patch:Set on the
    // control input, which JUCE's wrapper takes), leaving the host's port as it was.
    void changeInPlugin(const std::string& identifier, float value) {
        const LV2_URID property = id((pluginUri + ":" + identifier).c_str());
        pending.push_back({0, [property, value](LV2_Atom_Forge* forge) {
                               LV2_Atom_Forge_Frame frame;
                               lv2_atom_forge_object(forge, &frame, 0, id(LV2_PATCH__Set));
                               lv2_atom_forge_key(forge, id(LV2_PATCH__property));
                               lv2_atom_forge_urid(forge, property);
                               lv2_atom_forge_key(forge, id(LV2_PATCH__value));
                               lv2_atom_forge_float(forge, value);
                               lv2_atom_forge_pop(forge, &frame);
                           }});
    }
    // The host's value of the control port `symbol`, which the next run hands over.
    void setControl(const std::string& symbol, float value) { *controlPort(symbol) = value; }
    float control(const std::string& symbol) { return *controlPort(symbol); }

    // Runs one block with the events given for it.
    void run(uint32_t frames) {
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Event& a, const Event& b) { return a.offset < b.offset; });
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &urids().map);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(controlBuffer.data()),
                                  controlBuffer.size() * sizeof(uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const Event& event : pending) {
            lv2_atom_forge_frame_time(&forge, event.offset);
            event.write(&forge);
        }
        lv2_atom_forge_pop(&forge, &sequence);
        pending.clear();

        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyBuffer.data());
        notify->atom.type = id(LV2_ATOM__Chunk);
        notify->atom.size =
            static_cast<uint32_t>(notifyBuffer.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
        lilv_instance_run(instance, frames);
        played = frames;
    }
    uint32_t frames() const { return played; }

    // The plug-in's state with the values of its control ports, as jalv saves it.
    LilvState* saveState() {
        return lilv_state_new_from_instance(world.plugin, instance, &urids().map, nullptr, nullptr,
                                            nullptr, nullptr, &Lv2Instance::portValue, this,
                                            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                            features.data());
    }
    // Restores the plug-in's own state and, with `ports`, the control ports' values beside it.
    void restoreState(const LilvState* state, bool ports) {
        lilv_state_restore(state, instance, ports ? &Lv2Instance::setPortValue : nullptr, this, 0,
                           features.data());
    }

private:
    struct Event {
        int offset;
        std::function<void(LV2_Atom_Forge*)> write;
    };

    float* controlPort(const std::string& symbol) {
        LilvNode* name = lilv_new_string(world.world, symbol.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(world.plugin, name);
        lilv_node_free(name);
        const uint32_t index = port ? lilv_port_get_index(world.plugin, port) : 0;
        if (port == nullptr || !isControl[index]) throw std::runtime_error("no control " + symbol);
        return &controls[index];
    }

    static const void* portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type) {
        auto* plugin = static_cast<Lv2Instance*>(self);
        *size = sizeof(float);
        *type = id(LV2_ATOM__Float);
        return plugin->controlPort(symbol);
    }
    static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size,
                             uint32_t type) {
        if (size == sizeof(float) && type == id(LV2_ATOM__Float))
            static_cast<Lv2Instance*>(self)->setControl(symbol, *static_cast<const float*>(value));
    }

    void connectPorts() {
        LilvNode* audio = lilv_new_uri(world.world, LV2_CORE__AudioPort);
        LilvNode* atom = lilv_new_uri(world.world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(world.world, LV2_CORE__InputPort);
        const uint32_t count = lilv_plugin_get_num_ports(world.plugin);
        controls.assign(count, 0.0f);
        isControl.assign(count, false);
        lilv_plugin_get_port_ranges_float(world.plugin, nullptr, nullptr, controls.data());
        outputs.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(world.plugin, i);
            const bool isInput = lilv_port_is_a(world.plugin, port, input);
            void* data = nullptr;
            if (lilv_port_is_a(world.plugin, port, audio)) {
                if (isInput) {
                    data = silence.data();
                } else {
                    outputs.emplace_back(kMaxBlock, 0.0f);
                    data = outputs.back().data();
                }
            } else if (lilv_port_is_a(world.plugin, port, atom)) {
                data = isInput ? controlBuffer.data() : notifyBuffer.data();
                (isInput ? controlIn : notifyOut) = static_cast<int>(i);
            } else {
                if (std::isnan(controls[i])) controls[i] = 0.0f;
                data = &controls[i];
                isControl[i] = true;
            }
            lilv_instance_connect_port(instance, i, data);
        }
        lilv_node_free(input);
        lilv_node_free(atom);
        lilv_node_free(audio);
    }

    World& world;
    int32_t maxBlock = static_cast<int32_t>(kMaxBlock);
    int32_t minBlock = 1;
    int32_t sequenceSize = 1 << 16;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    std::vector<float> silence = std::vector<float>(kMaxBlock, 0.0f);
    std::vector<std::vector<float>> outputs;
    std::vector<float> controls;
    std::vector<bool> isControl;
    std::vector<uint64_t> controlBuffer = std::vector<uint64_t>(1 << 13);
    std::vector<uint64_t> notifyBuffer = std::vector<uint64_t>(1 << 13);
    int controlIn = -1;
    int notifyOut = -1;
    std::vector<Event> pending;
    uint32_t played = 0;
};

bool silent(const Lv2Instance& plugin) {
    for (std::size_t c = 0; c < plugin.outputCount(); ++c)
        for (uint32_t i = 0; i < plugin.frames(); ++i)
            if (plugin.output(c)[i] != 0.0f) return false;
    return true;
}

// ------------------------------------------------------------------------------------------
// The song: 120 BPM in 4/4, 100 BPM from bar 3 on (4.0 s), rolled from its start.

constexpr int64_t kTempoChange = 192000;
constexpr double kTempoBefore = 120.0;
constexpr double kTempoAfter = 100.0;
constexpr int64_t kSongLength = 432000; // 9 s: through bar 5 at 8.8 s
const std::vector<int64_t> kBars{0, 96000, 192000, 307200, 422400};

double tempoAt(int64_t frame) {
    return frame < kTempoChange ? kTempoBefore : kTempoAfter;
}

// Quarter notes from the song's start.
double quartersAt(int64_t frame) {
    if (frame < kTempoChange) return static_cast<double>(frame) / kRate * kTempoBefore / 60.0;
    return 8.0 + static_cast<double>(frame - kTempoChange) / kRate * kTempoAfter / 60.0;
}

Position positionAt(int64_t frame, bool rolling) {
    Position p;
    p.frame = frame;
    p.speed = rolling ? 1.0f : 0.0f;
    const double quarters = quartersAt(frame);
    p.bar = static_cast<int64_t>(std::floor(quarters / 4.0));
    p.barBeat = static_cast<float>(quarters - 4.0 * static_cast<double>(p.bar));
    p.tempo = tempoAt(frame);
    return p;
}

// How a host tells the tempo change that falls inside a block.
enum class HostStyle {
    // At its frame, and again at the start of the next block.
    Ardour,
    // At the start of the next block only.
    Jalv,
};

struct SongCase {
    const char* name;
    HostStyle style;
    uint32_t block;
};

// One stretch of a played block and the position the instrument must play it from.
struct Stretch {
    int64_t songFrame; // -1 while the transport stands
    int32_t offset;
    int32_t frames;
};

// The engine, noting the song frame of every event its pattern plays.
class RecordingEngine final : public zo::PluginProcess {
public:
    using zo::PluginProcess::PluginProcess;
    void midiEvent(const zo::MidiEvent& event) override {
        if (blockStart >= 0) played.emplace_back(blockStart + event.offset, event.tick);
        zo::PluginProcess::midiEvent(event);
    }
    int64_t blockStart = -1;
    std::vector<std::pair<int64_t, int32_t>> played; // frame, tick
};

// The instrument driven directly, told the host's exact position for every stretch.
class Reference {
public:
    explicit Reference(std::size_t outputCount) : outputCount(outputCount) {
        instance = std::make_unique<zo::host::PluginInstance>([this] {
            auto made = std::make_shared<RecordingEngine>(TOMBELO_DEMO_DATA_DIR);
            engine = made.get();
            return made;
        });
        instance->setSampleRate(kRate);
        for (auto& channel : out)
            channel.assign(kMaxBlock, 0.0f);
    }

    bool waitForKit() {
        for (int i = 0; i < kKitBlockLimit; ++i) {
            play({{-1, 0, 512}}, {});
            if (engine->isKitLoaded()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void play(const std::vector<Stretch>& stretches,
              const std::vector<std::pair<int, uint8_t>>& notes, bool startStop = false) {
        if (startStop) instance->setControlValue(zo::audio::kStartStop, zo::host::toHostValue(1.0));
        for (const Stretch& s : stretches) {
            for (const auto& [offset, key] : notes)
                if (offset >= s.offset && offset < s.offset + s.frames) {
                    const uint8_t bytes[3] = {0x90, key, 127};
                    instance->addMidi(offset - s.offset, bytes, 3);
                }
            const bool rolling = s.songFrame >= 0;
            const int64_t frame = std::max<int64_t>(s.songFrame, 0);
            instance->setTransport(tempoAt(frame), rolling, static_cast<int32_t>(frame), true,
                                   quartersAt(frame));
            const float* inputs[2] = {silence.data(), silence.data()};
            float* outputs[4] = {};
            for (std::size_t c = 0; c < outputCount; ++c)
                outputs[c] = out[c].data() + s.offset;
            engine->blockStart = rolling ? frame : -1;
            instance->render(inputs, outputs, s.frames, static_cast<int32_t>(outputCount));
            engine->blockStart = -1;
        }
    }

    const std::vector<float>& output(std::size_t c) const { return out[c]; }

    // Song frames of the pattern's first tick, once each.
    std::vector<int64_t> downbeats() const {
        std::vector<int64_t> frames;
        for (const auto& [frame, tick] : engine->played)
            if (tick == 0 && (frames.empty() || frames.back() != frame)) frames.push_back(frame);
        return frames;
    }

private:
    std::size_t outputCount;
    std::unique_ptr<zo::host::PluginInstance> instance;
    RecordingEngine* engine = nullptr;
    std::vector<float> silence = std::vector<float>(kMaxBlock, 0.0f);
    std::vector<float> out[4];
};

// One block of the script as both play it.
struct Block {
    uint32_t frames;
    std::vector<Stretch> stretches;
    std::vector<std::pair<int, uint8_t>> notes;
    bool reseed = false;
    bool startStop = false;
};

void PrintTo(const SongCase& song, std::ostream* out) {
    *out << song.name;
}

class Lv2Song : public ::testing::TestWithParam<SongCase> {};

TEST_P(Lv2Song, PatternKeepsToTheHostsBarsThroughATempoChange) {
    const SongCase song = GetParam();
    World world;
    ASSERT_NE(world.plugin, nullptr) << pluginUri << " not found in " << bundlePath;
    Lv2Instance plugin(world);
    ASSERT_TRUE(plugin.valid());
    ASSERT_LE(plugin.outputCount(), 4u);
    std::vector<Block> script;
    std::vector<std::vector<float>> recorded(plugin.outputCount());
    auto play = [&](Block block) {
        if (block.reseed) std::srand(kTakeSeed);
        plugin.run(block.frames);
        for (std::size_t c = 0; c < recorded.size(); ++c)
            recorded[c].insert(recorded[c].end(), plugin.output(c).begin(),
                               plugin.output(c).begin() + block.frames);
        script.push_back(std::move(block));
    };
    const uint32_t n = song.block;

    // The host tells where its transport stands as it starts, then the kit loads.
    plugin.position(0, positionAt(0, false));
    int kitBlocks = 0;
    for (;; ++kitBlocks) {
        ASSERT_LT(kitBlocks, kKitBlockLimit) << "the kit did not load";
        plugin.note(kProbeOffset, kLastKitKey);
        std::srand(kTakeSeed);
        plugin.run(n);
        if (!silent(plugin)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::size_t c = 0; c < recorded.size(); ++c)
        recorded[c].assign(plugin.output(c).begin(), plugin.output(c).begin() + n);
    const std::vector<Stretch> standing{{-1, 0, static_cast<int32_t>(n)}};
    script.push_back({n, standing, {{kProbeOffset, kLastKitKey}}, true, false});
    for (int i = 0; i < 20; ++i)
        play({n, standing, {}, false, false});

    // "Start / Stop" on and the transport rolling from the song's start; the host says nothing
    // more until the tempo changes.
    plugin.setControl("start_stop", 1.0f);
    plugin.position(0, positionAt(0, true));
    for (int64_t start = 0; start < kSongLength; start += n) {
        Block block{n, {}, {}, false, start == 0};
        const int64_t end = start + n;
        if (start < kTempoChange && kTempoChange < end) {
            // The instrument must take the new tempo from the frame of the change on.
            const auto at = static_cast<int32_t>(kTempoChange - start);
            block.stretches.push_back({start, 0, at});
            block.stretches.push_back({kTempoChange, at, static_cast<int32_t>(n) - at});
            if (song.style == HostStyle::Ardour)
                plugin.position(at, positionAt(kTempoChange, true));
        } else {
            block.stretches.push_back({start, 0, static_cast<int32_t>(n)});
        }
        const bool firstAfterChange = start >= kTempoChange && start - kTempoChange < n;
        if (firstAfterChange) plugin.position(0, positionAt(start, true));
        play(std::move(block));
    }

    Reference reference(plugin.outputCount());
    ASSERT_TRUE(reference.waitForKit());
    std::vector<std::vector<float>> expected(plugin.outputCount());
    for (const Block& block : script) {
        if (block.reseed) std::srand(kTakeSeed);
        reference.play(block.stretches, block.notes, block.startStop);
        for (std::size_t c = 0; c < expected.size(); ++c)
            expected[c].insert(expected[c].end(), reference.output(c).begin(),
                               reference.output(c).begin() + block.frames);
    }
    EXPECT_EQ(reference.downbeats(), kBars);

    const std::size_t songStart =
        recorded[0].size() - static_cast<std::size_t>((kSongLength + n - 1) / n * n);
    std::optional<std::size_t> firstDifference;
    for (std::size_t i = 0; i < recorded[0].size() && !firstDifference; ++i)
        for (std::size_t c = 0; c < recorded.size(); ++c)
            if (recorded[c][i] != expected[c][i]) firstDifference = i;
    EXPECT_FALSE(firstDifference)
        << "the plug-in leaves the instrument played on the host's bars at song frame "
        << static_cast<int64_t>(*firstDifference) - static_cast<int64_t>(songStart) << " ("
        << (static_cast<double>(*firstDifference) - static_cast<double>(songStart)) / kRate
        << " s)";
}

INSTANTIATE_TEST_SUITE_P(Hosts, Lv2Song,
                         ::testing::Values(SongCase{"ArdourStyle1024", HostStyle::Ardour, 1024},
                                           SongCase{"JalvStyle512", HostStyle::Jalv, 512},
                                           SongCase{"ArdourStyle333", HostStyle::Ardour, 333}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------
// The parameters as the host knows them: control ports, at their defaults on creation, that the
// plug-in follows; after a restore the plug-in's own state decides, whether or not the host
// restores the ports' values beside it (they differ where the plug-in changed a value itself).

// Rolls the transport until the plug-in sounds (it plays its pattern once the kit is in and
// "Start / Stop" is on); false if it stays silent.
bool playsItsPattern(Lv2Instance& plugin) {
    plugin.position(0, positionAt(0, true));
    for (int i = 0; i < kKitBlockLimit; ++i) {
        plugin.run(512);
        if (!silent(plugin)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(Lv2Controls, AreControlPortsTheHostSetsReadsAndRestores) {
    World world;
    ASSERT_NE(world.plugin, nullptr) << pluginUri << " not found in " << bundlePath;
    const std::map<std::string, float> defaults = world.parameterDefaults();
    const std::map<std::string, float> expected{
        {"master_volume", 0.75f}, {"reverb", 0.0f},     {"limiter", 0.3f}, {"limiter_on_off", 1.0f},
        {"make_up", 0.15f},       {"start_stop", 0.0f}, {"pattern", 0.0f}};
    // Then the drum's shape and the groove: five controls, and level, pan, tune and mute for each
    // of the ten strokes, every one at the value that leaves the sound as it was without them.
    ASSERT_EQ(defaults.size(), expected.size() + 5 + 10 * 4);
    for (const auto& [symbol, value] : expected)
        EXPECT_EQ(defaults.at(symbol), value) << symbol;
    const std::map<std::string, float> shape{
        {"tune", 0.5f},          {"bend_range", 2.0f / 12.0f},
        {"dynamics", 0.5f},      {"swing", 0.0f},
        {"humanize", 0.0f},      {"dum_level", 60.0f / 66.0f},
        {"dum_pan", 0.5f},       {"open_tek_tune", 0.5f},
        {"open_tek_mute", 0.0f}, {"snap_level", 60.0f / 66.0f}};
    for (const auto& [symbol, value] : shape) {
        ASSERT_EQ(defaults.count(symbol), 1u) << symbol;
        EXPECT_NEAR(defaults.at(symbol), value, 1e-6f) << symbol;
    }
    // Each control once: no property beside the port.
    EXPECT_EQ(world.writableProperties(), 0u);

    // The plug-in follows the host's ports: "Start / Stop" on plays the pattern, once the
    // plug-in itself has turned "Master Volume" up again from the port's 0.
    Lv2Instance plugin(world);
    ASSERT_TRUE(plugin.valid());
    plugin.setControl("master_volume", 0.0f);
    plugin.setControl("start_stop", 1.0f);
    plugin.run(512);
    plugin.changeInPlugin("master_volume", 0.5f);
    ASSERT_TRUE(playsItsPattern(plugin)) << "\"Start / Stop\" set through its port is not on";
    LilvState* state = plugin.saveState();
    ASSERT_NE(state, nullptr);

    // A host that restores the ports' values with the state reads the saved ones back, and the
    // plug-in plays its own: "Master Volume" 0.5, not the port's 0.
    {
        Lv2Instance restored(world);
        ASSERT_TRUE(restored.valid());
        restored.restoreState(state, true);
        EXPECT_FLOAT_EQ(restored.control("master_volume"), 0.0f);
        EXPECT_FLOAT_EQ(restored.control("start_stop"), 1.0f);
        EXPECT_TRUE(playsItsPattern(restored)) << "the port's value overrode the restored one";
    }

    // A state without the ports' values (a session saved before the ports): the ports stay at
    // their defaults and the plug-in keeps the restored values until the host moves a port.
    Lv2Instance restored(world);
    ASSERT_TRUE(restored.valid());
    restored.run(512);
    restored.restoreState(state, false);
    EXPECT_FLOAT_EQ(restored.control("start_stop"), 0.0f);
    EXPECT_TRUE(playsItsPattern(restored)) << "the restored \"Start / Stop\" was overridden";
    restored.setControl("master_volume", 0.0f);
    bool silenced = false;
    for (int i = 0; i < 200 && !silenced; ++i) {
        restored.run(512);
        silenced = silent(restored);
    }
    EXPECT_TRUE(silenced) << "a port moved after the restore is not followed";
    lilv_state_free(state);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--bundle=", 0) == 0) bundlePath = argument.substr(9);
        if (argument.rfind("--uri=", 0) == 0) pluginUri = argument.substr(6);
    }
    return RUN_ALL_TESTS();
}
