// The kit writer, fed by the Hydrogen reader: the library it writes reads back through the
// library's own readers, every sample equal to its source at 24 bits; bad sources and existing
// kits leave the data folder as it was.

#include "ImportFixtures.h"

#include "library/DataLoad.h"
#include "library/SampleRate.h"
#include "tools/import/HydrogenReader.h"
#include "tools/import/Importer.h"
#include "tools/import/KitWriter.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace zo;
using namespace zo::import;
using namespace zo::test::import;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Two instruments: "Dum" (id 0, key 36) with two velocity layers directly in the instrument, the
// second of two takes, one a stereo file; "Tek" (id 2, key 38) with one layer inside an
// instrumentComponent, panned right, in a mute group, with a pitched layer.
const char* const kDrumkit = R"(<?xml version="1.0" encoding="UTF-8"?>
<drumkit_info xmlns="http://www.hydrogen-music.org/drumkit">
 <name>Fixture Kit</name>
 <instrumentList>
  <instrument>
   <id>0</id><name>Dum</name><volume>1</volume><pan_L>1</pan_L><pan_R>1</pan_R>
   <muteGroup>-1</muteGroup><isMuted>false</isMuted>
   <layer><filename>dum-soft.wav</filename><min>0</min><max>0.5</max><gain>1</gain><pitch>0</pitch></layer>
   <layer><filename>dum-loud-a.wav</filename><min>0.5</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
   <layer><filename>sub/dum-loud-b.flac</filename><min>0.5</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
  </instrument>
  <instrument>
   <id>2</id><name>Tek</name><volume>0.5</volume><pan>0.4</pan><muteGroup>1</muteGroup>
   <instrumentComponent><component_id>0</component_id><gain>1</gain>
    <layer><filename>tek.wav</filename><min>0</min><max>1</max><gain>1</gain><pitch>2</pitch></layer>
   </instrumentComponent>
  </instrument>
 </instrumentList>
</drumkit_info>
)";

class KitWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit = (source.path() / "kit").string();
        source.write("kit/drumkit.xml", std::string(kDrumkit));
        expected["dum-soft.wav"] =
            writeRecording(kit + "/dum-soft.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 3001, 1);
        expected["dum-loud-a.wav"] = writeRecording(
            kit + "/dum-loud-a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 4000, 2, 48000);
        expected["sub/dum-loud-b.flac"] = writeRecording(
            kit + "/sub/dum-loud-b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 2500, 3, 96000);
        expected["tek.wav"] =
            writeRecording(kit + "/tek.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 999, 4, 22050);
        data = (dataDir.path() / "data").string();
        fs::create_directories(data);
    }

    void importKit(const std::string& name, bool force = false) {
        const SourceKit read = readHydrogenKit(kit, false);
        writeKit(read, chooseKeys(read, {}), {data, name, force, {}});
    }

    test::TempDir source;
    test::TempDir dataDir;
    std::string kit;
    std::string data;
    std::map<std::string, std::vector<std::vector<int32_t>>> expected;
};

// The channels of the sample `take` of the layer `layer` of the part on `key`.
std::vector<std::shared_ptr<Channel>> channelsOf(SetupData& setup, const std::string& kitName,
                                                 int key, std::size_t layer, std::size_t take) {
    const auto map = setup.mapData->getMap(kitName);
    const auto& part = map->keys[std::size_t(key)]->parts.at(0)->part;
    return part->layers.at(layer)->samples.at(take)->channels;
}

} // namespace

TEST_F(KitWriterTest, WrittenKitReadsBackWithEverySampleExact) {
    importKit("Fixture");
    const auto setup = readLibrary(data);
    ASSERT_TRUE(setup->kitData->hasKit("Fixture"));
    const auto map = setup->mapData->getMap("Fixture");
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->keys[36], nullptr);
    ASSERT_NE(map->keys[38], nullptr);
    EXPECT_EQ(map->keys[37], nullptr);

    const auto dum = map->keys[36]->parts.at(0)->part;
    EXPECT_EQ(dum->showname, "Dum");
    ASSERT_EQ(dum->layers.size(), 2u);
    ASSERT_EQ(dum->velocityGroup->velocities.size(), 2u);
    EXPECT_EQ(dum->velocityGroup->velocities[0]->start, 1);
    EXPECT_EQ(dum->velocityGroup->velocities[0]->end, 63);
    EXPECT_EQ(dum->velocityGroup->velocities[1]->start, 64);
    EXPECT_EQ(dum->velocityGroup->velocities[1]->end, 127);
    EXPECT_EQ(dum->layers[1]->samples.size(), 2u); // two takes of one range

    struct Case {
        int key;
        std::size_t layer, take;
        const char* file;
        uint32_t rate;
        std::vector<float> pans;
    };
    // Tek's pan 0.4 moves its centred channel from 0.5 to 0.7.
    const std::vector<Case> cases{{36, 0, 0, "dum-soft.wav", 44100, {0.5f}},
                                  {36, 1, 0, "dum-loud-a.wav", 48000, {0.3f, 0.7f}},
                                  {36, 1, 1, "sub/dum-loud-b.flac", 96000, {0.5f}},
                                  {38, 0, 0, "tek.wav", 22050, {0.7f}}};
    std::set<std::string> files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto channels = channelsOf(*setup, "Fixture", c.key, c.layer, c.take);
        const auto& want = expected.at(c.file);
        ASSERT_EQ(channels.size(), want.size());
        for (std::size_t ch = 0; ch < channels.size(); ++ch) {
            EXPECT_EQ(channels[ch]->channelNumber, 0);
            EXPECT_FLOAT_EQ(channels[ch]->pan, c.pans[ch]);
            files.insert(channels[ch]->fileName);
            const auto sample =
                readLibrarySample(channels[ch]->folder + "/" + channels[ch]->fileName);
            EXPECT_EQ(sample.rate, c.rate);
            EXPECT_EQ(sample.samples, want[ch]);
        }
    }
    EXPECT_EQ(files.size(), 5u); // one file per channel, no name twice
    for (const auto& name : files)
        EXPECT_EQ(name.rfind("Imp_Fixture-", 0), 0u) << name;
    // Nothing but the library's three entries is left in samples-db.
    EXPECT_EQ(std::distance(fs::directory_iterator(data + "/samples-db"), {}), 3);
}

