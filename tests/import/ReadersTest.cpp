// The source readers (folders of recordings, Hydrogen drumkit archives) and the key choice.

#include "ImportFixtures.h"

#include "tools/import/FolderReader.h"
#include "tools/import/HydrogenReader.h"
#include "tools/import/Importer.h"

#include <gmock/gmock.h>

#include <cstdlib>

using namespace zo;
using namespace zo::import;
using namespace zo::test::import;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Returns just the file names of a layer's takes, in their order, so the checks do not depend on
// the temporary folder's path.
std::vector<std::string> fileNames(const zo::import::Layer& layer) {
    std::vector<std::string> names;
    for (const auto& take : layer.takes)
        names.push_back(fs::path(take.path).filename().string());
    return names;
}

} // namespace

TEST(FolderReaderTest, NamesGiveStrokesLayersAndTakes) {
    test::TempDir dir;
    // Every file contains just "x", so only the names are read here. "_vN" marks a velocity layer
    // and a trailing "_N" marks a take; the upper-case .WAV extension is accepted too.
    for (const char* name : {"dum_v2_2.wav", "dum_v2_1.wav", "dum_v1.flac", "dum_v3.ogg",
                             "open_tek.wav", "open_tek_2.wav", "slap_v7_10.WAV", "slap_v7_9.wav"})
        dir.write(std::string("kit/") + name, std::string("x"));
    // A text file and a subfolder, which the test expects to be counted as ignored.
    dir.write("kit/notes.txt", std::string("x"));
    fs::create_directories(dir.str() + "/kit/sub");
    const SourceKit kit = readRecordingsFolder((dir.path() / "kit").string());

    EXPECT_EQ(kit.name, "kit");
    ASSERT_EQ(kit.instruments.size(), 3u);
    const auto& dum = kit.instruments[0];
    EXPECT_EQ(dum.name, "dum");
    // Plain names carry no key, so the key is -1 and is left for the key choice to fill in.
    EXPECT_EQ(dum.key, -1);
    // Three layers divide velocities 1 to 127 into 1-42, 43-84 and 85-127, with the last layer
    // taking the remainder.
    ASSERT_EQ(dum.layers.size(), 3u);
    EXPECT_EQ(dum.layers[0].lowVelocity, 1);
    EXPECT_EQ(dum.layers[0].highVelocity, 42);
    EXPECT_EQ(dum.layers[1].lowVelocity, 43);
    EXPECT_EQ(dum.layers[1].highVelocity, 84);
    EXPECT_EQ(dum.layers[2].lowVelocity, 85);
    EXPECT_EQ(dum.layers[2].highVelocity, 127);
    // The takes come in take-number order, not in the order the files were written.
    EXPECT_THAT(fileNames(dum.layers[1]), ElementsAre("dum_v2_1.wav", "dum_v2_2.wav"));
    // An underscore belongs to the stroke's name unless a number follows it.
    EXPECT_EQ(kit.instruments[1].name, "open_tek");
    ASSERT_EQ(kit.instruments[1].layers.size(), 1u);
    EXPECT_THAT(fileNames(kit.instruments[1].layers[0]),
                ElementsAre("open_tek.wav", "open_tek_2.wav"));
    // Takes in numeric order, not name order.
    EXPECT_THAT(fileNames(kit.instruments[2].layers[0]),
                ElementsAre("slap_v7_9.wav", "slap_v7_10.WAV"));
    // slap has only the layer _v7, yet that layer covers 1-127: the ranges come from how many
    // layers there are, not from the numbers in the names.
    EXPECT_EQ(kit.instruments[2].layers[0].highVelocity, 127);
    EXPECT_EQ(kit.ignored.size(), 2u); // notes.txt and sub

    test::TempDir empty;
    EXPECT_THAT([&] { readRecordingsFolder(empty.str()); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("no recording")));
}

