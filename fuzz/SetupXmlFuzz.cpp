// The setup and kit-map XML reading into the kit model, as the kit loader does it when an engine
// is created. The input is the setup file, a zero byte, then the kit-map file (without a zero
// byte the kit-map file is empty).
//
// A failure must be the XML reader's own error (syntax, missing node, bad number) or the logic
// error of a kit-model operation; anything else escapes and counts as a finding. A success must
// give a model whose every reference resolves to the element of that name in its dictionary,
// whose pans are finite, with an empty "active" map, and whose note queries answer every key of
// every map with channels of the model.

#include "fuzz/FuzzSupport.h"
#include "library/DataLoad.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zo;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The element of that name in the dictionary must be the very one referred to.
template <class Dictionary, class Element>
void expectListed(const Dictionary& dictionary, const std::string& name, const Element& element,
                  const char* kind) {
    const auto it = dictionary.find(name);
    FUZZ_EXPECT(it != dictionary.end() && it->second == element,
                std::string(kind) + " \"" + name + "\" is not the one of its dictionary");
}

template <class Dictionary>
void expectNamedByKey(const Dictionary& dictionary, const char* kind) {
    for (const auto& [key, element] : dictionary)
        FUZZ_EXPECT(element && element->name == key, std::string(kind) + " \"" + key + "\"");
}

void checkModel(LoaderSetupData& setup, const std::string& sampleFolder) {
    const KitData& kit = *setup.kitData;
    expectNamedByKey(kit.velocityGroups, "velocity group");
    expectNamedByKey(kit.samples, "sample");
    expectNamedByKey(kit.layers, "layer");
    expectNamedByKey(kit.parts, "part");
    expectNamedByKey(kit.instruments, "instrument");
    expectNamedByKey(kit.kits, "kit");
    for (const auto& [file, channel] : kit.channels) {
        FUZZ_EXPECT(channel && channel->fileName == file && channel->folder == sampleFolder,
                    "channel \"" + file + "\"");
        FUZZ_EXPECT(std::isfinite(channel->pan), "pan of \"" + file + "\"");
        FUZZ_EXPECT(!channel->stream && channel->useCount.count() == 0, "channel \"" + file + "\"");
    }
    for (const auto& [name, sample] : kit.samples)
        for (const auto& channel : sample->channels)
            expectListed(kit.channels, channel->fileName, channel, "channel");
    for (const auto& [name, layer] : kit.layers) {
        FUZZ_EXPECT(layer->lastChoice == -1, "layer \"" + name + "\"");
        for (const auto& sample : layer->samples)
            expectListed(kit.samples, sample->name, sample, "sample");
    }
    for (const auto& [name, part] : kit.parts) {
        FUZZ_EXPECT(part->velocityGroup != nullptr, "part \"" + name + "\" without group");
        expectListed(kit.velocityGroups, part->velocityGroup->name, part->velocityGroup,
                     "velocity group");
        for (const auto& layer : part->layers)
            expectListed(kit.layers, layer->name, layer, "layer");
    }
    for (const auto& [name, instrument] : kit.instruments)
        for (const auto& part : instrument->parts)
            expectListed(kit.parts, part->name, part, "part");
    for (const auto& [name, k] : kit.kits)
        for (const auto& instrument : k->instruments)
            expectListed(kit.instruments, instrument->name, instrument, "instrument");

    const auto& maps = setup.mapData->maps;
    expectNamedByKey(maps, "map");
    const auto active = setup.mapData->getMap(kActiveMapName);
    FUZZ_EXPECT(active != nullptr, "no active map");
    FUZZ_EXPECT(std::all_of(active->keys.begin(), active->keys.end(),
                            [](const auto& key) { return key == nullptr; }),
                "the active map holds keys before any kit was loaded");
    for (const auto& [mapName, map] : maps)
        for (const auto& key : map->keys)
            if (key)
                for (const auto& keyPart : key->parts) {
                    FUZZ_EXPECT(keyPart->part && keyPart->part->name == keyPart->name,
                                "key part \"" + keyPart->name + "\"");
                    expectListed(kit.parts, keyPart->name, keyPart->part, "part");
                }
}

// What a note can get from the model: channels of the model only, and a velocity range that
// holds the velocity (or none at all).
void checkQueries(LoaderSetupData& setup) {
    const KitData& kit = *setup.kitData;
    const int32_t velocities[] = {-1, 0, 1, 64, 127, 128};
    for (const auto& [mapName, map] : setup.mapData->maps) {
        for (int32_t key = 0; key < static_cast<int32_t>(kKeyCount); ++key) {
            std::vector<int32_t> types;
            setup.getType(mapName, key, types);
            ChannelList all;
            setup.getChannels(mapName, key, all);
            for (const auto& channel : all)
                expectListed(kit.channels, channel->fileName, channel, "channel");
            FUZZ_EXPECT(map->keys[std::size_t(key)] || (types.empty() && all.empty()),
                        "an empty slot answers with something");
            for (const int32_t velocity : velocities) {
                ChannelList played;
                int32_t start = 0;
                int32_t end = 0;
                setup.getChannels(mapName, key, velocity, played, start, end);
                FUZZ_EXPECT((start == -1 && end == -1) || (start <= velocity && velocity <= end),
                            "range " + std::to_string(start) + "-" + std::to_string(end) +
                                " for velocity " + std::to_string(velocity));
                for (const auto& channel : played)
                    FUZZ_EXPECT(std::find(all.begin(), all.end(), channel) != all.end(),
                                "a note plays a channel its key does not hold");
            }
        }
        for (const int32_t key : {-1, static_cast<int32_t>(kKeyCount)}) {
            std::vector<int32_t> types;
            try {
                setup.getType(mapName, key, types);
                FUZZ_EXPECT(false, "key " + std::to_string(key) + " accepted");
            } catch (const std::logic_error& e) {
                FUZZ_EXPECT(std::strstr(e.what(), "out of range") != nullptr, e.what());
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* end = data + size;
    const auto* split = std::find(data, end, std::uint8_t(0));
    const std::string setupFile = fuzz::writeScratchFile("fSetupData.xml", data, split - data);
    const std::string kitMapFile = fuzz::writeScratchFile(
        "fSetupDataKitMap.xml", split == end ? split : split + 1, end - std::min(split + 1, end));
    const std::string sampleFolder = fuzz::scratchFolder() + "/f";

    SampleRate rate;
    try {
        LoaderSetupData setup({setupFile}, {kitMapFile}, {sampleFolder}, &rate);
        checkModel(setup, sampleFolder);
        checkQueries(setup);
    } catch (const boost::property_tree::xml_parser_error& e) {
        FUZZ_EXPECT(e.filename() == setupFile || e.filename() == kitMapFile, e.what());
    } catch (const boost::property_tree::ptree_bad_path& e) {
        FUZZ_EXPECT(startsWith(e.what(), "No such node ("), e.what());
    } catch (const boost::property_tree::ptree_bad_data& e) {
        FUZZ_EXPECT(startsWith(e.what(), "conversion of data to type"), e.what());
    } catch (const std::logic_error& e) {
        FUZZ_EXPECT(startsWith(e.what(), "KitData::zo::KitData::") ||
                        startsWith(e.what(), "MapData::zo::MapData::"),
                    e.what());
    }
    return 0;
}
