// The Hydrogen drumkits of Debian's hydrogen-data, imported whole: every layer and take of the
// written library equals its source file sample for sample. Skipped when the package is absent.

#include "ImportFixtures.h"

#include "tools/import/HydrogenReader.h"
#include "tools/import/Importer.h"
#include "tools/import/KitWriter.h"

#include <sndfile.h>

using namespace zo;
using namespace zo::import;
using namespace zo::test::import;

namespace {

namespace fs = std::filesystem;

// Where the package installs its kits; each test parameter names a subfolder holding a
// drumkit.xml.
const std::string kDrumkits = "/usr/share/hydrogen/data/drumkits";

// The whole file at 24 bits, channel by channel, read independently of the importer.
std::vector<std::vector<int32_t>> sourceSamples(const std::string& path) {
    // sf_readf_int returns full-range 32-bit samples interleaved by channel, so a 24-bit source
    // has a zero low byte and dividing by 256 gives the 24-bit value. A file that fails to open
    // records a failure and yields no channels.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (!file) return {};
    std::vector<int> data(std::size_t(info.frames * info.channels));
    EXPECT_EQ(sf_readf_int(file, data.data(), info.frames), info.frames);
    sf_close(file);
    std::vector<std::vector<int32_t>> channels(std::size_t(info.channels));
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(data[i] & 0xFF, 0) << path << ": deeper than 24 bits";
        // The frames are interleaved, so sample i belongs to channel i modulo the channel count.
        channels[i % std::size_t(info.channels)].push_back(data[i] / 256);
    }
    return channels;
}

class HydrogenDataTest : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(HydrogenDataTest, EveryTakeEqualsItsSource) {
    const std::string folder = kDrumkits + "/" + GetParam();
    // The kit's drumkit.xml decides whether it is installed; without it the test is skipped, not
    // failed.
    if (!fs::is_regular_file(folder + "/drumkit.xml"))
        GTEST_SKIP() << folder << " is not installed (Debian package hydrogen-data)";
    const SourceKit kit = readHydrogenKit(folder, false);
    test::TempDir data;
    // Keys are chosen for the kit with no fixed choices, then the kit is written to a temporary
    // library and read back.
    const std::vector<int32_t> keys = chooseKeys(kit, {});
    writeKit(kit, keys, {data.str(), GetParam(), false, {}});

    const auto setup = readLibrary(data.str());
    const auto map = setup->mapData->getMap(GetParam());
    ASSERT_NE(map, nullptr);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
        const auto& instrument = kit.instruments[i];
        SCOPED_TRACE(instrument.name);
        ASSERT_NE(map->keys[std::size_t(keys[i])], nullptr);
        // Each instrument's key holds its part as the first entry; the layer velocities and take
        // counts must match the source layers.
        const auto part = map->keys[std::size_t(keys[i])]->parts.at(0)->part;
        EXPECT_EQ(part->showname, instrument.name);
        ASSERT_EQ(part->layers.size(), instrument.layers.size());
        for (std::size_t l = 0; l < instrument.layers.size(); ++l) {
            EXPECT_EQ(part->velocityGroup->velocities[l]->start, instrument.layers[l].lowVelocity);
            EXPECT_EQ(part->velocityGroup->velocities[l]->end, instrument.layers[l].highVelocity);
            const auto& takes = instrument.layers[l].takes;
            ASSERT_EQ(part->layers[l]->samples.size(), takes.size());
            for (std::size_t t = 0; t < takes.size(); ++t) {
                SCOPED_TRACE(takes[t].path);
                const auto want = sourceSamples(takes[t].path);
                const auto& channels = part->layers[l]->samples[t]->channels;
                ASSERT_EQ(channels.size(), want.size());
                // Each written channel file is read back and compared with the matching channel of
                // the source file.
                for (std::size_t c = 0; c < channels.size(); ++c) {
                    const auto got =
                        readLibrarySample(channels[c]->folder + "/" + channels[c]->fileName);
                    EXPECT_EQ(got.samples, want[c]);
                    ++compared;
                }
            }
        }
    }
    // At least one channel must have been compared, so an empty kit cannot pass.
    EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(DebianKits, HydrogenDataTest,
                         ::testing::Values("circAfrique v4", "GMRockKit", "TR808EmulationKit"),
                         [](const auto& info) {
                             // GoogleTest parameter names allow only letters, digits and
                             // underscores, so every other character is dropped: "circAfrique v4"
                             // becomes "circAfriquev4".
                             std::string name;
                             for (const char c : info.param)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });
