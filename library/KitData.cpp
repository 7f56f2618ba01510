/*
 * Builds the sample library in memory and answers note queries on it. KitData's add and bind
 * operations create named elements in sorted dictionaries and link them with shared pointers. Each
 * operation checks its names first and throws std::logic_error through fail. MapData resolves part
 * names in KitData's parts dictionary, which is why SetupData initializes kitData before mapData.
 * The SetupData queries find a key slot through findKey and walk part, layer, take and channel
 * lists from it. The note query picks a layer by velocity and draws a random take that avoids
 * repeating the last one.
 */
#include "library/KitData.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace zo {

namespace {

const char* const kKitDataPrefix = "KitData::";
const char* const kMapDataPrefix = "MapData::";
const char* const kSetupDataPrefix = "SetupData::";

// Shared by MapData and SetupData; the key number follows it in decimal.
const char* const kKeyOutOfRange = ": The key number is out of range : ";

// A take that repeats the last one is drawn again, but only this many draws in all, so a note
// costs a bounded amount of work on the audio thread.
constexpr int kMaxDraws = 6;

// The message is prefix + operation + detail + value, e.g. "KitData::" + "zo::KitData::addSample"
// + ": The sample name already exists : " + "snare". It never returns, so callers need no else
// branch after it.
[[noreturn]] void fail(const char* prefix, const char* operation, const char* detail,
                       const std::string& value) {
    throw std::logic_error(std::string(prefix) + operation + detail + value);
}

// Returns the stored pointer, or an empty one for an unknown name. The mapped type must be
// constructible from nullptr, as shared_ptr is.
template <class Dictionary>
typename Dictionary::mapped_type find(const Dictionary& dictionary, const std::string& name) {
    const auto it = dictionary.find(name);
    return it == dictionary.end() ? nullptr : it->second;
}

// Accepts 0 to kKeyCount - 1, which is 0 to 199. Both -1 and 200 are rejected before any index
// into Map::keys.
bool keyInRange(int32_t keyNumber) {
    return keyNumber >= 0 && static_cast<std::size_t>(keyNumber) < kKeyCount;
}

} // namespace

// ---- KitData ----

void KitData::addVelocityGroup(const std::string& name) {
    // The duplicate check comes before creation, so a repeated name throws and the first group
    // stays unchanged.
    if (velocityGroups.count(name) != 0)
        fail(kKitDataPrefix, "zo::KitData::addVelocityGroup",
             ": The velocity group name already exists : ", name);
    auto group = std::make_shared<VelocityGroup>();
    group->name = name;
    velocityGroups.emplace(name, std::move(group));
}

void KitData::addBindVelocity(const std::string& groupName, int32_t start, int32_t end) {
    const auto group = find(velocityGroups, groupName);
    if (!group)
        fail(kKitDataPrefix, "zo::KitData::addBindVelocity",
             ": The velocity group name does not exist : ", groupName);
    // Ranges are stored as given and kept in call order. That order is the layer index:
    // getChannels takes the first range holding the velocity, so with overlapping ranges the
    // earlier one wins.
    group->velocities.push_back(std::make_shared<Velocity>(Velocity{start, end}));
}

void KitData::addSample(const std::string& name) {
    if (samples.count(name) != 0)
        fail(kKitDataPrefix, "zo::KitData::addSample", ": The sample name already exists : ", name);
    auto sample = std::make_shared<Sample>();
    sample->name = name;
    samples.emplace(name, std::move(sample));
}

