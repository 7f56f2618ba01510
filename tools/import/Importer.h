#pragma once

// The import as the command line runs it: recognising the source's format, reading it, choosing
// every instrument's key and describing the kit.

#include "tools/import/SourceKit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zo::import {

enum class SourceFormat { kSfz, kHydrogenFolder, kHydrogenArchive, kRecordings };

// A ".sfz" file, a folder with drumkit.xml, a ".h2drumkit" file or any other folder. Throws
// ImportError for anything else.
SourceFormat detectFormat(const std::string& source);
const char* formatName(SourceFormat format);

// A read source; `keep` holds what its recordings need while they are written (an unpacked
// archive).
struct ReadSource {
    SourceFormat format = SourceFormat::kRecordings;
    SourceKit kit;
    std::shared_ptr<void> keep;
};
ReadSource readAnySource(const std::string& source, bool allowOutside);

// Instrument name and key, as --map gives them.
using KeyMap = std::vector<std::pair<std::string, int32_t>>;

// "Name=36,Other Name=38": entries separated by commas, each a name, '=' and a key (the last '='
// counts, spaces around the parts are dropped). Throws ImportError for an entry without a name
// or with a key that is not a number from 0 to 127.
KeyMap parseKeyMap(const std::string& text);
// One entry a line; empty lines and lines starting with '#' are passed over.
KeyMap readKeyMapFile(const std::string& path);

// The key of every instrument: the map's where it names the instrument (exact name, else the
// only one of that name regardless of case), else the source's own; instruments still without
// one get the free keys from 36 up (then from 0) in order. Throws ImportError for an entry naming
// no instrument or one instrument twice, or a key that two instruments would share.
std::vector<int32_t> chooseKeys(const SourceKit& kit, const KeyMap& map);

// The text of `tombelo import --list`: instruments with their keys, layers with velocities and
// takes, and the ignored list.
std::string describeKit(const SourceKit& kit, const std::vector<int32_t>& keys,
                        SourceFormat format);

} // namespace zo::import
