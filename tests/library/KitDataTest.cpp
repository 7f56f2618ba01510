/*
 * Tests build small graphs with KitData's add and bind calls and MapData's map, key and key-part
 * calls, then query them through SetupData. Graphs are built in dependency order, since each bind
 * and key-part call looks up names that must already exist; a failed lookup throws
 * std::logic_error with a fixed message. getChannels has a velocity form that picks one sample per
 * note and reports the matched range, and a collecting form that appends every channel; getType
 * appends instrument types. The shape helper snapshots container sizes so a test can prove a
 * failed call changed nothing.
 */
#include "library/KitData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

using namespace zo;

namespace {

using ChannelList = std::vector<std::shared_ptr<Channel>>;

// Adds a one-channel sample whose file is the sample name + ".wav" and binds it to the layer.
void addTake(KitData& kit, const std::string& layer, const std::string& sample) {
    kit.addSample(sample);
    // Pan 0.5 and channel number 0 are fixed; channels are keyed by file name, so each caller
    // passes a distinct sample name to keep every take on its own channel.
    kit.addBindChannel(sample, "mono", sample + ".wav", "folder", 0.5f, 0);
    kit.bindSample(layer, sample);
}

// Lists file names in the channels' order, so getChannels results, repeats included, compare as
// plain strings.
std::vector<std::string> fileNames(const ChannelList& channels) {
    std::vector<std::string> names;
    for (const auto& channel : channels)
        names.push_back(channel->fileName);
    return names;
}

// Every size in the graph that an operation could change.
std::vector<std::size_t> shape(const SetupData& data) {
    const KitData& kit = *data.kitData;
    // Totals come first, then one entry per member of each dictionary in iteration order, so two
    // snapshots are equal only if no dictionary or member list gained or lost an entry.
    std::vector<std::size_t> sizes{kit.velocityGroups.size(), kit.channels.size(),
                                   kit.samples.size(),        kit.layers.size(),
                                   kit.parts.size(),          kit.instruments.size(),
                                   kit.kits.size(),           data.mapData->maps.size()};
    for (const auto& [name, group] : kit.velocityGroups)
        sizes.push_back(group->velocities.size());
    for (const auto& [name, sample] : kit.samples)
        sizes.push_back(sample->channels.size());
    for (const auto& [name, layer] : kit.layers)
        sizes.push_back(layer->samples.size());
    for (const auto& [name, part] : kit.parts)
        sizes.push_back(part->layers.size());
    for (const auto& [name, instrument] : kit.instruments)
        sizes.push_back(instrument->parts.size());
    for (const auto& [name, k] : kit.kits)
        sizes.push_back(k->instruments.size());
    for (const auto& [name, map] : data.mapData->maps)
        for (const auto& key : map->keys)
            sizes.push_back(key ? key->parts.size() + 1 : 0);
    return sizes;
}

} // namespace

