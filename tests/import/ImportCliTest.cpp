// `tombelo import`: the command line's options, output and exit codes.

#include "ImportFixtures.h"

#include "tools/renderer/Commands.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <sstream>

using namespace zo;
using namespace zo::test::import;
using ::testing::HasSubstr;

namespace {

struct Outcome {
    int code;
    std::string out, err;
};

// Runs the command in-process through cli::runMain, with string streams in place of standard
// output and error, and returns the exit code together with both texts so a test can check them
// side by side.
Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = cli::runMain(args, out, err);
    return {code, out.str(), err.str()};
}

// Each test gets a fresh temporary folder holding the "Hand Drum" source folder and an empty data
// folder, so no run can see what an earlier test wrote.
class ImportCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name contains a space; the listing is expected to quote it, and the tests
        // pass it unchanged to --name.
        source = (dir.path() / "Hand Drum").string();
        // The dum_v1/dum_v2 pair is 16-bit mono and the tests expect it to become two velocity
        // layers of "dum"; tek_1/tek_2 is 24-bit stereo and is expected to become two takes of one
        // layer of "tek". The seeds 1 to 4 give every file different sample values.
        writeRecording(source + "/dum_v1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 100, 1);
        writeRecording(source + "/dum_v2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 100, 2);
        writeRecording(source + "/tek_1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 100, 3);
        writeRecording(source + "/tek_2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 100, 4);
        // This file is not a recording, and the listing is expected to name it among the ignored
        // files.
        dir.write("Hand Drum/readme.txt", std::string("x"));
        // The data folder starts empty, so every check that listing(data) is still empty proves
        // that nothing at all was written.
        data = (dir.path() / "data").string();
        std::filesystem::create_directories(data);
    }

    test::TempDir dir;
    std::string source;
    std::string data;
};

} // namespace

TEST_F(ImportCli, ListShowsKeysLayersTakesAndIgnored) {
    // This --list run has no --name and no --data-folder. The expected keys trace as follows: dum
    // has no key in the source and is listed on 36, tek is moved to 40 by --map, and dum's two
    // layers split the velocities 1-63 and 64-127.
    const Outcome list = run({"import", "--list", source, "--map", "tek=40"});
    EXPECT_EQ(list.code, cli::kExitOk) << list.err;
    EXPECT_THAT(list.out, HasSubstr("folder of recordings \"Hand Drum\": 2 instruments"));
    EXPECT_THAT(list.out, HasSubstr("key 36  dum  (no key in the source)\n"
                                    "    layer 1: velocity 1-63, 1 take\n"
                                    "    layer 2: velocity 64-127, 1 take\n"
                                    "key 40  tek"));
    EXPECT_THAT(list.out, HasSubstr("    layer 1: velocity 1-127, 2 takes\n"));
    EXPECT_THAT(list.out, HasSubstr("\"readme.txt\""));
    EXPECT_TRUE(listing(data).empty()); // --list writes nothing
}

TEST_F(ImportCli, ImportsOnceAndReplacesOnlyWithForce) {
    const std::vector<std::string> args{"import",    source,          "--name",
                                        "Hand Drum", "--data-folder", data};
    // The first run creates the kit. The second, identical run must fail with a hint about --force
    // and must leave every path, size and modification time as it was.
    const Outcome first = run(args);
    EXPECT_EQ(first.code, cli::kExitOk) << first.err;
    EXPECT_THAT(first.out, HasSubstr("imported \"Hand Drum\""));
    EXPECT_TRUE(readLibrary(data)->kitData->hasKit("Hand Drum"));

    const auto before = listing(data);
    const Outcome again = run(args);
    EXPECT_EQ(again.code, cli::kExitFailure);
    EXPECT_THAT(again.err, HasSubstr("tombelo: error: "));
    EXPECT_THAT(again.err, HasSubstr("--force"));
    EXPECT_EQ(listing(data), before);

    // The forced run also moves dum to key 50. Finding a part on key 50 afterwards shows that the
    // stored kit was rewritten and not simply left in place.
    auto forced = args;
    forced.push_back("--force");
    forced.insert(forced.end(), {"--map", "dum=50"});
    EXPECT_EQ(run(forced).code, cli::kExitOk);
    EXPECT_NE(readLibrary(data)->mapData->getMap("Hand Drum")->keys[50], nullptr);
}

TEST_F(ImportCli, MistakesExitWithUsageOrFailure) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Mistakes in the arguments themselves exit with kExitUsage. Mistakes that show up only
    // against the source or the data folder (an unknown name, two instruments on one key, a source
    // that is not a recording, a missing data folder) exit with kExitFailure.
    const std::vector<Case> cases{
        {{"import", source, "--data-folder", data}, cli::kExitUsage, "--name is required"},
        {{"import", source, "--name", "K", "--data-folder", data, "--map", "dum"},
         cli::kExitUsage,
         "NAME=KEY"},
        {{"import", source, "--name", "K", "--map", "a=1", "--map-file", "f"},
         cli::kExitUsage,
         "excludes"},
        {{"import", source, "--name", "K", "--data-folder", data, "--map", "ka=40"},
         cli::kExitFailure,
         "names no instrument"},
        {{"import", source, "--name", "K", "--data-folder", data, "--map", "dum=40,tek=40"},
         cli::kExitFailure,
         "both be on key 40"},
        {{"import", source + "/readme.txt", "--name", "K", "--data-folder", data},
         cli::kExitFailure,
         "not an importable source"},
        {{"import", source, "--name", "K", "--data-folder", data + "/none"},
         cli::kExitFailure,
         "does not exist"},
    };
    // After every case the data folder must still be empty, so even the failures found late leave
    // no partial output behind.
    for (const auto& c : cases) {
        // All cases run in one loop, so the expected message labels any failure with the case it
        // came from.
        SCOPED_TRACE(c.message);
        const Outcome result = run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_TRUE(listing(data).empty());
    }
}

