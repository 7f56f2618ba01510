/*
 * Builds a kit from a flat folder of recordings whose file names give a stroke, an optional
 * velocity layer and an optional take. Files are sorted by path, so the result and the
 * ignored-file notes come out in a fixed order. Each usable file goes into a stroke, layer, take
 * map. The map's ordering then gives instruments by stroke name, and layers and takes by ascending
 * number. Layers split velocities 1 to 127 evenly, and every file that is passed over is recorded
 * with noteIgnored.
 */
#include "tools/import/FolderReader.h"

#include "tools/import/ImportUtil.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace zo::import {

namespace {

namespace fs = std::filesystem;

// Requires 1 to 6 digits from `from` to the end, so std::stoi cannot overflow. For example, "12"
// passes, while "" and "1234567" fail.
bool allDigits(const std::string& text, std::size_t from = 0) {
    return text.size() > from && text.size() - from <= 6 &&
           std::all_of(text.begin() + long(from), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

SourceKit readRecordingsFolder(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw ImportError("\"" + folder + "\": no such folder");
    std::vector<fs::path> files;
    fs::directory_iterator entries(folder, error);
    if (error) throw ImportError("\"" + folder + "\": " + error.message());
    for (const auto& entry : entries)
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    SourceKit kit;
    // A folder given with a trailing slash normalises to a path whose last name is empty. The
    // parent's name is set first for that case, and the folder's own name replaces it when it is
    // not empty.
    kit.name = fs::absolute(folder).lexically_normal().parent_path().filename().string();
    if (const auto name = fs::absolute(folder).lexically_normal().filename().string();
        !name.empty())
        kit.name = name;
    // stroke -> layer number -> take number -> file
    std::map<std::string, std::map<int, std::map<int, std::string>>> strokes;
    for (const auto& path : files) {
        const std::string fileName = path.filename().string();
        const std::string extension = lower(path.extension().string());
        if (!fs::is_regular_file(path, error) ||
            (extension != ".wav" && extension != ".flac" && extension != ".ogg")) {
            noteIgnored(kit, "\"" + fileName + "\" (not a recording: .wav, .flac or .ogg)");
            continue;
        }
        std::string stem = path.stem().string();
        int take = 1;
        int layer = 1;
        // Parsing goes from the right. "doum_v2_3.wav" gives take 3, then layer 2, stroke "doum".
        // "ka_v2.wav" has no numeric take, so take 1 and layer 2. "_v1.wav" leaves an empty stroke
        // and is ignored.
        auto cut = stem.rfind('_');
        if (cut != std::string::npos && allDigits(stem.substr(cut + 1))) {
            take = std::stoi(stem.substr(cut + 1));
            stem.resize(cut);
            cut = stem.rfind('_');
        }
        if (cut != std::string::npos && stem.size() > cut + 2 &&
            (stem[cut + 1] == 'v' || stem[cut + 1] == 'V') && allDigits(stem, cut + 2)) {
            layer = std::stoi(stem.substr(cut + 2));
            stem.resize(cut);
        }
        if (stem.empty()) {
            noteIgnored(kit, "\"" + fileName + "\" (no stroke name)");
            continue;
        }
        auto& takes = strokes[stem][layer];
        // Two files land on the same key when, for example, "doum.wav" and "doum_1.wav" are both
        // take 1 of layer 1. The one later in sorted order is then ignored; here that is
        // "doum_1.wav", because '.' sorts before '_'.
        if (!takes.emplace(take, fs::absolute(path).lexically_normal().string()).second)
            noteIgnored(kit, "\"" + fileName + "\" (same stroke, layer and take as another file)");
    }
    for (const auto& [stroke, layers] : strokes) {
        Instrument instrument;
        instrument.name = stroke;
        const int count = int(layers.size());
        // With more than 127 layers, some layer would get an empty velocity range.
        if (count > 127)
            throw ImportError("\"" + folder + "\": stroke \"" + stroke + "\" has " +
                              std::to_string(count) + " layers, more than there are velocities");
        int index = 0;
        for (const auto& [number, takes] : layers) {
            Layer layer;
            // Layer numbers only set the order, so gaps such as v1 and v5 do not matter. With
            // three layers, the ranges are 1-42, 43-84 and 85-127: contiguous, and together
            // covering 1 to 127.
            layer.lowVelocity = 1 + index * 127 / count;
            layer.highVelocity = (index + 1) * 127 / count;
            for (const auto& [takeNumber, file] : takes)
                layer.takes.push_back({file});
            instrument.layers.push_back(std::move(layer));
            ++index;
        }
        kit.instruments.push_back(std::move(instrument));
    }
    // The error is thrown here, after everything has been ignored, so a folder whose files all
    // fail the name or extension rules is rejected.
    if (kit.instruments.empty())
        throw ImportError("\"" + folder +
                          "\": no recording named <stroke>[_v<layer>][_<take>]"
                          ".wav/.flac/.ogg");
    return kit;
}

} // namespace zo::import
