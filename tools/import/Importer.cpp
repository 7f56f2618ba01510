/*
 * Recognises the format of a source and dispatches it to its reader. It parses --map text or files
 * through parseEntry into a KeyMap. It then settles every instrument's key from the map, the
 * source's own key, or a free key. Finally it prints the kit description. readAnySource's result
 * feeds chooseKeys, whose keys, one per instrument in kit order, feed describeKit.
 */
#include "tools/import/Importer.h"

#include "tools/import/FolderReader.h"
#include "tools/import/HydrogenReader.h"
#include "tools/import/SfzReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace zo::import {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative char values other
    // than EOF.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Carriage returns are trimmed too, so map files with Windows line endings parse.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::pair<std::string, int32_t> parseEntry(const std::string& entry) {
    // rfind lets names contain '=': "a=b = 38" gives the name "a=b" and key 38. Without any '=',
    // substr takes the whole entry, and the check below throws.
    const auto equals = entry.rfind('=');
    const std::string name = trim(entry.substr(0, equals));
    if (equals == std::string::npos || name.empty())
        throw ImportError("map entry \"" + trim(entry) + "\" is not NAME=KEY");
    const std::string key = trim(entry.substr(equals + 1));
    // At most three digits keeps std::stoi from overflowing; "038" is accepted as 38.
    if (key.empty() || key.size() > 3 ||
        !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(key) > 127)
        throw ImportError("map entry \"" + trim(entry) +
                          "\": the key must be a number from 0 to "
                          "127");
    return {name, std::stoi(key)};
}

} // namespace

SourceFormat detectFormat(const std::string& source) {
    std::error_code error;
    const fs::path path(source);
    // A folder is a Hydrogen kit only with drumkit.xml inside; any other folder counts as
    // recordings.
    if (fs::is_directory(path, error))
        return fs::is_regular_file(path / "drumkit.xml", error) ? SourceFormat::kHydrogenFolder
                                                                : SourceFormat::kRecordings;
    if (!fs::exists(path, error)) throw ImportError("\"" + source + "\": no such file or folder");
    // Extensions are compared in lower case, so "KIT.SFZ" is read as SFZ.
    const std::string extension = lower(path.extension().string());
    if (extension == ".sfz") return SourceFormat::kSfz;
    if (extension == ".h2drumkit") return SourceFormat::kHydrogenArchive;
    // A path to drumkit.xml itself also counts as a Hydrogen folder; readAnySource then reads its
    // parent folder.
    if (path.filename() == "drumkit.xml") return SourceFormat::kHydrogenFolder;
    throw ImportError("\"" + source +
                      "\": not an importable source (an .sfz file, a Hydrogen drumkit folder or "
                      ".h2drumkit file, or a folder of recordings)");
}

