#pragma once

// Finds the setup files of the sample library in the data folder's "samples-db" folder.
//
// A file named P + "SetupData.xml" describes the recorded material of prefix P, whose sample
// files lie in the folder "samples-db/P"; the file named P + "SetupDataKitMap.xml" describes its
// kits. The kit loader pairs the three lists by position only, so the folder is read in file-name
// order: every machine then pairs and reads the files the same way.
//
// Control thread: called on the thread that creates the engine, before the kit loader exists.

#include <string>
#include <vector>

namespace zo {

struct LibraryFiles {
    std::vector<std::string> setupFiles;    // full paths
    std::vector<std::string> kitMapFiles;   // full paths
    std::vector<std::string> sampleFolders; // one per setup file, same position
};

// Control thread. A missing "samples-db", or one that is not a folder, gives empty lists. A folder
// that exists but cannot be listed throws the file system's error.
LibraryFiles findLibraryFiles(const std::string& dataFolder);

} // namespace zo