TEST_F(KitWriterTest, KitLoaderLoadsTheKitAtTheEngineRate) {
    importKit("Fixture");
    const LibraryFiles files = findLibraryFiles(data);
    SampleRate rate;
    rate.set(48000.0f);
    DataLoad loader(files.setupFiles, files.kitMapFiles, files.sampleFolders, &rate);
    std::thread worker([&] { loader.run(); });
    std::atomic<bool> stopAudio{false};
    std::thread audio([&] {
        while (!stopAudio) {
            loader.getKeySwap().tryAnswer([](int32_t) {});
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    loader.requestKit("Fixture");
    for (int i = 0; i < 20000 && !loader.isIdle(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    EXPECT_TRUE(loader.isIdle());

    // Every channel holds its file converted to 48 kHz.
    const std::map<int, std::vector<std::pair<int, int>>> framesAndRates{
        {36, {{3001, 44100}, {4000, 48000}, {4000, 48000}, {2500, 96000}}}, {38, {{999, 22050}}}};
    for (const auto& [key, expectedFiles] : framesAndRates) {
        ChannelList channels;
        loader.setupData().getChannels(kActiveMapName, key, channels);
        ASSERT_EQ(channels.size(), expectedFiles.size());
        for (std::size_t c = 0; c < channels.size(); ++c) {
            SCOPED_TRACE(channels[c]->fileName);
            ASSERT_NE(channels[c]->stream, nullptr);
            const double want = expectedFiles[c].first * 48000.0 / expectedFiles[c].second;
            EXPECT_NEAR(channels[c]->stream->frameCount(), want, 2.0);
        }
    }
    loader.stop(true);
    loader.getKeySwap().release();
    worker.join();
    stopAudio = true;
    audio.join();
}

TEST_F(KitWriterTest, OffsetsEndsAndDeepSourcesAreConverted) {
    // 32-bit integer and float sources are rounded to 24 bits and clipped; offset and end pick
    // the frames that play.
    const std::string wide = kit + "/wide.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(wide.c_str(), SFM_WRITE, &info);
    const std::vector<float> values{0.5f,  -1.5f, 1.0f, 0.25f / 8388608.0f, 0.75f / 8388608.0f,
                                    -1.0f, 0.1f};
    sf_writef_float(file, values.data(), sf_count_t(values.size()));
    sf_close(file);

    SourceKit source;
    source.name = "deep";
    zo::import::Instrument instrument;
    instrument.name = "Wide";
    zo::import::Layer layer;
    layer.takes.push_back({wide, 1, 5});
    layer.takes.push_back({kit + "/dum-soft.wav", 3000, -1}); // the last frame alone
    instrument.layers.push_back(layer);
    source.instruments.push_back(instrument);
    writeKit(source, {60}, {data, "Deep", false, {}});

    const auto setup = readLibrary(data);
    const auto first = channelsOf(*setup, "Deep", 60, 0, 0).at(0);
    EXPECT_EQ(readLibrarySample(first->folder + "/" + first->fileName).samples,
              (std::vector<int32_t>{-8388608, 8388607, 0, 1, -8388608}));
    const auto last = channelsOf(*setup, "Deep", 60, 0, 1).at(0);
    EXPECT_EQ(readLibrarySample(last->folder + "/" + last->fileName).samples,
              (std::vector<int32_t>{expected["dum-soft.wav"][0][3000]}));
}

TEST_F(KitWriterTest, BadSourcesFailWithTheirErrorAndChangeNothing) {
    importKit("Existing"); // the data folder holds a library already
    const auto before = listing(data);
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* message;
    };
    const std::vector<Case> cases{
        {"missing recording", [&] { fs::remove(kit + "/tek.wav"); }, "tek.wav"},
        {"unreadable recording", [&] { source.write("kit/dum-soft.wav", std::string("RIFF?")); },
         "dum-soft.wav"},
        {"broken XML",
         [&] { source.write("kit/drumkit.xml", std::string("<drumkit_info><name>x</nam")); },
         "drumkit.xml"},
        {"XML nested too deep",
         [&] {
             source.write("kit/drumkit.xml",
                          "<drumkit_info>" + std::string(100000, '<') + std::string("a>"));
         },
         "nested more than"},
        {"three channels",
         [&] { writeRecording(kit + "/tek.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 10, 1); },
         "3 channels"},
        {"recording outside the folder",
         [&] {
             std::string xml = kDrumkit;
             xml.replace(xml.find("tek.wav"), 7, "../elsewhere.wav");
             source.write("kit/drumkit.xml", xml);
         },
         "outside the source folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.spoil();
        EXPECT_THAT([&] { importKit("New"); },
                    ::testing::ThrowsMessage<ImportError>(HasSubstr(c.message)));
        EXPECT_EQ(listing(data), before);
    }
    // Two missing recordings: both are named in the one error.
    SetUp();
    fs::remove(kit + "/tek.wav");
    fs::remove(kit + "/dum-soft.wav");
    EXPECT_THAT([&] { importKit("New"); },
                ::testing::ThrowsMessage<ImportError>(::testing::AllOf(
                    HasSubstr("2 unreadable"), HasSubstr("tek.wav"), HasSubstr("dum-soft.wav"))));
    EXPECT_EQ(listing(data), before);
}

TEST_F(KitWriterTest, ExistingKitIsReplacedOnlyWithForce) {
    importKit("Mine");
    const auto before = listing(data);
    EXPECT_THAT([&] { importKit("Mine"); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("--force")));
    EXPECT_EQ(listing(data), before);

    // Replaced with a kit of one instrument less: the old files are gone.
    std::string xml = kDrumkit;
    xml.erase(xml.find("  <instrument>\n   <id>2</id>"),
              xml.find(" </instrumentList>") - xml.find("  <instrument>\n   <id>2</id>"));
    source.write("kit/drumkit.xml", xml);
    importKit("Mine", true);
    const auto setup = readLibrary(data);
    EXPECT_EQ(setup->mapData->getMap("Mine")->keys[38], nullptr);
    EXPECT_FALSE(fs::exists(data + "/samples-db/Imp_Mine/Imp_Mine-i002-v1-t1.wav"));
    EXPECT_TRUE(fs::exists(data + "/samples-db/Imp_Mine/Imp_Mine-i001-v1-t1.wav"));
    EXPECT_EQ(std::distance(fs::directory_iterator(data + "/samples-db"), {}), 3);

    // Two names of one file prefix are one kit to the writer.
    importKit("Mine!");
    const auto now = listing(data);
    EXPECT_THAT([&] { importKit("Mine?"); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("--force")));
    EXPECT_EQ(listing(data), now);
}

TEST_F(KitWriterTest, KitNameOfAnotherLibraryIsRefused) {
    importKit("Taken");
    // The same kit name under another prefix: a second library naming kit "Taken".
    fs::rename(data + "/samples-db/Imp_TakenSetupData.xml",
               data + "/samples-db/OtherSetupData.xml");
    fs::rename(data + "/samples-db/Imp_TakenSetupDataKitMap.xml",
               data + "/samples-db/OtherSetupDataKitMap.xml");
    fs::rename(data + "/samples-db/Imp_Taken", data + "/samples-db/Other");
    const auto before = listing(data);
    EXPECT_THAT([&] { importKit("Taken", true); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("already has a kit named")));
    EXPECT_EQ(listing(data), before);
    EXPECT_THAT([&] { importKit("active"); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("reserved")));
}

TEST_F(KitWriterTest, LibraryThatWouldNotLoadIsNotChanged) {
    // Another library already defines an element name the new kit needs: the whole library
    // would then fail to load, so the import stops after writing and removes what it wrote.
    fs::create_directories(data + "/samples-db/Other");
    source.write("unused", std::string());
    std::ofstream(data + "/samples-db/OtherSetupData.xml")
        << "<SetupData><Sample><Name>Imp_New-i001-v1-t1</Name></Sample></SetupData>";
    std::ofstream(data + "/samples-db/OtherSetupDataKitMap.xml")
        << "<SetupDataKitMap></SetupDataKitMap>";
    const auto before = listing(data);
    EXPECT_THAT([&] { importKit("New"); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("would not load")));
    EXPECT_EQ(listing(data), before);

    // Another library that names one of the new kit's sample files: the loader would share it.
    std::ofstream(data + "/samples-db/OtherSetupData.xml")
        << "<SetupData><Sample><Name>x</Name><Channel><Filename>Imp_New-i002-v1-t1.wav"
           "</Filename><Name>c</Name><ChannelNumber>0</ChannelNumber><Pan>0.5</Pan></Channel>"
           "</Sample></SetupData>";
    const auto withFileName = listing(data);
    EXPECT_THAT([&] { importKit("New"); },
                ::testing::ThrowsMessage<ImportError>(HasSubstr("sample file name")));
    EXPECT_EQ(listing(data), withFileName);

    // An import stopped while it converts (Ctrl-C on the command line) leaves nothing either.
    std::filesystem::remove_all(data + "/samples-db/Other");
    std::filesystem::remove(data + "/samples-db/OtherSetupData.xml");
    std::filesystem::remove(data + "/samples-db/OtherSetupDataKitMap.xml");
    const auto empty = listing(data);
    int converted = 0;
    WriteOptions stopping{data, "New", false, {}};
    stopping.beforeEachRecording = [&] {
        if (++converted == 3) throw std::runtime_error("interrupted");
    };
    const SourceKit read = readHydrogenKit(kit, false);
    EXPECT_THROW(writeKit(read, chooseKeys(read, {}), stopping), std::runtime_error);
    EXPECT_EQ(converted, 3);
    EXPECT_EQ(listing(data), empty);

    // Without samples-db, a failed import does not leave one behind.
    fs::remove_all(data + "/samples-db");
    fs::remove(kit + "/tek.wav");
    EXPECT_THROW(importKit("New"), ImportError);
    EXPECT_FALSE(fs::exists(data + "/samples-db"));
}
