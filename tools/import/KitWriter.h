#pragma once

// Writes a SourceKit as a sample library of its own in a data folder's "samples-db": the setup
// file "<P>SetupData.xml", the kit-map file "<P>SetupDataKitMap.xml" and the scrambled 24-bit
// mono WAV files of the folder "samples-db/<P>", where P is libraryPrefix(kit name).
//
// Layout: every instrument becomes one part (with its own velocity group, one range per layer)
// and one instrument of type 1 on its key; every take becomes one sample of one close channel
// (channel number 0) for a mono source, or two for a stereo one (left and right, panned like the
// demo kit's close pair). The instrument's pan moves its channels' pans. Level, gain and choke
// group are not expressed here: the readers list them as ignored.
//
// Samples are written at the source's rate (the loader converts them when it loads them) and
// 24 bits deep: integer sources of up to 24 bits keep their exact values (shifted up), deeper
// integer and floating-point sources are rounded to the nearest 24-bit value and clipped to
// -8388608..8388607.
//
// Safety: every source file is checked before anything is written, and every unreadable one is
// named in the error. The library is written into a hidden temporary folder inside "samples-db",
// read back through the library's own setup reader together with the rest of the library, and
// only then renamed into place. An existing library of the same prefix is replaced only with
// `force`; any error leaves the data folder as it was.

#include "tools/import/SourceKit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zo::import {

struct WriteOptions {
    std::string dataFolder; // holds (or will hold) "samples-db"
    std::string kitName;    // the kit's name in the library, as users choose it
    bool force = false;     // replace a library of the same prefix
    // Called before each recording is converted; what it throws ends the import like any other
    // error (the command line stops there on Ctrl-C).
    std::function<void()> beforeEachRecording;
};

// The prefix of the library files of a kit name: its letters, digits, '-' and '_', every other
// character becoming '_', preceded by "Imp_". Throws ImportError for a name without any letter or
// digit.
std::string libraryPrefix(const std::string& kitName);

// Writes the kit, instrument i on keys[i] (0..127, all different). Throws ImportError (bad
// sources, an existing library, a name the library cannot hold) or std::runtime_error (a file
// system failure); either way nothing is left behind.
void writeKit(const SourceKit& kit, const std::vector<int32_t>& keys, const WriteOptions& options);

} // namespace zo::import