TEST(KitData, FailedChecksReportTheirTextInCheckOrderAndChangeNothing) {
    SetupData data;
    KitData& kit = *data.kitData;
    MapData& maps = *data.mapData;
    // One complete chain is built: vg with range 0..127, sample s on s.wav, layer l, part p,
    // instrument i, kit k, and map k whose key 36 plays p; each failing case below targets one
    // link of it.
    kit.addVelocityGroup("vg");
    kit.addBindVelocity("vg", 0, 127);
    kit.addSample("s");
    kit.addBindChannel("s", "mono", "s.wav", "folder", 0.5f, 0);
    kit.addLayer("l");
    kit.bindSample("l", "s");
    kit.addPart("p", "P", "vg");
    kit.bindLayer("p", "l");
    kit.addInstrument("i", "I", 1);
    kit.bindPart("i", "p");
    kit.addKit("k", "K");
    kit.bindInstrument("k", "i");
    maps.addMap("k");
    maps.addKey("k", 36);
    maps.addKeyPart("k", 36, "p", 0, 127);

    // Outputs shared by the query cases; they must still be empty after every query has thrown.
    ChannelList channels;
    std::vector<int32_t> types;
    int32_t start = 0;
    int32_t end = 0;
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // Where a call gets two bad names, the message shows which check runs first: bindSample(x, y)
    // reports the layer x, but bindLayer(x, y) reports the layer y before the part x. addKey
    // rejects 200 and -1 as out of range while 36 and 37 pass that check, and the map name is
    // checked before the key number.
    const Case cases[] = {
        {[&] { kit.addVelocityGroup("vg"); },
         "KitData::zo::KitData::addVelocityGroup: The velocity group name already exists : vg"},
        {[&] { kit.addBindVelocity("x", 0, 1); },
         "KitData::zo::KitData::addBindVelocity: The velocity group name does not exist : x"},
        {[&] { kit.addSample("s"); },
         "KitData::zo::KitData::addSample: The sample name already exists : s"},
        // The file is already known, so not even the channel dictionary grows.
        {[&] { kit.addBindChannel("x", "mono", "s.wav", "folder", 0.5f, 0); },
         "KitData::zo::KitData::addBindChannel: The sample name does not exist : x"},
        {[&] { kit.addLayer("l"); },
         "KitData::zo::KitData::addLayer: The layer name already exists : l"},
        {[&] { kit.bindSample("x", "y"); },
         "KitData::zo::KitData::bindSample: The layer name does not exist : x"},
        {[&] { kit.bindSample("l", "y"); },
         "KitData::zo::KitData::bindSample: The sample name does not exist : y"},
        {[&] { kit.addPart("p", "P", "x"); },
         "KitData::zo::KitData::addPart: The velocity group name does not exist : x"},
        {[&] { kit.addPart("p", "P", "vg"); },
         "KitData::zo::KitData::addPart: The part name already exists : p"},
        {[&] { kit.bindLayer("x", "y"); },
         "KitData::zo::KitData::bindLayer: The layer name does not exist : y"},
        {[&] { kit.bindLayer("x", "l"); },
         "KitData::zo::KitData::bindLayer: The part name does not exist : x"},
        {[&] { kit.addInstrument("i", "I", 2); },
         "KitData::zo::KitData::addInstrument: The instrument name already exists : i"},
        {[&] { kit.bindPart("x", "y"); },
         "KitData::zo::KitData::bindPart: The instrument name does not exist : x"},
        {[&] { kit.bindPart("i", "y"); },
         "KitData::zo::KitData::bindPart: The part name does not exist : y"},
        {[&] { kit.addKit("k", "K"); },
         "KitData::zo::KitData::addKit: The kit name does already exist : k"},
        {[&] { kit.bindInstrument("x", "y"); },
         "KitData::zo::KitData::bindInstrument: The kit name does not exist : x"},
        {[&] { kit.bindInstrument("k", "y"); },
         "KitData::zo::KitData::bindInstrument: The instrument name does not exist : y"},
        {[&] { maps.addMap("k"); },
         "MapData::zo::MapData::addMap: The map name already exists : k"},
        {[&] { maps.addKey("x", 300); },
         "MapData::zo::MapData::addKey: The map name does not exist : x"},
        {[&] { maps.addKey("k", 200); },
         "MapData::zo::MapData::addKey: The key number is out of range : 200"},
        {[&] { maps.addKey("k", -1); },
         "MapData::zo::MapData::addKey: The key number is out of range : -1"},
        {[&] { maps.addKey("k", 36); },
         "MapData::zo::MapData::addKey: The key already exists : 36"},
        {[&] { maps.addKeyPart("x", 300, "y", 0, 1); },
         "MapData::zo::MapData::addKeyPart: The map name does not exist : x"},
        {[&] { maps.addKeyPart("k", 200, "y", 0, 1); },
         "MapData::zo::MapData::addKeyPart: The key number is out of range : 200"},
        {[&] { maps.addKeyPart("k", 37, "y", 0, 1); },
         "MapData::zo::MapData::addKeyPart: The key does not exist : 37"},
        {[&] { maps.addKeyPart("k", 36, "y", 0, 1); },
         "MapData::zo::MapData::addKeyPart: The part name does not exist : y"},
        {[&] { data.getChannels("x", 300, 100, channels, start, end); },
         "SetupData::zo::SetupData::getChannels: The map name does not exist : x"},
        {[&] { data.getChannels("k", 200, 100, channels, start, end); },
         "SetupData::zo::SetupData::getChannels: The key number is out of range : 200"},
        {[&] { data.getChannels("x", 300, channels); },
         "SetupData::zo::SetupData::getChannels: The map name does not exist : x"},
        {[&] { data.getChannels("k", -5, channels); },
         "SetupData::zo::SetupData::getChannels: The key number is out of range : -5"},
        {[&] { data.getType("x", 300, types); },
         "SetupData::zo::SetupData::getType: The map name does not exist : x"},
        {[&] { data.getType("k", 200, types); },
         "SetupData::zo::SetupData::getType: The key number is out of range : 200"},
    };
    // Taken once and compared after every case, so a failing call that left a partial change is
    // caught on the case that made it.
    const auto before = shape(data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.call();
            // Reached only if the call returned; the failure is recorded and the loop goes on.
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& error) {
            // The full text is compared, including the class and qualified function prefix before
            // the colon.
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(shape(data), before);
    }
    EXPECT_TRUE(channels.empty());
    EXPECT_TRUE(types.empty());
    // hasKit matches the first argument given to addKit, not the second, and the rejected
    // duplicate left the kit in place.
    EXPECT_TRUE(kit.hasKit("k"));
    EXPECT_FALSE(kit.hasKit("K"));
}

