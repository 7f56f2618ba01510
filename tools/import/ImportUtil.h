#pragma once

// Small pieces the source readers share.

#include "tools/import/SourceKit.h"

#include <string>

namespace zo::import {

// Adds the text to kit.ignored unless it is there already.
void noteIgnored(SourceKit& kit, const std::string& text);

// The absolute, normalised path of `file` taken relative to `folder` (unless absolute already).
// Unless allowOutside, throws ImportError naming `where` when it lies outside the folder (links
// resolved as far as they exist).
std::string sourcePath(const std::string& folder, const std::string& file, bool allowOutside,
                       const std::string& where);

} // namespace zo::import