void KitData::addBindChannel(const std::string& sampleName, const std::string& channelName,
                             const std::string& fileName, const std::string& folder, float pan,
                             int32_t channelNumber) {
    // The channel is registered before the sample is checked, so a failed bind still leaves it.
    // A file that is already known keeps its first definition and is loaded only once.
    auto channel = find(channels, fileName);
    if (!channel) {
        channel = std::make_shared<Channel>();
        channel->name = channelName;
        channel->fileName = fileName;
        channel->folder = folder;
        channel->pan = pan;
        channel->channelNumber = channelNumber;
        channels.emplace(fileName, channel);
    }
    const auto sample = find(samples, sampleName);
    if (!sample)
        fail(kKitDataPrefix, "zo::KitData::addBindChannel",
             ": The sample name does not exist : ", sampleName);
    // The same channel may be appended to several samples, or twice to one. Both copies stay, and
    // the loader's getChannels counts each.
    sample->channels.push_back(channel);
}

void KitData::addLayer(const std::string& name) {
    if (layers.count(name) != 0)
        fail(kKitDataPrefix, "zo::KitData::addLayer", ": The layer name already exists : ", name);
    auto layer = std::make_shared<Layer>();
    layer->name = name;
    layers.emplace(name, std::move(layer));
}

void KitData::bindSample(const std::string& layerName, const std::string& sampleName) {
    const auto layer = find(layers, layerName);
    if (!layer)
        fail(kKitDataPrefix, "zo::KitData::bindSample",
             ": The layer name does not exist : ", layerName);
    const auto sample = find(samples, sampleName);
    if (!sample)
        fail(kKitDataPrefix, "zo::KitData::bindSample",
             ": The sample name does not exist : ", sampleName);
    // Takes are numbered in bind order; Layer::lastChoice refers to this index.
    layer->samples.push_back(sample);
}

void KitData::addPart(const std::string& name, const std::string& showname,
                      const std::string& velocityGroupName) {
    // The group is checked before the duplicate name, so a duplicate part with an unknown group
    // reports the group.
    const auto group = find(velocityGroups, velocityGroupName);
    if (!group)
        fail(kKitDataPrefix, "zo::KitData::addPart",
             ": The velocity group name does not exist : ", velocityGroupName);
    if (parts.count(name) != 0)
        fail(kKitDataPrefix, "zo::KitData::addPart", ": The part name already exists : ", name);
    auto part = std::make_shared<Part>();
    part->name = name;
    part->showname = showname;
    part->velocityGroup = group;
    parts.emplace(name, std::move(part));
}

void KitData::bindLayer(const std::string& partName, const std::string& layerName) {
    const auto layer = find(layers, layerName);
    if (!layer)
        fail(kKitDataPrefix, "zo::KitData::bindLayer",
             ": The layer name does not exist : ", layerName);
    const auto part = find(parts, partName);
    if (!part)
        fail(kKitDataPrefix, "zo::KitData::bindLayer",
             ": The part name does not exist : ", partName);
    // Layer i is served by velocity range i of the part's group, so layers must be bound in the
    // order their ranges were added.
    part->layers.push_back(layer);
}

void KitData::addInstrument(const std::string& name, const std::string& showname, int32_t type) {
    if (instruments.count(name) != 0)
        fail(kKitDataPrefix, "zo::KitData::addInstrument",
             ": The instrument name already exists : ", name);
    auto instrument = std::make_shared<Instrument>();
    instrument->name = name;
    instrument->showname = showname;
    // getType reports this value for every key that uses one of the instrument's parts.
    instrument->type = type;
    instruments.emplace(name, std::move(instrument));
}

void KitData::bindPart(const std::string& instrumentName, const std::string& partName) {
    const auto instrument = find(instruments, instrumentName);
    if (!instrument)
        fail(kKitDataPrefix, "zo::KitData::bindPart",
             ": The instrument name does not exist : ", instrumentName);
    const auto part = find(parts, partName);
    if (!part)
        fail(kKitDataPrefix, "zo::KitData::bindPart",
             ": The part name does not exist : ", partName);
    instrument->parts.push_back(part);
}

void KitData::addKit(const std::string& name, const std::string& showname) {
    if (kits.count(name) != 0)
        fail(kKitDataPrefix, "zo::KitData::addKit", ": The kit name does already exist : ", name);
    auto kit = std::make_shared<Kit>();
    kit->name = name;
    kit->showname = showname;
    kits.emplace(name, std::move(kit));
}

