// `tombelo import`: the command line's options, output and exit codes.

#include "ImportFixtures.h"

#include "tools/renderer/Commands.h"

#include <gmock/gmock.h>

#include <sstream>

using namespace zo;
using namespace zo::test::import;
using ::testing::HasSubstr;

namespace {

struct Outcome {
    int code;
    std::string out, err;
};

Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = cli::runMain(args, out, err);
    return {code, out.str(), err.str()};
}

class ImportCli : public ::testing::Test {
protected:
    void SetUp() override {
        source = (dir.path() / "Hand Drum").string();
        writeRecording(source + "/dum_v1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 100, 1);
        writeRecording(source + "/dum_v2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 100, 2);
        writeRecording(source + "/tek_1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 100, 3);
        writeRecording(source + "/tek_2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 100, 4);
        dir.write("Hand Drum/readme.txt", std::string("x"));
        data = (dir.path() / "data").string();
        std::filesystem::create_directories(data);
    }

    test::TempDir dir;
    std::string source;
    std::string data;
};

} // namespace

TEST_F(ImportCli, ListShowsKeysLayersTakesAndIgnored) {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome result = run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_TRUE(listing(data).empty());
    }
}