// An SFZ instrument through the whole import: velocity layers and round-robin takes become the
// kit's, every sample equal to its source at 24 bits; an SFZ whose sample is missing imports
// nothing.
TEST(ImportSfz, ImportsLayersAndTakesSampleForSampleOrNothing) {
    test::TempDir dir;
    const std::string kit = (dir.path() / "sfz").string();
    // Three mono sources at 48 kHz with different bit depths, lengths and seeds. Each returned
    // value holds the per-channel samples that a 24-bit reading must give.
    const auto soft = writeRecording(kit + "/s/dum soft.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                     120, 11, 48000);
    const auto loudA =
        writeRecording(kit + "/s/dum-a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 90, 12, 48000);
    const auto loudB =
        writeRecording(kit + "/s/dum-b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 70, 13, 48000);
    // The file exercises several SFZ features: a #define macro for key 36, default_path so sample
    // names resolve under s/, a sample name containing a space, a soft region up to velocity 64,
    // and a loud group from 65 with two round-robin positions.
    dir.write("sfz/drum.sfz",
              std::string("#define $DUM 36\n"
                          "<control> default_path=s/\n"
                          "<group> key=$DUM group_label=Dum\n"
                          "<region> sample=dum soft.wav hivel=64\n"
                          "<group> key=$DUM lovel=65 seq_length=2\n"
                          "<region> sample=dum-a.wav seq_position=1\n"
                          "<region> sample=dum-b.wav seq_position=2 ampeg_release=1\n"));
    const std::string data = (dir.path() / "data").string();
    std::filesystem::create_directories(data);
    std::ostringstream out, err;
    // ASSERT stops the test here, so the library is not read back after a failed import; the error
    // text is printed with the failure.
    ASSERT_EQ(
        cli::runMain({"import", kit + "/drum.sfz", "--name", "Sfz Drum", "--data-folder", data},
                     out, err),
        cli::kExitOk)
        << err.str();
    EXPECT_THAT(out.str(), HasSubstr("imported \"Sfz Drum\""));
    const auto library = readLibrary(data);
    ASSERT_TRUE(library->kitData->hasKit("Sfz Drum"));
    EXPECT_NE(library->mapData->getMap("Sfz Drum")->keys[36], nullptr);

    // Every written sample file is one of the three sources, converted exactly.
    std::vector<std::vector<int32_t>> written;
    // Walks samples-db recursively and descrambles every .wav file it finds, whatever folder and
    // name the writer chose for it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data + "/samples-db"))
        if (entry.path().extension() == ".wav")
            written.push_back(readLibrarySample(entry.path().string()).samples);
    // Three mono sources should give exactly three sample files, one per region.
    ASSERT_EQ(written.size(), 3u);
    // Each source's only channel must appear exactly once among the written files. This catches a
    // dropped file, a duplicated file and a sample that did not convert exactly, whatever order
    // the files are written in.
    for (const auto* source : {&soft[0], &loudA[0], &loudB[0]})
        EXPECT_EQ(std::count(written.begin(), written.end(), *source), 1);

    // A second instrument whose sample is missing: nothing of it is written.
    dir.write("sfz/broken.sfz", std::string("<region> key=38 sample=s/gone.wav\n"));
    const auto before = listing(data);
    std::ostringstream out2, err2;
    EXPECT_EQ(
        cli::runMain({"import", kit + "/broken.sfz", "--name", "Broken", "--data-folder", data},
                     out2, err2),
        cli::kExitFailure);
    EXPECT_THAT(err2.str(), HasSubstr("gone.wav"));
    EXPECT_EQ(listing(data), before);
}
