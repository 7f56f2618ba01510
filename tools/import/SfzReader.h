#pragma once

// Reads an SFZ instrument file (with the files it includes) into a SourceKit: one instrument per
// key, its velocity layers and their round-robin takes. What the kit model cannot express is
// listed in SourceKit::ignored, each opcode or header once.

#include "tools/import/SourceKit.h"

#include <string>

namespace zo::import {

// Reads the SFZ file at `path`. Sample paths are taken relative to the file's folder (after the
// `default_path` of <control>); a sample or an included file outside that folder, or given by an
// absolute path, is refused unless `allowOutside`. Every sample must exist. Throws ImportError
// ("file:line: what is wrong") on the first fault; nothing is returned half-read.
SourceKit readSfz(const std::string& path, bool allowOutside);

// A key as SFZ writes it: a MIDI note number (0..127) or a note name such as c4 (60), f#3, db2
// or c-1 (0). Returns -1 when `text` is neither.
int parseSfzKey(const std::string& text);

} // namespace zo::import
