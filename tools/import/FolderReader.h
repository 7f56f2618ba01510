#pragma once

// A folder of recordings named after the pattern
//
//     <stroke>[_v<layer>][_<take>].<wav|flac|ogg>
//
// for instance "dum.wav", "dum_v2.wav", "dum_v2_3.flac", "open tek_v1_2.ogg": every stroke
// becomes an instrument (in the order of their names), its layer numbers (1 when absent) become
// its velocity layers, softest first, spread evenly over the velocities 1..127, and its take
// numbers (1 when absent) the takes of a layer, which alternate. Layer and take numbers need not
// be consecutive; only their order counts. Other files and subfolders are listed as ignored. The
// strokes have no keys: the importer gives them free keys from 36 up unless mapped.

#include "tools/import/SourceKit.h"

#include <string>

namespace zo::import {

// Throws ImportError when the folder cannot be read or holds no recording.
SourceKit readRecordingsFolder(const std::string& folder);

} // namespace zo::import