void KitData::bindInstrument(const std::string& kitName, const std::string& instrumentName) {
    const auto kit = find(kits, kitName);
    if (!kit)
        fail(kKitDataPrefix, "zo::KitData::bindInstrument",
             ": The kit name does not exist : ", kitName);
    const auto instrument = find(instruments, instrumentName);
    if (!instrument)
        fail(kKitDataPrefix, "zo::KitData::bindInstrument",
             ": The instrument name does not exist : ", instrumentName);
    kit->instruments.push_back(instrument);
}

bool KitData::hasKit(const std::string& name) const {
    return kits.count(name) != 0;
}

// ---- MapData ----

MapData::MapData(const KitData::Parts& parts) : parts(parts) {}

void MapData::addMap(const std::string& name) {
    if (maps.count(name) != 0)
        fail(kMapDataPrefix, "zo::MapData::addMap", ": The map name already exists : ", name);
    auto map = std::make_shared<Map>();
    map->name = name;
    maps.emplace(name, std::move(map));
}

void MapData::addKey(const std::string& mapName, int32_t keyNumber) {
    const auto map = getMap(mapName);
    if (!map)
        fail(kMapDataPrefix, "zo::MapData::addKey", ": The map name does not exist : ", mapName);
    if (!keyInRange(keyNumber))
        fail(kMapDataPrefix, "zo::MapData::addKey", kKeyOutOfRange, std::to_string(keyNumber));
    // A reference into the map's array, so the assignment below fills the map's own slot. A second
    // addKey for the same key throws instead of replacing it.
    auto& slot = map->keys[static_cast<std::size_t>(keyNumber)];
    if (slot)
        fail(kMapDataPrefix, "zo::MapData::addKey",
             ": The key already exists : ", std::to_string(keyNumber));
    slot = std::make_shared<Key>();
}

void MapData::addKeyPart(const std::string& mapName, int32_t keyNumber, const std::string& partName,
                         int32_t velStart, int32_t velEnd) {
    const auto map = getMap(mapName);
    if (!map)
        fail(kMapDataPrefix, "zo::MapData::addKeyPart",
             ": The map name does not exist : ", mapName);
    if (!keyInRange(keyNumber))
        fail(kMapDataPrefix, "zo::MapData::addKeyPart", kKeyOutOfRange, std::to_string(keyNumber));
    // addKey must have run for this key first; an unset slot throws here.
    const auto& key = map->keys[static_cast<std::size_t>(keyNumber)];
    if (!key)
        fail(kMapDataPrefix, "zo::MapData::addKeyPart",
             ": The key does not exist : ", std::to_string(keyNumber));
    const auto part = find(parts, partName);
    if (!part)
        fail(kMapDataPrefix, "zo::MapData::addKeyPart",
             ": The part name does not exist : ", partName);
    // The part name is kept next to the pointer because getType matches instruments by name, not
    // by pointer.
    key->parts.push_back(std::make_shared<MapPart>(MapPart{partName, part, velStart, velEnd}));
}

std::shared_ptr<Map> MapData::getMap(const std::string& name) const {
    return find(maps, name);
}

// ---- SetupData ----