TEST(KitData, AddBindChannelSharesChannelsByFileNameAndKeepsOneCreatedForAMissingSample) {
    // Both samples bind f.wav, so one channel is created and shared; the first call's name,
    // folder, pan and channel number stay, and the second call's values are not applied.
    KitData kit;
    kit.addSample("a");
    kit.addSample("b");
    kit.addBindChannel("a", "left", "f.wav", "folder-a", 0.25f, 0);
    kit.addBindChannel("b", "right", "f.wav", "folder-b", 0.75f, 1);

    ASSERT_EQ(kit.channels.size(), 1u);
    const auto channel = kit.channels.at("f.wav");
    EXPECT_EQ(kit.samples.at("a")->channels, ChannelList{channel});
    EXPECT_EQ(kit.samples.at("b")->channels, ChannelList{channel});
    EXPECT_EQ(channel->name, "left");
    EXPECT_EQ(channel->folder, "folder-a");
    EXPECT_FLOAT_EQ(channel->pan, 0.25f);
    EXPECT_EQ(channel->channelNumber, 0);
    // A freshly created channel has no stream and a use count of zero.
    EXPECT_EQ(channel->stream, nullptr);
    EXPECT_EQ(channel->useCount.count(), 0);

    // The channel for g.wav is created before the sample lookup fails, so it stays with this
    // call's values although no sample refers to it.
    EXPECT_THROW(kit.addBindChannel("missing", "mono", "g.wav", "folder-g", 1.0f, 1),
                 std::logic_error);
    const auto kept = kit.channels.at("g.wav");
    EXPECT_EQ(kept->name, "mono");
    EXPECT_EQ(kept->fileName, "g.wav");
    EXPECT_EQ(kept->folder, "folder-g");
    EXPECT_FLOAT_EQ(kept->pan, 1.0f);
    EXPECT_EQ(kept->channelNumber, 1);
}

TEST(SetupDataGetChannels, FirstContainingRangeChoosesLayerAndReportedRange) {
    // The ranges [0,63], [50,127] and [50,90] pair by index with layers l0, l1 and l2, and the
    // first range containing the velocity wins: 55 lies in the first two and plays l0, 80 lies in
    // the last two and plays l1, so l2 is never reached. A velocity in no range, such as 128 or
    // -3, plays layer 0 and reports -1 for both ends.
    SetupData data;
    KitData& kit = *data.kitData;
    kit.addVelocityGroup("vg");
    kit.addBindVelocity("vg", 0, 63);
    kit.addBindVelocity("vg", 50, 127);
    kit.addBindVelocity("vg", 50, 90);
    kit.addPart("p", "P", "vg");
    for (const std::string layer : {"l0", "l1", "l2"}) {
        kit.addLayer(layer);
        addTake(kit, layer, layer + "-take");
        kit.bindLayer("p", layer);
    }
    // A second key part never plays.
    kit.addPart("q", "Q", "vg");
    // Only the first key part of a key is used by this form, so q's binding leaves l2 unplayed
    // too.
    kit.bindLayer("q", "l2");
    data.mapData->addMap("m");
    data.mapData->addKey("m", 10);
    data.mapData->addKeyPart("m", 10, "p", 0, 127);
    data.mapData->addKeyPart("m", 10, "q", 0, 127);

    struct Case {
        int32_t velocity;
        const char* file;
        int32_t start;
        int32_t end;
    };
    const Case cases[] = {
        {0, "l0-take.wav", 0, 63},    {55, "l0-take.wav", 0, 63},   {63, "l0-take.wav", 0, 63},
        {64, "l1-take.wav", 50, 127}, {80, "l1-take.wav", 50, 127}, {127, "l1-take.wav", 50, 127},
        {128, "l0-take.wav", -1, -1}, {-3, "l0-take.wav", -1, -1},
    };
    // The sentinel shows that getChannels appends after existing entries, and the 99 presets show
    // that start and end are written on every call.
    const auto sentinel = std::make_shared<Channel>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.velocity);
        ChannelList channels{sentinel};
        int32_t start = 99;
        int32_t end = 99;
        data.getChannels("m", 10, c.velocity, channels, start, end);
        ASSERT_EQ(channels.size(), 2u);
        EXPECT_EQ(channels[0], sentinel);
        EXPECT_EQ(channels[1]->fileName, c.file);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    // One-sample layers played again and again keep their only sample.
    EXPECT_EQ(kit.layers.at("l0")->lastChoice, 0);
    EXPECT_EQ(kit.layers.at("l1")->lastChoice, 0);
    // lastChoice holds the index of the sample last picked in a layer; -1 means the layer never
    // played.
    EXPECT_EQ(kit.layers.at("l2")->lastChoice, -1);
}

