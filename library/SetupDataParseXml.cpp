#include "library/SetupDataParseXml.h"

#include "support/RegularFile.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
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

// The XML reader and the tree it builds recurse once per level of element nesting, so a file of
// a few hundred kilobytes of nested elements would exhaust the stack of the thread that creates
// the engine. The library's files nest four levels deep; anything beyond this is refused before
// the reader sees it.
constexpr int kMaxElementDepth = 64;

// The line of the first nesting level beyond kMaxElementDepth, or 0 when there is none. Start tags
// count one level unless they close themselves; end tags, comments, CDATA, declarations and
// processing instructions count none. Quoted attribute values are skipped as the reader skips
// them, so a file the reader accepts never nests deeper than counted here.
long tooDeepAt(const std::string& text) {
    const auto skipPast = [&text](std::size_t from, const char* end) {
        const std::size_t at = text.find(end, from);
        return at == std::string::npos ? text.size() : at + std::strlen(end);
    };
    int depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i = skipPast(i + 2, "?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            i = skipPast(i + 2, ">");
        } else if (text.compare(i, 2, "</") == 0) {
            depth = std::max(depth - 1, 0);
            i = skipPast(i + 2, ">");
        } else {
            const std::size_t start = i;
            char quote = 0;
            for (++i; i < text.size() && (quote || text[i] != '>'); ++i) {
                if (quote && text[i] == quote)
                    quote = 0;
                else if (!quote && (text[i] == '"' || text[i] == '\''))
                    quote = text[i];
            }
            if (i < text.size() && text[i - 1] != '/' && ++depth > kMaxElementDepth)
                return 1 + std::count(text.begin(), text.begin() + long(start), '\n');
        }
    }
    return 0;
}

// read_xml of a file, with the nesting checked first. Errors are the reader's, naming the file.
void readXmlFile(const std::string& fileName, ptree& tree) {
    namespace xml = boost::property_tree::xml_parser;
    std::string text;
    if (!readRegularFile(fileName, text))
        throw xml::xml_parser_error("cannot open file", fileName, 0);
    if (const long line = tooDeepAt(text))
        throw xml::xml_parser_error("elements nested more than " +
                                        std::to_string(kMaxElementDepth) + " levels deep",
                                    fileName, static_cast<unsigned long>(line));
    std::istringstream in(text);
    try {
        xml::read_xml(in, tree);
    } catch (const xml::xml_parser_error& e) {
        throw xml::xml_parser_error(e.message(), fileName, e.line());
    }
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
    readXmlFile(fileName, tree);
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
    readXmlFile(fileName, tree);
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
