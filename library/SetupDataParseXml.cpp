#include "library/SetupDataParseXml.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace zo {

namespace {

using boost::property_tree::ptree;

// Key numbers are read leniently, as the C library's base-10 conversion does ("36abc" is 36, text
// without digits is 0). A value beyond 32 bits is pinned to the nearest 32-bit limit so that the
// key range check rejects it instead of a truncation landing inside the key range.
int32_t keyNumber(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    const long low = std::numeric_limits<int32_t>::min();
    const long high = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(value, low, high));
}

// Required values come through the tree's own get<T>, so a missing child reports the tree's
// "No such node" error and a bad number its conversion error, both unchanged.
std::string text(const ptree& node, const char* path) {
    return node.get<std::string>(path);
}

} // namespace

SetupDataParseXml::SetupDataParseXml(const std::vector<std::string>& setupFiles,
                                     const std::vector<std::string>& kitMapFiles,
                                     const std::vector<std::string>& sampleFolders,
                                     SetupData& setupData)
    : setupFiles(setupFiles), kitMapFiles(kitMapFiles), sampleFolders(sampleFolders),
      kitData(setupData.kitData), mapData(setupData.mapData) {
    if (kitMapFiles.size() < setupFiles.size())
        throw std::logic_error(std::string("SetupDataParseXml::") +
                               "zo::SetupDataParseXml::SetupDataParseXml" +
                               " filenames size is not big then kit map");
    if (sampleFolders.size() != setupFiles.size())
        throw std::logic_error(std::string("SetupDataParseXml::") +
                               "zo::SetupDataParseXml::SetupDataParseXml" +
                               " filenames size is not equal");
}

int SetupDataParseXml::parse() {
    for (std::size_t i = 0; i < setupFiles.size(); ++i) {
        parseSetupFile(setupFiles[i], sampleFolders[i]);
        parseKitMapFile(kitMapFiles[i]);
    }
    return static_cast<int>(setupFiles.size());
}

void SetupDataParseXml::parseSetupFile(const std::string& fileName,
                                       const std::string& sampleFolder) {
    ptree tree;
    boost::property_tree::read_xml(fileName, tree);
    for (const auto& [tag, element] : tree.get_child("SetupData")) {
        if (tag == "VelocityGroup") {
            const auto name = text(element, "Name");
            kitData->addVelocityGroup(name);
            for (const auto& [childTag, velocity] : element) {
                if (childTag != "Velocity") continue;
                const auto end = velocity.get<int>("end");
                const auto start = velocity.get<int>("start");
                kitData->addBindVelocity(name, start, end);
            }
        } else if (tag == "Sample") {
            const auto name = text(element, "Name");
            kitData->addSample(name);
            for (const auto& [childTag, channel] : element) {
                if (childTag != "Channel") continue;
                const auto file = text(channel, "Filename");
                const auto channelName = text(channel, "Name");
                const auto channelNumber = channel.get<int>("ChannelNumber");
                const auto pan = channel.get<float>("Pan");
                kitData->addBindChannel(name, channelName, file, sampleFolder, pan, channelNumber);
            }
        } else if (tag == "Layer") {
            const auto name = text(element, "Name");
            kitData->addLayer(name);
            for (const auto& [childTag, sample] : element)
                if (childTag == "Sample") kitData->bindSample(name, sample.data());
        } else if (tag == "Part") {
            const auto velocityGroup = text(element, "VelocityGroup");
            const auto showname = text(element, "Showname");
            const auto name = text(element, "Name");
            kitData->addPart(name, showname, velocityGroup);
            for (const auto& [childTag, layer] : element)
                if (childTag == "Layer") kitData->bindLayer(name, layer.data());
        } else if (tag == "Instrument") {
            const auto showname = text(element, "Showname");
            const auto name = text(element, "Name");
            const auto type = element.get<int>("Type");
            kitData->addInstrument(name, showname, type);
            for (const auto& [childTag, part] : element)
                if (childTag == "Part") kitData->bindPart(name, part.data());
        }
    }
}

void SetupDataParseXml::parseKitMapFile(const std::string& fileName) {
    ptree tree;
    boost::property_tree::read_xml(fileName, tree);
    for (const auto& [tag, element] : tree.get_child("SetupDataKitMap")) {
        if (tag == "Kit") {
            const auto showname = text(element, "Showname");
            const auto name = text(element, "Name");
            kitData->addKit(name, showname);
            for (const auto& [childTag, instrument] : element)
                if (childTag == "Instrument") kitData->bindInstrument(name, instrument.data());
        } else if (tag == "Map") {
            const auto kitName = text(element, "KitName");
            mapData->addMap(kitName);
            for (const auto& [childTag, key] : element) {
                if (childTag != "Key") continue;
                // Several Numbers before the Parts give the same parts to several keys.
                std::vector<int32_t> numbers;
                for (const auto& [keyTag, child] : key) {
                    if (keyTag == "Number") {
                        numbers.push_back(keyNumber(child.data()));
                        mapData->addKey(kitName, numbers.back());
                    } else if (keyTag == "Part") {
                        const auto velEnd = child.get<int>("VelEnd");
                        const auto velStart = child.get<int>("VelStart");
                        const auto name = text(child, "Name");
                        for (const auto number : numbers)
                            mapData->addKeyPart(kitName, number, name, velStart, velEnd);
                    }
                }
            }
        }
    }
}

} // namespace zo
