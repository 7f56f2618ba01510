#pragma once

// SFZ instruments (placeholder until the SFZ reader is merged).

#include "tools/import/SourceKit.h"

#include <string>

namespace zo::import {

SourceKit readSfz(const std::string& path, bool allowOutside);

} // namespace zo::import
