/*
 * Tests how a sample library's paired setup and kit-map XML files are found and read into
 * SetupData. Each test writes pairs under samples-db in a temporary folder, usually after text
 * edits of the two small documents below, then runs findLibraryFiles and SetupDataParseXml as the
 * kit loader does. It then checks the resulting graph of velocity groups, channels, parts,
 * instruments, kits and key maps, or the exact exception text. Errors from the XML reader and from
 * the model reach the caller unchanged, and names defined in one pair are visible to the pairs
 * read after it.
 */
#include "library/SetupDataParseXml.h"
#include "library/LibraryFiles.h"

#include "common/PlantedPipe.h"
#include "common/TempDir.h"

#include <boost/property_tree/xml_parser.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace zo;
using testing::HasSubstr;

namespace {

// The smallest useful pair, with a comment, an attribute and an unknown element that the reader
// must pass over.
const std::string kSetup = R"(<?xml version="1.0"?>
<SetupData>
  <!-- two velocity layers, the loud one with two takes -->
  <Notes>not read</Notes>
  <VelocityGroup><Name>vg</Name>
    <Velocity><start>0</start><end>63</end></Velocity>
    <Velocity><start>64</start><end>127</end></Velocity>
  </VelocityGroup>
  <Sample id="1"><Name>dum-soft</Name>
    <Channel><Filename>dum-soft.wav</Filename><Name>mono</Name><ChannelNumber>0</ChannelNumber><Pan>0</Pan></Channel>
  </Sample>
  <Sample><Name>dum-loud-a</Name>
    <Channel><Filename>dum-loud-a.wav</Filename><Name>mono</Name><ChannelNumber>0</ChannelNumber><Pan>0</Pan></Channel>
  </Sample>
  <Sample><Name>dum-loud-b</Name>
    <Channel><Filename>dum-loud-b.wav</Filename><Name>mono</Name><ChannelNumber>0</ChannelNumber><Pan>0</Pan></Channel>
  </Sample>
  <Layer><Name>soft</Name><Sample>dum-soft</Sample></Layer>
  <Layer><Name>loud</Name><Sample>dum-loud-a</Sample><Sample>dum-loud-b</Sample></Layer>
  <Part><Name>dum</Name><Showname>Dum</Showname><VelocityGroup>vg</VelocityGroup><Layer>soft</Layer><Layer>loud</Layer></Part>
  <Instrument><Name>drum</Name><Showname>Drum</Showname><Type>1</Type><Part>dum</Part></Instrument>
</SetupData>
)";

// One kit holding the single instrument, with key 36 mapped to part dum over the whole velocity
// range 0..127.
const std::string kKitMap = R"(<?xml version="1.0"?>
<SetupDataKitMap>
  <Kit><Name>kit</Name><Showname>Kit</Showname><Instrument>drum</Instrument></Kit>
  <Map><KitName>kit</KitName>
    <Key><Number>36</Number><Part><Name>dum</Name><VelStart>0</VelStart><VelEnd>127</VelEnd></Part></Key>
  </Map>
</SetupDataKitMap>
)";

// Replaces the first occurrence, or every one; a pattern that is not there is a broken test.
std::string edited(std::string text, const std::string& from, const std::string& to,
                   bool all = false) {
    // Several error cases pass an empty pattern for the file they leave alone. Without this
    // return, find would match the empty string at every position, and with an empty replacement
    // the loop below would never advance.
    if (from.empty()) return text;
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        // Searching resumes after the inserted text, so a replacement that contains the pattern is
        // not edited again.
        at = all ? text.find(from, at + to.size()) : std::string::npos;
    }
    return text;
}

// The prefix ties the two files of a pair together and also names the pair's sample folder, which
// shows up as samples-db/x in the channel folder checks.
void writePair(const test::TempDir& dir, const std::string& prefix, const std::string& setup,
               const std::string& kitMap) {
    dir.write("samples-db/" + prefix + "SetupData.xml", setup);
    dir.write("samples-db/" + prefix + "SetupDataKitMap.xml", kitMap);
}

