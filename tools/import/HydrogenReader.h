#pragma once

// Hydrogen drumkits: a folder holding "drumkit.xml" and its recordings, or a ".h2drumkit"
// archive of such a folder (a gzip-compressed tar file).
//
// From drumkit.xml: the kit's <name>; per <instrument> of <instrumentList> its <id> (key 36 + id,
// Hydrogen's default MIDI mapping), <name>, <volume>, pan (<pan> from -1 to 1, or the older
// <pan_L>/<pan_R> pair), <muteGroup> (choke group + 1) and <isMuted>; its <layer> elements,
// directly in the instrument or in <instrumentComponent> (newer kits), with <filename>,
// <min>/<max> (velocity 0..1), <gain> and <pitch>. Layers of one velocity range are the takes of
// one layer. What the kit model cannot express (volume, gain, pitch, mute group, muted
// instruments, further components, random pitch, filters) is listed in SourceKit::ignored.

#include "tools/import/SourceKit.h"

#include <string>

namespace zo::import {

// folder holds drumkit.xml. Throws ImportError for a missing or broken file, or a recording
// outside the folder unless allowOutside.
SourceKit readHydrogenKit(const std::string& folder, bool allowOutside);

// A ".h2drumkit" archive unpacked into a temporary folder (removed with the object), by the
// system's tar run without a shell. Members with absolute names, ".." components or of any type
// but files and folders are refused before anything is unpacked.
class ExtractedArchive {
public:
    explicit ExtractedArchive(const std::string& archive);
    ~ExtractedArchive();
    ExtractedArchive(const ExtractedArchive&) = delete;
    ExtractedArchive& operator=(const ExtractedArchive&) = delete;

    // The folder holding drumkit.xml: the archive's top folder, or the unpacked folder itself.
    const std::string& kitFolder() const { return folder; }

private:
    std::string root;
    std::string folder;
};

} // namespace zo::import
