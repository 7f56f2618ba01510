// The settings file on arbitrary bytes, read the way an engine asks for its data folder.
//
// A failure must be either the INI reader's error, shown once in a message titled "Error" with
// the error's own text, which names the settings file; or the missing "DataFolder" key, which
// shows nothing here (the engine's creation reports it). Anything else escapes and counts as a
// finding. A success shows nothing and gives the key's value as one trimmed line of the file, or
// for an empty value the folder of this program; the answer stays until the cache is reset,
// whatever the file says by then.

#include "fuzz/FuzzSupport.h"
#include "support/Folders.h"
#include "support/Log.h"
#include "support/Message.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zo;

std::vector<std::pair<std::string, std::string>> shown; // text, title
std::string programFolder;                              // where an empty value leads

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string root = fuzz::scratchFolder();
    std::filesystem::create_directories(root + "/config/PelmoraAudio/tombelo");
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root + "/no-system-config").c_str(), 1);
    // No log folder: the log drops its lines instead of keeping them until it is configured.
    ::setenv("XDG_DATA_HOME", (root + "/no-data").c_str(), 1);
    // Nor installed data (/usr/share/tombelo, say), which an empty value would lead to.
    ::setenv("XDG_DATA_DIRS", (root + "/no-data-dirs").c_str(), 1);
    configureLog();
    programFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    setMessageHandler(
        [](const std::string& text, const std::string& title) { shown.emplace_back(text, title); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path =
        fuzz::writeScratchFile("config/PelmoraAudio/tombelo/tombelo.ini", data, size);
    FUZZ_EXPECT(settingsFilePath() == path, settingsFilePath());
    resetDataFolderCache();
    shown.clear();

    std::string folder;
    try {
        folder = dataFolder();
    } catch (const boost::property_tree::ini_parser_error& e) {
        FUZZ_EXPECT(e.filename() == path, e.what());
        FUZZ_EXPECT(shown.size() == 1 && shown[0].first == e.what() && shown[0].second == "Error",
                    std::to_string(shown.size()) + " messages for: " + e.what());
        return 0;
    } catch (const boost::property_tree::ptree_bad_path& e) {
        FUZZ_EXPECT(std::string(e.what()) == "No such node (DataFolder)", e.what());
        FUZZ_EXPECT(shown.empty(), "a missing key was shown: " + shown[0].first);
        return 0;
    }

    FUZZ_EXPECT(shown.empty(), "a readable file was shown: " + shown[0].first);
    FUZZ_EXPECT(!folder.empty(), "an empty data folder");
    if (folder != programFolder) {
        const std::string text(reinterpret_cast<const char*>(data), size);
        FUZZ_EXPECT(folder.find('\n') == std::string::npos, folder);
        FUZZ_EXPECT(!isBlank(folder.front()) && !isBlank(folder.back()), folder);
        FUZZ_EXPECT(text.find(folder) != std::string::npos, folder);
    }

    // Kept for the rest of the process: a changed file is not read again.
    const std::uint8_t other[] = "DataFolder=/elsewhere\n";
    fuzz::writeScratchFile("config/PelmoraAudio/tombelo/tombelo.ini", other, sizeof other - 1);
    FUZZ_EXPECT(dataFolder() == folder, "the kept folder changed");
    return 0;
}
