/*
 * Helpers the readers share: noteIgnored keeps kit.ignored free of duplicates, in order of first
 * mention, and sourcePath resolves a recording's path and enforces the folder boundary.
 */
#include "tools/import/ImportUtil.h"

#include <algorithm>
#include <filesystem>

namespace zo::import {

void noteIgnored(SourceKit& kit, const std::string& text) {
    if (std::find(kit.ignored.begin(), kit.ignored.end(), text) == kit.ignored.end())
        kit.ignored.push_back(text);
}

std::string sourcePath(const std::string& folder, const std::string& file, bool allowOutside,
                       const std::string& where) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::weakly_canonical(fs::absolute(folder), error);
    const fs::path full = fs::weakly_canonical(fs::absolute(fs::path(folder) / file), error);
    if (!allowOutside) {
        // The relative path is empty when full and base share no root, and starts with ".." when
        // full lies above base. Example: folder /kits/a with file ../b.wav gives "../b.wav", which
        // is refused.
        const auto rel = full.lexically_relative(base);
        if (rel.empty() || *rel.begin() == "..")
            throw ImportError(where + ": \"" + file +
                              "\" lies outside the source folder (use --allow-outside)");
    }
    return full.string();
}

} // namespace zo::import
