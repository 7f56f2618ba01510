// The generator itself: deterministic output that replaces an earlier library whole, and the
// file-format pieces it writes by hand.

#include "DemoData.h"
#include "common/TempDir.h"

#include "Smf.h"
#include "tools/common/Xml.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace zo;
using namespace zo::test;

namespace {

namespace fs = std::filesystem;

// Quotes both paths so spaces survive the shell and discards the generator's standard output; the
// result is std::system's status, which the tests expect to be 0.
int runGenerator(const std::string& folder) {
    const std::string command =
        std::string("\"") + TOMBELO_DEMO_GENERATOR + "\" \"" + folder + "\" > /dev/null";
    return std::system(command.c_str());
}

// Every regular file below root, relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
    // Sorting makes two listings comparable with ==, since the order of directory iteration is
    // unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// The first folder starts empty while the second holds an old library and an unrelated settings
// file, so one test shows both that the output repeats exactly and that a rerun over an existing
// folder ends with the same tree.
TEST(DemoGeneratorTest, TwoRunsWriteTheBuildsLibraryByteForByteAndReplaceAnOldOne) {
    TempDir first, second;
    // An earlier library in the second folder goes as a whole; other files stay.
    second.write("samples-db/OldSetupData.xml", std::string("<SetupData/>"));
    second.write("midi-files/9-Old.mid", std::string("MThd"));
    second.write("settings.txt", std::string("mine"));

    ASSERT_EQ(runGenerator(first.str()), 0);
    ASSERT_EQ(runGenerator(second.str()), 0);

    EXPECT_EQ(readFile((second.path() / "settings.txt").string()), "mine");
    // The settings file is removed only after checking that it survived, so the two folders'
    // listings can then be compared whole.
    fs::remove(second.str() + "/settings.txt");
    const auto files = filesBelow(first.str());
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(filesBelow(second.str()), files); // no staging or old folders left behind

    // The files under the same two subfolders of the checked-in data folder, prefixed with the
    // subfolder name, must be exactly the generated set.
    std::vector<std::string> built;
    for (const char* folder : {"samples-db", "midi-files"})
        for (const auto& file : filesBelow(fs::path(kDemoDataDir) / folder))
            built.push_back((fs::path(folder) / file).string());
    std::sort(built.begin(), built.end());
    EXPECT_EQ(built, files);

    for (const auto& file : files) {
        const std::string bytes = readFile(first.str() + "/" + file);
        EXPECT_FALSE(bytes.empty()) << file;
        // Each file must match the second run and the checked-in copy byte for byte; EXPECT_TRUE
        // keeps a failure message to the file name rather than printing the whole contents.
        EXPECT_TRUE(bytes == readFile(second.str() + "/" + file)) << file;
        EXPECT_TRUE(bytes == readFile((fs::path(kDemoDataDir) / file).string())) << file;
    }
}

TEST(DemoGeneratorTest, WritesVariableLengthQuantitiesAsTheFileFormatDefinesThem) {
    struct Case {
        std::uint32_t value;
        std::vector<std::uint8_t> bytes;
    };
    // Standard MIDI file quantities hold 7 bits per byte, most significant group first, with the
    // top bit set on every byte but the last: 0x80 splits into groups 1 and 0, giving 0x81 0x00,
    // and 0x3FFF into 0x7F and 0x7F, giving 0xFF 0x7F. Four bytes carry 28 bits, so 0x0FFFFFFF is
    // the largest value.
    const Case cases[] = {
        {0x00, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x2000, {0xC0, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(demo::variableLength(c.value), c.bytes) << std::hex << c.value;
    // One past the largest four-byte value must throw std::out_of_range instead of producing any
    // bytes.
    EXPECT_THROW(demo::variableLength(0x10000000), std::out_of_range);
}

TEST(DemoGeneratorTest, XmlTextReadsBackExactlyThroughTheSetupFileReader) {
    const std::string name = "Dum & <Ka> > Tek";
    XmlWriter xml;
    xml.open("SetupData");
    xml.leaf("Name", name);
    xml.close();
    EXPECT_EQ(escapeXml(name), "Dum &amp; &lt;Ka&gt; &gt; Tek");

    // Parsing the writer's text with Boost's XML reader shows that the escapes decode back to the
    // original name.
    std::istringstream in(xml.text());
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(in, tree);
    EXPECT_EQ(tree.get<std::string>("SetupData.Name"), name);
}