const char* formatName(SourceFormat format) {
    switch (format) {
    case SourceFormat::kSfz:
        return "SFZ";
    case SourceFormat::kHydrogenFolder:
        return "Hydrogen drumkit";
    case SourceFormat::kHydrogenArchive:
        return "Hydrogen drumkit archive";
    case SourceFormat::kRecordings:
        return "folder of recordings";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

ReadSource readAnySource(const std::string& source, bool allowOutside) {
    ReadSource read;
    read.format = detectFormat(source);
    switch (read.format) {
    case SourceFormat::kSfz:
        read.kit = readSfz(source, allowOutside);
        break;
    case SourceFormat::kHydrogenFolder: {
        const fs::path path(source);
        read.kit = readHydrogenKit(
            path.filename() == "drumkit.xml" ? path.parent_path().string() : source, allowOutside);
        break;
    }
    case SourceFormat::kHydrogenArchive: {
        // The recordings' paths point into the unpacked folder, so the archive is kept alive in
        // `keep` as long as the ReadSource. If reading throws, the archive is destroyed, which
        // removes the folder.
        auto archive = std::make_shared<ExtractedArchive>(source);
        read.kit = readHydrogenKit(archive->kitFolder(), allowOutside);
        read.keep = archive;
        break;
    }
    case SourceFormat::kRecordings:
        read.kit = readRecordingsFolder(source);
        break;
    }
    return read;
}

KeyMap parseKeyMap(const std::string& text) {
    KeyMap map;
    std::string entry;
    std::istringstream in(text);
    // Splitting on ',' means a name cannot contain a comma. A trailing comma adds no entry, but
    // ",," yields an empty entry, which parseEntry rejects.
    while (std::getline(in, entry, ','))
        map.push_back(parseEntry(entry));
    if (map.empty()) throw ImportError("the map is empty");
    return map;
}

// An empty or comment-only file gives an empty map without error, unlike parseKeyMap.
KeyMap readKeyMapFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw ImportError("\"" + path + "\": cannot open the map file");
    KeyMap map;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        try {
            map.push_back(parseEntry(text));
        } catch (const ImportError& e) {
            // Prefixes the file and line number to the entry's message.
            throw ImportError(path + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    return map;
}

std::vector<int32_t> chooseKeys(const SourceKit& kit, const KeyMap& map) {
    std::vector<int32_t> keys;
    for (const auto& instrument : kit.instruments)
        keys.push_back(instrument.key >= 0 && instrument.key <= 127 ? instrument.key : -1);
    std::vector<bool> mapped(keys.size(), false);
    for (const auto& [name, key] : map) {
        std::vector<std::size_t> exact, folded;
        for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
            if (kit.instruments[i].name == name) exact.push_back(i);
            if (lower(kit.instruments[i].name) == lower(name)) folded.push_back(i);
        }
        // An exact name wins. Otherwise the case-folded match is used, which must be unique.
        const auto& found = exact.empty() ? folded : exact;
        if (found.empty()) throw ImportError("map entry \"" + name + "\" names no instrument");
        if (found.size() > 1)
            throw ImportError("map entry \"" + name + "\" names " + std::to_string(found.size()) +
                              " instruments");
        // Catches one instrument named twice, even under different spellings such as "Kick" and
        // "kick".
        if (mapped[found[0]]) throw ImportError("the map gives \"" + name + "\" a key twice");
        mapped[found[0]] = true;
        keys[found[0]] = key;
    }
    // Checks every pair, so it covers both mapped keys and the source's own keys.
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            if (keys[i] >= 0 && keys[i] == keys[j])
                throw ImportError("\"" + kit.instruments[i].name + "\" and \"" +
                                  kit.instruments[j].name + "\" would both be on key " +
                                  std::to_string(keys[i]) + " (choose other keys with --map)");
    // `next` carries over between instruments, so each search resumes where the last stopped. Keys
    // {-1, 36, -1} become {37, 36, 38}.
    int32_t next = 36;
    for (auto& key : keys) {
        if (key >= 0) continue;
        const auto taken = [&](int32_t k) { return std::count(keys.begin(), keys.end(), k) > 0; };
        while (next <= 127 && taken(next))
            ++next;
        // Past 127, the search falls back to keys 0 to 35. It throws only when all 128 keys are
        // taken.
        if (next > 127) {
            next = 0;
            while (next < 36 && taken(next))
                ++next;
            if (next >= 36) throw ImportError("more instruments than keys");
        }
        key = next;
    }
    return keys;
}

std::string describeKit(const SourceKit& kit, const std::vector<int32_t>& keys,
                        SourceFormat format) {
    std::ostringstream out;
    out << formatName(format) << " \"" << kit.name << "\": " << kit.instruments.size()
        << " instrument" << (kit.instruments.size() == 1 ? "" : "s") << "\n";
    for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
        const auto& instrument = kit.instruments[i];
        out << "key " << keys[i] << "  " << instrument.name;
        // Shows the source's key, or its absence, wherever the chosen key differs from it.
        if (instrument.key != keys[i])
            out << (instrument.key < 0 ? "  (no key in the source)"
                                       : "  (source key " + std::to_string(instrument.key) + ")");
        out << "\n";
        for (std::size_t l = 0; l < instrument.layers.size(); ++l) {
            const auto& layer = instrument.layers[l];
            out << "    layer " << l + 1 << ": velocity " << layer.lowVelocity << "-"
                << layer.highVelocity << ", " << layer.takes.size() << " take"
                << (layer.takes.size() == 1 ? "" : "s") << "\n";
        }
    }
    if (kit.ignored.empty()) {
        out << "ignored: nothing\n";
    } else {
        out << "ignored (the kit cannot express these):\n";
        for (const auto& text : kit.ignored)
            out << "  " << text << "\n";
    }
    return out.str();
}

} // namespace zo::import
