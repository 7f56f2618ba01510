#pragma once

// The sample library in memory, as two graphs of named elements.
//
// KitData holds what was recorded: kits -> instruments -> parts -> velocity layers -> alternative
// samples -> channels, each channel one mono WAV file. MapData holds how a kit is played: one Map
// of kKeyCount key slots per kit, each slot listing the parts that a note on that key sounds, plus
// the map "active" that mirrors the slots of the kit that is loaded now. SetupData owns both and
// answers the engine's two questions when a note starts: which channels to play (getChannels) and
// which instrument types the key belongs to (getType).
//
// Threads: the graphs are built once by the setup reader on the thread that creates the engine
// (the control thread), before the loader thread exists. Afterwards the loader thread replaces
// "active" slots and each channel's stream and useCount, and the audio thread reads "active"
// through the queries and writes Layer::lastChoice and the C library random generator. There is no
// lock on the model; the loader's key-swap handshake keeps the two threads off the same key slot.

#include "support/ObjectCounter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zo {

class AudioStreamWav;

// An inclusive range of MIDI note velocities.
struct Velocity {
    int32_t start = 0;
    int32_t end = 0;
};

// The i-th range selects the i-th layer of every part that uses the group.
struct VelocityGroup {
    std::string name;
    std::vector<std::shared_ptr<Velocity>> velocities;
};

// One mono WAV file, shared by every sample that names the same file. The file on disk is
// folder + "/" + fileName.
struct Channel {
    std::string name;
    std::string fileName;
    std::string folder;
    float pan = 0.0f;
    int32_t channelNumber = 0;
    // Written on the loader thread only; the audio thread reads `stream` of the keys it plays.
    std::shared_ptr<AudioStreamWav> stream; // empty while the file is not loaded
    ObjectCounter useCount;                 // occurrences in the "active" slots' channel lists
};

// The channels of a sample sound together when the sample is chosen.
struct Sample {
    std::string name;
    std::vector<std::shared_ptr<Channel>> channels;
};

// Alternative takes of one velocity layer.
struct Layer {
    std::string name;
    std::vector<std::shared_ptr<Sample>> samples;
    int32_t lastChoice = -1; // the take the last note chose; audio thread
};

// Layer i serves velocity range i of the part's group.
struct Part {
    std::string name;
    std::string showname;
    std::shared_ptr<VelocityGroup> velocityGroup;
    std::vector<std::shared_ptr<Layer>> layers;
};

struct Instrument {
    std::string name;
    std::string showname;
    int32_t type = 0;
    std::vector<std::shared_ptr<Part>> parts;
};

struct Kit {
    std::string name;
    std::string showname;
    std::vector<std::shared_ptr<Instrument>> instruments;
};

// velStart and velEnd are kept as the kit-map file gives them; no query reads them.
struct MapPart {
    std::string name;
    std::shared_ptr<Part> part;
    int32_t velStart = 0;
    int32_t velEnd = 0;
};

struct Key {
    std::vector<std::shared_ptr<MapPart>> parts;
};

constexpr std::size_t kKeyCount = 200;

struct Map {
    std::string name;
    std::array<std::shared_ptr<Key>, kKeyCount> keys;
};

// The recorded material. Every operation checks its names in the listed order and throws
// std::logic_error before changing anything; addBindChannel alone may leave a new channel behind.
// Control thread, like every add and bind operation: the setup reader's.
class KitData {
public:
    using VelocityGroups = std::map<std::string, std::shared_ptr<VelocityGroup>>;
    using Channels = std::map<std::string, std::shared_ptr<Channel>>;
    using Samples = std::map<std::string, std::shared_ptr<Sample>>;
    using Layers = std::map<std::string, std::shared_ptr<Layer>>;
    using Parts = std::map<std::string, std::shared_ptr<Part>>;
    using Instruments = std::map<std::string, std::shared_ptr<Instrument>>;
    using Kits = std::map<std::string, std::shared_ptr<Kit>>;

    void addVelocityGroup(const std::string& name);
    void addBindVelocity(const std::string& groupName, int32_t start, int32_t end);
    void addSample(const std::string& name);
    // Channels are keyed by file name: a file already known keeps its first definition.
    void addBindChannel(const std::string& sampleName, const std::string& channelName,
                        const std::string& fileName, const std::string& folder, float pan,
                        int32_t channelNumber);
    void addLayer(const std::string& name);
    void bindSample(const std::string& layerName, const std::string& sampleName);
    void addPart(const std::string& name, const std::string& showname,
                 const std::string& velocityGroupName);
    void bindLayer(const std::string& partName, const std::string& layerName);
    void addInstrument(const std::string& name, const std::string& showname, int32_t type);
    void bindPart(const std::string& instrumentName, const std::string& partName);
    void addKit(const std::string& name, const std::string& showname);
    void bindInstrument(const std::string& kitName, const std::string& instrumentName);

    // Any thread: the kits do not change once the setup is read.
    bool hasKit(const std::string& name) const;

    // Filled on the control thread by the operations above; any thread reads them afterwards.
    VelocityGroups velocityGroups;
    Channels channels; // keyed by the file name as the setup file writes it
    Samples samples;
    Layers layers;
    Parts parts;
    Instruments instruments;
    Kits kits;
};

// The key maps, one per kit under the kit's name, plus "active". Control thread, like every add
// operation: the setup reader's. The loader thread changes only the slots of "active".
class MapData {
public:
    using Maps = std::map<std::string, std::shared_ptr<Map>>;

    // Part names of addKeyPart are resolved in this dictionary, which must outlive the MapData.
    explicit MapData(const KitData::Parts& parts);

    void addMap(const std::string& name);
    void addKey(const std::string& mapName, int32_t keyNumber);
    void addKeyPart(const std::string& mapName, int32_t keyNumber, const std::string& partName,
                    int32_t velStart, int32_t velEnd);

    // Any thread; never waits. Empty when there is no map of that name.
    std::shared_ptr<Map> getMap(const std::string& name) const;

    // Filled on the control thread by the operations above; any thread reads it afterwards.
    Maps maps;

private:
    const KitData::Parts& parts;
};

// Owner of both graphs and the note queries. The kit loader derives from it.
class SetupData {
public:
    // Control thread (the engine's creating one). Seeds the C library random generator that picks
    // the takes.
    SetupData();
    virtual ~SetupData();

    // Audio thread. Appends the channels of one take of the key's first part for this velocity and
    // reports the velocity range that chose the layer (-1/-1 when no range holds the velocity,
    // which plays the first layer). An empty slot appends nothing and reports -1/-1.
    void getChannels(const std::string& mapName, int32_t keyNumber, int32_t velocity,
                     std::vector<std::shared_ptr<Channel>>& channels, int32_t& rangeStart,
                     int32_t& rangeEnd);

    // Loader thread. Appends every channel the key can sound, duplicates included, so that use
    // counts stay balanced between loading and releasing. An empty slot appends nothing.
    void getChannels(const std::string& mapName, int32_t keyNumber,
                     std::vector<std::shared_ptr<Channel>>& channels) const;

    // Audio thread. Appends the type of every instrument that lists one of the key's parts.
    void getType(const std::string& mapName, int32_t keyNumber, std::vector<int32_t>& types) const;

    // Any thread: made with the setup data, filled on the control thread before the loader thread
    // starts.
    std::shared_ptr<KitData> kitData;
    std::shared_ptr<MapData> mapData;

private:
    std::shared_ptr<Key> findKey(const std::string& mapName, int32_t keyNumber,
                                 const char* operation) const;
};

} // namespace zo