SetupData::SetupData()
    : kitData(std::make_shared<KitData>()), mapData(std::make_shared<MapData>(kitData->parts)) {
    // Seeds with whole seconds, so setups created within the same second draw the same sequence of
    // takes.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

SetupData::~SetupData() = default;

// Throws, naming the caller's operation, for an unknown map or an out-of-range key. A slot that
// was never added gives an empty pointer, which every caller treats as "append nothing".
std::shared_ptr<Key> SetupData::findKey(const std::string& mapName, int32_t keyNumber,
                                        const char* operation) const {
    const auto map = mapData->getMap(mapName);
    if (!map) fail(kSetupDataPrefix, operation, ": The map name does not exist : ", mapName);
    if (!keyInRange(keyNumber))
        fail(kSetupDataPrefix, operation, kKeyOutOfRange, std::to_string(keyNumber));
    return map->keys[static_cast<std::size_t>(keyNumber)];
}

void SetupData::getChannels(const std::string& mapName, int32_t keyNumber, int32_t velocity,
                            std::vector<std::shared_ptr<Channel>>& channels, int32_t& rangeStart,
                            int32_t& rangeEnd) {
    const auto key = findKey(mapName, keyNumber, "zo::SetupData::getChannels");
    // Set before any early return, so every empty path reports -1/-1.
    rangeStart = -1;
    rangeEnd = -1;
    if (!key || key->parts.empty()) return;

    // Only the first key part plays; the others count for getType and for loading.
    const std::shared_ptr<Part> part = key->parts.front()->part;

    // Defaults to 0, so a velocity outside every range plays the first layer. With ranges [0,40]
    // and [41,127], velocity 60 gives index 1 and reports 41..127.
    std::size_t layerIndex = 0;
    const auto& velocities = part->velocityGroup->velocities;
    for (std::size_t i = 0; i < velocities.size(); ++i) {
        if (velocities[i]->start <= velocity && velocity <= velocities[i]->end) {
            layerIndex = i;
            rangeStart = velocities[i]->start;
            rangeEnd = velocities[i]->end;
            break;
        }
    }
    // A group can list more ranges than the part has layers. Then nothing is appended, but the
    // matched range is still reported.
    if (layerIndex >= part->layers.size()) return;
    Layer& layer = *part->layers[layerIndex];
    if (layer.samples.empty()) return;

    const auto sampleCount = layer.samples.size();
    auto draw = [sampleCount] {
        // Yields 0 to sampleCount - 1. The modulo bias is small while the take count is far below
        // RAND_MAX.
        return static_cast<int32_t>(static_cast<std::size_t>(std::rand()) % sampleCount);
    };
    int32_t choice = draw();
    // The first draw counts, so rand runs at most kMaxDraws times. With a single take every draw
    // is 0, and the repeat is accepted after six draws. With three takes and lastChoice 1, drawing
    // stops at the first 0 or 2.
    for (int draws = 1; draws < kMaxDraws && choice == layer.lastChoice; ++draws)
        choice = draw();
    // lastChoice belongs to the layer, so every key and part sharing this layer avoids the same
    // repeat.
    layer.lastChoice = choice;

    const auto& chosen = layer.samples[static_cast<std::size_t>(choice)]->channels;
    channels.insert(channels.end(), chosen.begin(), chosen.end());
}

void SetupData::getChannels(const std::string& mapName, int32_t keyNumber,
                            std::vector<std::shared_ptr<Channel>>& channels) const {
    // Walks every part, layer and take, unlike the note query, so loading and releasing see the
    // same channel list for a slot.
    const auto key = findKey(mapName, keyNumber, "zo::SetupData::getChannels");
    if (!key) return;
    for (const auto& keyPart : key->parts)
        for (const auto& layer : keyPart->part->layers)
            for (const auto& sample : layer->samples)
                channels.insert(channels.end(), sample->channels.begin(), sample->channels.end());
}

// For each key part in slot order, scans the instruments in name order and matches parts by name.
// A part listed by two instruments yields both types, and a part listed twice yields its type
// twice.
void SetupData::getType(const std::string& mapName, int32_t keyNumber,
                        std::vector<int32_t>& types) const {
    const auto key = findKey(mapName, keyNumber, "zo::SetupData::getType");
    if (!key) return;
    for (const auto& keyPart : key->parts)
        for (const auto& [name, instrument] : kitData->instruments)
            for (const auto& part : instrument->parts)
                if (part->name == keyPart->name) types.push_back(instrument->type);
}

} // namespace zo