TEST(SetupDataGetChannels, TakeAvoidsLastChoiceUnlessSixDrawsAgree) {
    // Takes a and b sit at indices 0 and 1. Each note draws rand() % 2 and redraws while the draw
    // equals the layer's lastChoice, up to six draws in all, keeping the sixth even if it repeats;
    // the loop below models that from the same seed.
    SetupData data;
    KitData& kit = *data.kitData;
    kit.addVelocityGroup("vg");
    kit.addBindVelocity("vg", 0, 127);
    kit.addLayer("l");
    addTake(kit, "l", "a");
    addTake(kit, "l", "b");
    kit.addPart("p", "P", "vg");
    kit.bindLayer("p", "l");
    data.mapData->addMap("m");
    data.mapData->addKey("m", 1);
    data.mapData->addKeyPart("m", 1, "p", 0, 127);

    // The takes the notes must get, replayed from the same random stream.
    const unsigned seed = 20240611;
    const int notes = 2000;
    std::srand(seed);
    std::vector<int> expected;
    int last = -1;
    int repeats = 0;
    for (int note = 0; note < notes; ++note) {
        int choice = std::rand() % 2;
        // The first note starts from last = -1, so it never redraws.
        for (int draws = 1; draws < 6 && choice == last; ++draws)
            choice = std::rand() % 2;
        // Counts notes whose six draws all equalled the previous choice, the only way a take
        // repeats.
        repeats += choice == last ? 1 : 0;
        expected.push_back(choice);
        last = choice;
    }
    // What rand() gives next if getChannels draws exactly as the model does; compared at the end
    // to catch extra draws.
    const int nextDraw = std::rand();
    ASSERT_GT(repeats, 0) << "the seed must produce six equal draws at least once";

    // Reseeding replays the same stream for the real calls, so nothing else may call rand() in
    // between.
    std::srand(seed);
    for (int note = 0; note < notes; ++note) {
        ChannelList channels;
        int32_t start = 0;
        int32_t end = 0;
        data.getChannels("m", 1, 100, channels, start, end);
        ASSERT_EQ(channels.size(), 1u);
        const int choice = channels[0]->fileName == "a.wav" ? 0 : 1;
        ASSERT_EQ(choice, expected[static_cast<std::size_t>(note)]) << "note " << note;
    }
    EXPECT_EQ(kit.layers.at("l")->lastChoice, expected.back());
    EXPECT_EQ(std::rand(), nextDraw) << "a note drew more often than needed";
}