// Discovers and reads the library as the kit loader does.
int parseLibrary(const test::TempDir& dir, SetupData& data) {
    // The three lists come back index-aligned per prefix, in name order. The first test expects
    // parse() to return 1 for one pair, and the construction test expects 0 when there are no
    // setup files.
    const auto files = findLibraryFiles(dir.str());
    return SetupDataParseXml(files.setupFiles, files.kitMapFiles, files.sampleFolders, data)
        .parse();
}

// Map::keys is indexed by key number, and unused numbers hold null. The loop collects the filled
// indices in ascending order.
std::vector<int32_t> usedKeys(const Map& map) {
    std::vector<int32_t> keys;
    for (std::size_t i = 0; i < map.keys.size(); ++i)
        if (map.keys[i]) keys.push_back(static_cast<int32_t>(i));
    return keys;
}

} // namespace

TEST(SetupDataParseXml, MinimalPairBuildsThePlayableGraph) {
    test::TempDir dir;
    writePair(dir, "x", kSetup, kKitMap);
    SetupData data;
    ASSERT_EQ(parseLibrary(dir, data), 1);

    const KitData& kit = *data.kitData;
    const auto& velocities = kit.velocityGroups.at("vg")->velocities;
    ASSERT_EQ(velocities.size(), 2u);
    EXPECT_EQ(velocities[1]->start, 64);
    EXPECT_EQ(velocities[1]->end, 127);
    // One channel per sample, keyed by its file name; the two loud takes stay separate.
    EXPECT_EQ(kit.channels.size(), 3u);
    const auto& channel = *kit.channels.at("dum-loud-b.wav");
    EXPECT_EQ(channel.name, "mono");
    // A channel's folder is the sample folder named by its pair's prefix.
    EXPECT_EQ(channel.folder, dir.str() + "/samples-db/x");
    const auto& part = *kit.parts.at("dum");
    EXPECT_EQ(part.showname, "Dum");
    ASSERT_EQ(part.layers.size(), 2u);
    EXPECT_EQ(part.layers[1]->samples.size(), 2u);
    EXPECT_EQ(kit.instruments.at("drum")->type, 1);
    EXPECT_EQ(kit.kits.at("kit")->instruments.front()->name, "drum");

    const auto map = data.mapData->getMap("kit");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(usedKeys(*map), std::vector<int32_t>{36});
    const auto& keyPart = *map->keys[36]->parts.at(0);
    EXPECT_EQ(keyPart.part, kit.parts.at("dum"));
    EXPECT_EQ(keyPart.velEnd, 127);

    std::vector<std::shared_ptr<Channel>> channels;
    int32_t start = 0;
    int32_t end = 0;
    // Velocity 100 falls in the second velocity range, 64..127, which belongs to the loud layer
    // with two takes. The test accepts either take, and start and end report that range.
    data.getChannels("kit", 36, 100, channels, start, end);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_THAT(channels[0]->fileName, testing::AnyOf("dum-loud-a.wav", "dum-loud-b.wav"));
    EXPECT_EQ(start, 64);
    EXPECT_EQ(end, 127);
}

