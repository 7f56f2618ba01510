/*
 * Lists the regular files directly inside dataFolder/samples-db, sorts their names, and files each
 * name by its suffix. A setup file and its sample folder (the name with the suffix cut off) are
 * pushed together, so both lists keep the same position.
 */
#include "library/LibraryFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zo {

namespace {

const std::string kLibraryFolder = "samples-db";
const std::string kSetupSuffix = "SetupData.xml";
const std::string kKitMapSuffix = "SetupDataKitMap.xml";

// A name that is only the suffix has no prefix and so no sample folder: it does not count.
bool hasPrefixAndSuffix(const std::string& name, const std::string& suffix) {
    // Strictly longer, so a bare "SetupData.xml" (13 characters) fails while "XSetupData.xml"
    // passes; this also keeps the compare's start from underflowing.
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

LibraryFiles findLibraryFiles(const std::string& dataFolder) {
    namespace fs = std::filesystem;
    LibraryFiles files;
    const std::string libraryFolder = dataFolder + "/" + kLibraryFolder;

    std::error_code error;
    // The error-code overload does not throw, so a missing or unstattable folder returns empty
    // lists.
    if (!fs::is_directory(libraryFolder, error)) return files;

    std::vector<std::string> names;
    // Built without an error code, so a folder that cannot be listed throws.
    for (const auto& entry : fs::directory_iterator(libraryFolder)) {
        std::error_code statusError;
        // An entry whose status cannot be read is skipped, not thrown.
        if (entry.is_regular_file(statusError)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        if (hasPrefixAndSuffix(name, kSetupSuffix)) {
            files.setupFiles.push_back(libraryFolder + "/" + name);
            files.sampleFolders.push_back(libraryFolder + "/" +
                                          name.substr(0, name.size() - kSetupSuffix.size()));
        } else if (hasPrefixAndSuffix(name, kKitMapSuffix)) {
            files.kitMapFiles.push_back(libraryFolder + "/" + name);
        }
    }
    return files;
}

} // namespace zo