TEST(SetupDataGetChannels, IncompleteKeysPlayNothing) {
    // Each key lacks one link on the way to a channel. Key 11 was never added; key 12 has no key
    // parts; key 13 matches 0..127 but its layer has no samples; key 14's group has two ranges but
    // its part one layer, so velocity 100 matches [64,127] at index 1 and finds no layer, while
    // velocity 10 plays; key 15's group has no ranges and its part no layers, giving -1 for both
    // ends.
    SetupData data;
    KitData& kit = *data.kitData;
    MapData& maps = *data.mapData;
    maps.addMap("m");

    kit.addVelocityGroup("whole");
    kit.addBindVelocity("whole", 0, 127);
    kit.addLayer("empty");
    kit.addPart("bare", "Bare", "whole");
    kit.bindLayer("bare", "empty");

    kit.addVelocityGroup("halves");
    kit.addBindVelocity("halves", 0, 63);
    kit.addBindVelocity("halves", 64, 127);
    kit.addLayer("soft");
    addTake(kit, "soft", "soft-take");
    kit.addPart("short", "Short", "halves");
    kit.bindLayer("short", "soft");

    kit.addVelocityGroup("none");
    kit.addPart("hollow", "Hollow", "none");

    maps.addKey("m", 12);
    const std::pair<int32_t, const char*> keyParts[] = {
        {13, "bare"}, {14, "short"}, {15, "hollow"}};
    for (const auto& [key, part] : keyParts) {
        maps.addKey("m", key);
        maps.addKeyPart("m", key, part, 0, 127);
    }

    struct Case {
        const char* label;
        int32_t key;
        int32_t velocity;
        std::size_t channels;
        int32_t start;
        int32_t end;
    };
    const Case cases[] = {
        {"empty slot", 11, 100, 0, -1, -1},
        {"key without key parts", 12, 100, 0, -1, -1},
        {"layer without samples", 13, 100, 0, 0, 127},
        {"range without its layer", 14, 100, 0, 64, 127},
        {"range with its layer", 14, 10, 1, 0, 63},
        {"no ranges and no layers", 15, 100, 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ChannelList channels;
        int32_t start = 99;
        int32_t end = 99;
        data.getChannels("m", c.key, c.velocity, channels, start, end);
        EXPECT_EQ(channels.size(), c.channels);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    // Playing a layer without samples records no choice.
    EXPECT_EQ(kit.layers.at("empty")->lastChoice, -1);
}

TEST(SetupDataGetChannels, CollectingFormAppendsEveryChannelWithDuplicates) {
    // The collecting form ignores velocity (vg has no ranges here) and appends every channel of
    // every sample of every layer of every key part in bind order: after the preset s2.wav, p's l1
    // gives s1.wav, s2.wav and s2-room.wav, p's l2 gives s1.wav, and q's l2 gives s1.wav again.
    SetupData data;
    KitData& kit = *data.kitData;
    kit.addVelocityGroup("vg");
    kit.addLayer("l1");
    kit.addLayer("l2");
    addTake(kit, "l1", "s1");
    addTake(kit, "l1", "s2");
    kit.addBindChannel("s2", "room", "s2-room.wav", "folder", 0.5f, 1);
    kit.bindSample("l2", "s1");
    kit.addPart("p", "P", "vg");
    kit.bindLayer("p", "l1");
    kit.bindLayer("p", "l2");
    kit.addPart("q", "Q", "vg");
    kit.bindLayer("q", "l2");
    data.mapData->addMap("m");
    data.mapData->addKey("m", 0);
    data.mapData->addKeyPart("m", 0, "p", 0, 127);
    data.mapData->addKeyPart("m", 0, "q", 0, 127);

    ChannelList channels{kit.channels.at("s2.wav")};
    data.getChannels("m", 0, channels);
    EXPECT_EQ(fileNames(channels), (std::vector<std::string>{"s2.wav", "s1.wav", "s2.wav",
                                                             "s2-room.wav", "s1.wav", "s1.wav"}));
    // Repeats are the same shared channel object.
    EXPECT_EQ(channels[1], channels[4]);

    // Key 199 passes the range check here but holds no key, so the list keeps its six entries.
    data.getChannels("m", 199, channels);
    EXPECT_EQ(channels.size(), 6u);
}

TEST(SetupDataGetType, WalksInstrumentsInNameOrderForEveryKeyPart) {
    // getType walks the key parts in order and, for each, the instruments in name order, appending
    // an instrument's type once per binding of that part. Key 5: part p gives a's 1 and b's 2
    // twice, part q gives a's 1 and c's 3, hence 9, 1, 2, 2, 1, 3 after the preset 9.
    SetupData data;
    KitData& kit = *data.kitData;
    kit.addVelocityGroup("vg");
    for (const char* part : {"p", "q", "lonely"})
        kit.addPart(part, "", "vg");
    // Added out of name order: the dictionary order decides.
    kit.addInstrument("b", "", 2);
    kit.bindPart("b", "p");
    kit.bindPart("b", "p");
    kit.addInstrument("a", "", 1);
    kit.bindPart("a", "q");
    kit.bindPart("a", "p");
    kit.addInstrument("c", "", 3);
    kit.bindPart("c", "q");
    data.mapData->addMap("m");
    data.mapData->addKey("m", 5);
    data.mapData->addKeyPart("m", 5, "p", 0, 127);
    data.mapData->addKeyPart("m", 5, "q", 0, 127);
    data.mapData->addKey("m", 6);
    data.mapData->addKeyPart("m", 6, "lonely", 0, 127);

    std::vector<int32_t> types{9};
    data.getType("m", 5, types);
    EXPECT_EQ(types, (std::vector<int32_t>{9, 1, 2, 2, 1, 3}));

    types = {9};
    // Key 6's part belongs to no instrument and key 7 has no key, so neither appends anything nor
    // throws.
    data.getType("m", 6, types);
    data.getType("m", 7, types);
    EXPECT_EQ(types, std::vector<int32_t>{9});
}
