#pragma once

// Reads the library's setup files into one KitData and one MapData.
//
// Setup file i (recorded material) is read with sample folder i, then kit-map file i (kits and
// their key maps); the pairing is by position. Elements are applied in document order through the
// model's add and bind operations, so every name must be defined before it is used, in this file
// or an earlier one. The first error ends parse(); what was added before it stays.
//
// Control thread: runs once, on the thread that creates the kit loader, before the loader thread
// starts.

#include "library/KitData.h"

#include <memory>
#include <string>
#include <vector>

namespace zo {

// Control thread, like every function of its implementations.
class Parser {
public:
    virtual ~Parser() = default;
    virtual int parse() = 0;
};

class SetupDataParseXml : public Parser {
public:
    // Checks only the list sizes; nothing is read until parse().
    SetupDataParseXml(const std::vector<std::string>& setupFiles,
                      const std::vector<std::string>& kitMapFiles,
                      const std::vector<std::string>& sampleFolders, SetupData& setupData);

    // Returns the number of setup files read. Kit-map files beyond that number are not read.
    int parse() override;

private:
    void parseSetupFile(const std::string& fileName, const std::string& sampleFolder);
    void parseKitMapFile(const std::string& fileName);

    std::vector<std::string> setupFiles;
    std::vector<std::string> kitMapFiles;
    std::vector<std::string> sampleFolders;
    std::shared_ptr<KitData> kitData;
    std::shared_ptr<MapData> mapData;
};

} // namespace zo