TEST(HydrogenReaderTest, ArchivesUnpackAndUnsafeOnesAreRefused) {
    test::TempDir dir;
    // The drumkit has instrument id 1, and the test expects that instrument on key 37.
    dir.write("src/Kit A/drumkit.xml",
              std::string("<drumkit_info><name>A</name><instrumentList><instrument><id>1</id>"
                          "<name>Clap</name><volume>1</volume><layer><filename>c.wav</filename>"
                          "<min>0</min><max>1</max><pitch>0</pitch><gain>1</gain></layer>"
                          "</instrument></instrumentList></drumkit_info>"));
    writeRecording((dir.path() / "src/Kit A/c.wav").string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                   10, 1);
    const std::string archive = (dir.path() / "a.h2drumkit").string();
    // Packs the "Kit A" folder with the system's tar and gzip; the single quotes keep the spaces
    // in the paths intact.
    const std::string tar =
        "tar -czf '" + archive + "' -C '" + (dir.path() / "src").string() + "' 'Kit A'";
    ASSERT_EQ(std::system(tar.c_str()), 0);
    std::string unpacked;
    {
        // The inner scope destroys the ReadSource before the check below, which expects the
        // unpacked temporary folder to be removed along with it.
        const ReadSource read = readAnySource(archive, false);
        EXPECT_EQ(read.format, SourceFormat::kHydrogenArchive);
        ASSERT_EQ(read.kit.instruments.size(), 1u);
        EXPECT_EQ(read.kit.instruments[0].key, 37);
        unpacked = read.kit.instruments[0].layers[0].takes[0].path;
        EXPECT_TRUE(fs::exists(unpacked));
    }
    EXPECT_FALSE(fs::exists(unpacked)); // the temporary folder went with the source

    // An absolute member name and a link are refused before anything is unpacked.
    const std::string absolute = (dir.path() / "abs.h2drumkit").string();
    // The -P option keeps the member's absolute path, and tar's warning about it is discarded. The
    // archive must then be refused before anything is unpacked.
    ASSERT_EQ(std::system(("tar -czPf '" + absolute + "' '" +
                           (dir.path() / "src/Kit A/c.wav").string() + "' 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_THAT([&] { ExtractedArchive unpack(absolute); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("outside its folder")));
    // The symbolic link points outside the kit, and tar stores it as a link, which must be
    // refused.
    fs::create_symlink("/etc/passwd", dir.str() + "/src/Kit A/link");
    const std::string linked = (dir.path() / "link.h2drumkit").string();
    ASSERT_EQ(
        std::system(("tar -czf '" + linked + "' -C '" + (dir.path() / "src").string() + "' 'Kit A'")
                        .c_str()),
        0);
    EXPECT_THAT([&] { ExtractedArchive unpack(linked); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("neither a file nor a folder")));
    dir.write("junk.h2drumkit", std::string("not an archive"));
    EXPECT_THROW(ExtractedArchive((dir.path() / "junk.h2drumkit").string()), ImportError);
}

TEST(KeyChoiceTest, MapsOverrideSourceKeysAndFreeKeysFillTheRest) {
    SourceKit kit;
    // The source keys are Dum 36 and Open Tek 38; Tek and Ka have none.
    for (const auto& [name, key] : std::vector<std::pair<std::string, int>>{
             {"Dum", 36}, {"Tek", -1}, {"Open Tek", 38}, {"Ka", -1}})
        kit.instruments.push_back({name, key, 0.0, 0.0, 0, {}});
    // With no map, source keys are kept and keyless instruments take the free keys in between: Tek
    // gets 37, and Ka skips the taken 38 and gets 39.
    EXPECT_THAT(chooseKeys(kit, {}), ElementsAre(36, 37, 38, 39));
    // Names match regardless of case and surrounding spaces. Dum moves to 60, which frees 36 for
    // Tek; Open Tek goes to 50; Ka then takes 37, the lowest free key.
    EXPECT_THAT(chooseKeys(kit, parseKeyMap("open tek=50, Tek = 36 ,Dum=60")),
                ElementsAre(60, 36, 50, 37));

    struct Case {
        const char* map;
        const char* message;
    };
    // In "Tek=36", 36 is still Dum's source key because Dum is not moved. In "Dum=40,dum=41", the
    // names differ only by case and so count as one instrument named twice.
    for (const Case& c : std::vector<Case>{{"Nobody=40", "names no instrument"},
                                           {"Dum=128", "from 0 to 127"},
                                           {"Dum=-1", "from 0 to 127"},
                                           {"Dum", "NAME=KEY"},
                                           {"=3", "NAME=KEY"},
                                           {"Tek=36", "both be on key 36"},
                                           {"Tek=40,Ka=40", "both be on key 40"},
                                           {"Dum=40,dum=41", "a key twice"}}) {
        SCOPED_TRACE(c.map);
        EXPECT_THAT([&] { chooseKeys(kit, parseKeyMap(c.map)); },
                    ::testing::ThrowsMessage<ImportError>(HasSubstr(c.message)));
    }

    test::TempDir dir;
    // In the map file, comment and blank lines are skipped, a name may contain a comma and spaces,
    // and the spaces around "=" are trimmed.
    const auto file = dir.write("map.txt", std::string("# keys\n\nOpen Tek, loud = 45\nDum=36\n"));
    EXPECT_THAT(readKeyMapFile(file), ElementsAre(std::make_pair(std::string("Open Tek, loud"), 45),
                                                  std::make_pair(std::string("Dum"), 36)));
    const auto bad = dir.write("bad.txt", std::string("Dum=36\nTek=x\n"));
    EXPECT_THAT([&] { readKeyMapFile(bad); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("bad.txt:2")));
}