TEST(SetupDataParseXml, KeyElementsBindTheirPartsToEveryNumberSeenSoFar) {
    const std::string tek = "<Part><Name>tek</Name><Showname>Tek</Showname>"
                            "<VelocityGroup>vg</VelocityGroup><Layer>soft</Layer></Part>";
    const std::string key36 = "<Number>36</Number>";
    const std::string dumPart =
        "<Part><Name>dum</Name><VelStart>0</VelStart><VelEnd>127</VelEnd></Part>";
    const std::string tekPart =
        "<Part><Name>tek</Name><VelStart>1</VelStart><VelEnd>2</VelEnd></Part>";
    struct Case {
        const char* label;
        std::string from;
        std::string to;
        std::vector<int32_t> keys;
        std::vector<std::string> parts;
    };
    // Within one Key element, each Part binds to every Number read before it. A Part before any
    // Number binds to nothing. A number is read from its leading digits, so "36abc" gives 36 and
    // "abc" gives 0, and a leading blank is skipped.
    const Case cases[] = {
        {"two numbers then two parts",
         key36 + dumPart,
         key36 + "<Number>38</Number>" + dumPart + tekPart,
         {36, 38},
         {"dum", "tek"}},
        {"a part before any number", key36 + dumPart, tekPart + key36 + dumPart, {36}, {"dum"}},
        {"digits then letters", key36, "<Number>36abc</Number>", {36}, {"dum"}},
        {"no digits", key36, "<Number>abc</Number>", {0}, {"dum"}},
        {"leading blank", key36, "<Number> 7</Number>", {7}, {"dum"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        // The tek part is added to the setup only so that the kit map can name it; it uses the
        // existing velocity group and soft layer.
        writePair(dir, "x", edited(kSetup, "<Instrument>", tek + "<Instrument>"),
                  edited(kKitMap, c.from, c.to));
        SetupData data;
        parseLibrary(dir, data);
        const auto map = data.mapData->getMap("kit");
        ASSERT_EQ(usedKeys(*map), c.keys);
        for (const auto key : c.keys) {
            std::vector<std::string> names;
            for (const auto& keyPart : map->keys[static_cast<std::size_t>(key)]->parts)
                names.push_back(keyPart->part->name);
            EXPECT_EQ(names, c.parts) << "key " << key;
        }
    }
}

TEST(SetupDataParseXml, ValuesAreTakenAsWritten) {
    test::TempDir dir;
    // Blanks around the pan value do not stop it from reading as 2.5.
    writePair(dir, "x", edited(kSetup, "<Pan>0</Pan>", "<Pan> 2.5 </Pan>"), kKitMap);
    SetupData data;
    parseLibrary(dir, data);
    EXPECT_FLOAT_EQ(data.kitData->channels.at("dum-soft.wav")->pan, 2.5f);
}

TEST(SetupDataParseXml, ReaderAndModelErrorsPassThrough) {
    struct Case {
        const char* label;
        std::string setupFrom;
        std::string setupTo;
        std::string kitMapFrom;
        std::string kitMapTo;
        std::string message; // the whole text, or a piece of the reader's own text
    };
    // A model message compares whole. In the "fractional type" case, Type cannot hold 2.5. The
    // deletion cases show read order: end before start, Filename before Name, VelEnd before
    // VelStart and Name. In the "huge key number" case, 4294967332 is 2^32 + 36, yet the message
    // reports 2147483647, so the number saturates instead of wrapping back to 36.
    const Case cases[] = {
        {"name with a leading blank", "<Name>dum-soft</Name>", "<Name> dum-soft</Name>", "", "",
         "KitData::zo::KitData::bindSample: The sample name does not exist : dum-soft"},
        {"fractional type", "<Type>1</Type>", "<Type>2.5</Type>", "", "",
         "conversion of data to type"},
        {"missing type", "<Type>1</Type>", "", "", "", "No such node (Type)"},
        {"velocity reads end first", "<start>0</start><end>63</end>", "", "", "",
         "No such node (end)"},
        {"channel reads Filename first", "<Filename>dum-soft.wav</Filename><Name>mono</Name>", "",
         "", "", "No such node (Filename)"},
        {"missing root", "SetupData>", "Setup>", "", "", "No such node (SetupData)"},
        {"not well-formed", "</SetupData>", "", "", "", "xSetupData.xml"},
        {"instrument names are case-sensitive", "", "", "<Instrument>drum</Instrument>",
         "<Instrument>Drum</Instrument>",
         "KitData::zo::KitData::bindInstrument: The instrument name does not exist : Drum"},
        {"key part reads VelEnd first", "", "",
         "<Name>dum</Name><VelStart>0</VelStart><VelEnd>127</VelEnd>", "", "No such node (VelEnd)"},
        {"huge key number", "", "", "<Number>36</Number>", "<Number>4294967332</Number>",
         "MapData::zo::MapData::addKey: The key number is out of range : 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        // Setup edits replace every occurrence, so "missing root" renames both the opening and the
        // closing root tag. Kit-map edits replace only the first occurrence.
        writePair(dir, "x", edited(kSetup, c.setupFrom, c.setupTo, true),
                  edited(kKitMap, c.kitMapFrom, c.kitMapTo));
        SetupData data;
        try {
            parseLibrary(dir, data);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
            // The model's own texts must match whole.
            if (c.message.rfind("KitData::", 0) == 0 || c.message.rfind("MapData::", 0) == 0) {
                EXPECT_EQ(error.what(), c.message);
            }
        }
    }
}

// A file replaced by a named pipe between the library scan and the reading is refused at once,
// as a file that cannot be opened.
TEST(SetupDataParseXml, NamedPipeInTheFilesPlaceIsRefusedWithoutWaiting) {
    // Each file of the pair is swapped in turn, while the other stays a normal file.
    for (const char* name : {"xSetupData.xml", "xSetupDataKitMap.xml"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        writePair(dir, "x", kSetup, kKitMap);
        // The lists are taken before the swap, so the parser is handed a path that now names a
        // pipe.
        const auto files = findLibraryFiles(dir.str());
        const std::string path = dir.str() + "/samples-db/" + name;
        boost::filesystem::remove(path);
        // Opening a pipe for reading can wait for a writer, so this test would hang rather than
        // fail if the reader opened it.
        const test::PlantedPipe pipe(path);
        SetupData data;
        try {
            SetupDataParseXml(files.setupFiles, files.kitMapFiles, files.sampleFolders, data)
                .parse();
            ADD_FAILURE() << "no exception";
        } catch (const boost::property_tree::xml_parser_error& error) {
            EXPECT_EQ(error.filename(), path);
            EXPECT_EQ(error.message(), "cannot open file");
        }
    }
}

TEST(SetupDataParseXml, NestingBeyondSixtyFourLevelsIsRefusedBeforeReading) {
    const auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<N>";
            close += "</N>";
        }
        return open + close;
    };
    // Markup that does not open an element does not count, however many '<' it holds.
    const std::string flat = "<N a=\"<N><N>\"/><!-- <N><N> --><![CDATA[<N><N>]]><?pi <N>?>";
    struct Case {
        const char* label;
        int levels; // below the root element
        bool accepted;
    };
    const Case cases[] = {
        {"the root and 63 levels", 63, true},
        {"one level more", 64, false},
        // deep enough to exhaust the stack if the reader were given it
        {"100000 levels", 100000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        writePair(dir, "x", edited(kSetup, "<Notes>not read</Notes>", flat + nested(c.levels)),
                  kKitMap);
        SetupData data;
        try {
            parseLibrary(dir, data);
            EXPECT_TRUE(c.accepted);
            // An accepted file is read to the end, so the kit from the kit map exists.
            EXPECT_TRUE(data.kitData->hasKit("kit"));
        } catch (const boost::property_tree::xml_parser_error& error) {
            EXPECT_FALSE(c.accepted) << error.what();
            EXPECT_EQ(error.filename(), dir.str() + "/samples-db/xSetupData.xml");
            EXPECT_EQ(error.line(), 4u);
            EXPECT_EQ(error.message(), "elements nested more than 64 levels deep");
        }
    }
}

TEST(SetupDataParseXml, NamesAreSharedAcrossFilesAndMayNotBeDefinedTwice) {
    test::TempDir dir;
    writePair(dir, "x", kSetup, kKitMap);
    // Pair y repeats the whole setup with an empty kit map, so the only possible failure is the
    // second definition of vg.
    writePair(dir, "y", kSetup, "<SetupDataKitMap/>");
    SetupData data;
    try {
        parseLibrary(dir, data);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "KitData::zo::KitData::addVelocityGroup: The velocity group "
                                   "name already exists : vg");
    }
    // x's kit-map file was read before y's setup file.
    EXPECT_TRUE(data.kitData->hasKit("kit"));
}

TEST(SetupDataParseXml, ListSizesAreCheckedAtConstruction) {
    const std::vector<std::string> one{"a"};
    const std::vector<std::string> two{"a", "b"};
    const std::vector<std::string> none;
    struct Case {
        // The cases hold references to the three vectors above, which outlive the loop.
        const std::vector<std::string>& setups;
        const std::vector<std::string>& kitMaps;
        const std::vector<std::string>& folders;
        const char* message;
    };
    // These cases show two rules: there may be no more setup files than kit-map files, and the
    // folder list must match the setup list in size, even when it matches the kit-map list
    // instead.
    const Case cases[] = {
        {two, one, two,
         "SetupDataParseXml::zo::SetupDataParseXml::SetupDataParseXml filenames size is not big "
         "then kit map"},
        {one, one, none,
         "SetupDataParseXml::zo::SetupDataParseXml::SetupDataParseXml filenames size is not "
         "equal"},
        {one, two, two,
         "SetupDataParseXml::zo::SetupDataParseXml::SetupDataParseXml filenames size is not "
         "equal"},
    };
    SetupData data;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // The sizes are checked in the constructor, so parse() is never reached.
            SetupDataParseXml(c.setups, c.kitMaps, c.folders, data);
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Spare kit-map files are never opened.
    EXPECT_EQ(SetupDataParseXml(none, {"/no/such/file.xml"}, none, data).parse(), 0);
}

TEST(LibraryFiles, PairsPrefixesInNameOrderAndIgnoresEverythingElse) {
    test::TempDir dir;
    // y is written before x, but the lists come out x then y, so the order follows names and not
    // creation.
    writePair(dir, "y", "", "");
    writePair(dir, "x", "", "");
    // None of these adds an entry: names without a prefix, a suffix after .xml, an unrelated file,
    // a file inside a sample folder, and a folder named like a setup file.
    for (const char* other : {"SetupData.xml", "SetupDataKitMap.xml", "xSetupData.xml.bak",
                              "readme.txt", "x/dum.wav", "zSetupData.xml/inside"})
        dir.write(std::string("samples-db/") + other, "");

    const auto files = findLibraryFiles(dir.str());
    const std::string library = dir.str() + "/samples-db/";
    EXPECT_EQ(files.setupFiles,
              (std::vector<std::string>{library + "xSetupData.xml", library + "ySetupData.xml"}));
    EXPECT_EQ(files.kitMapFiles, (std::vector<std::string>{library + "xSetupDataKitMap.xml",
                                                           library + "ySetupDataKitMap.xml"}));
    // Folder y is listed even though no file was ever written inside it, so sample folders are
    // derived from the prefixes.
    EXPECT_EQ(files.sampleFolders, (std::vector<std::string>{library + "x", library + "y"}));
}

// A missing samples-db, or a samples-db that is a plain file, gives three empty lists and no
// error.
TEST(LibraryFiles, NoLibraryFolderGivesEmptyLists) {
    test::TempDir missing;
    test::TempDir notAFolder;
    notAFolder.write("samples-db", "a file");
    for (const auto* dir : {&missing, &notAFolder}) {
        const auto files = findLibraryFiles(dir->str());
        EXPECT_TRUE(files.setupFiles.empty());
        EXPECT_TRUE(files.kitMapFiles.empty());
        EXPECT_TRUE(files.sampleFolders.empty());
    }
}
