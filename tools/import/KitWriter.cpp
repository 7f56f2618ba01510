/*
 * Turns a SourceKit into an installed kit under <data folder>/samples-db. writeKit checks the kit
 * and the name, then probes every recording. It writes a setup file, a kit map and one mono 24-bit
 * WAV per channel of each take into a staging folder, then loads the whole library with the
 * library's own parser. Only then does it rename the files into place, undoing the renames on
 * failure. Names derives every file and element name from the prefix given by libraryPrefix.
 * ScopedFolder removes the staging folder, and a library folder the import created, if anything
 * fails.
 */
#include "tools/import/KitWriter.h"

#include "tools/common/Xml.h"
#include "tools/import/AudioSource.h"

#include "library/DataLoad.h"
#include "library/Int24.h"
#include "library/KitData.h"
#include "library/LibraryFiles.h"
#include "library/SetupDataParseXml.h"
#include "library/WavWrite.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace zo::import {

namespace {

namespace fs = std::filesystem;

const std::string kSetupSuffix = "SetupData.xml";
const std::string kKitMapSuffix = "SetupDataKitMap.xml";

// The pans of a stereo source's left and right channel and of a mono one, as the setup file
// writes them (0 left, 0.5 centre, 1 right): the demo kit's close pair.
constexpr double kLeftPan = 0.3;
constexpr double kRightPan = 0.7;
constexpr double kCentrePan = 0.5;

// Clamps to the setup file's 0..1 range: a channel at 0.3 shifted by -0.5 prints as "0".
std::string panText(double pan) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", std::clamp(pan, 0.0, 1.0));
    return text;
}

// File and element names of one kit, all starting with the prefix so that they cannot meet
// another library's.
struct Names {
    std::string prefix;

    // Numbers instruments from 001. With prefix "Imp_Rock", instrument 0 is "Imp_Rock-i001",
    // sample(0, 1, 2) is "Imp_Rock-i001-v2-t3", and its stereo left file is
    // "Imp_Rock-i001-v2-t3-l.wav".
    std::string instrument(std::size_t i) const {
        char text[32];
        std::snprintf(text, sizeof text, "%03zu", i + 1);
        return prefix + "-i" + text;
    }
    std::string velocityGroup(std::size_t i) const { return instrument(i) + "-velocities"; }
    std::string layer(std::size_t i, std::size_t l) const {
        return instrument(i) + "-v" + std::to_string(l + 1);
    }
    std::string sample(std::size_t i, std::size_t l, std::size_t t) const {
        return layer(i, l) + "-t" + std::to_string(t + 1);
    }
    std::string file(std::size_t i, std::size_t l, std::size_t t, int channel,
                     int channelCount) const {
        const std::string side = channelCount == 1 ? "" : channel == 0 ? "-l" : "-r";
        return sample(i, l, t) + side + ".wav";
    }
};

// A key count that differs from the instrument count is thrown as std::logic_error rather than
// ImportError. Every other failed rule is an ImportError.
void checkKit(const SourceKit& kit, const std::vector<int32_t>& keys) {
    if (kit.instruments.empty()) throw ImportError("the source holds no instrument");
    if (keys.size() != kit.instruments.size())
        throw std::logic_error("writeKit: one key per instrument");
    std::set<int32_t> used;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& instrument = kit.instruments[i];
        if (keys[i] < 0 || keys[i] > 127)
            throw ImportError("instrument \"" + instrument.name + "\" has no key from 0 to 127");
        if (!used.insert(keys[i]).second)
            throw ImportError("key " + std::to_string(keys[i]) + " is used twice");
        if (instrument.layers.empty())
            throw ImportError("instrument \"" + instrument.name + "\" has no recording");
        for (const auto& layer : instrument.layers) {
            if (layer.takes.empty())
                throw ImportError("instrument \"" + instrument.name +
                                  "\" has a velocity layer without recordings");
            if (layer.lowVelocity < 1 || layer.highVelocity > 127 ||
                layer.lowVelocity > layer.highVelocity)
                throw ImportError("instrument \"" + instrument.name + "\": velocity range " +
                                  std::to_string(layer.lowVelocity) + "-" +
                                  std::to_string(layer.highVelocity) + " is not within 1..127");
        }
    }
}

// Every source file opened once; all failures are reported together, one line each.
std::map<std::string, SourceInfo> probeAll(const SourceKit& kit) {
    std::map<std::string, SourceInfo> infos;
    std::vector<std::string> failures;
    std::set<std::string> failed;
    for (const auto& instrument : kit.instruments)
        for (const auto& layer : instrument.layers)
            for (const auto& take : layer.takes) {
                // The key joins path, offset and end with newlines, so two ranges of one file are
                // probed separately and a repeated take is probed once.
                const std::string id = take.path + '\n' + std::to_string(take.offset) + '\n' +
                                       std::to_string(take.end);
                if (infos.count(id) || failed.count(id)) continue;
                try {
                    infos.emplace(id, probeSource(take));
                } catch (const ImportError& e) {
                    failed.insert(id);
                    failures.push_back(e.what());
                }
            }
    if (!failures.empty()) {
        std::string text = std::to_string(failures.size()) + " unreadable recording" +
                           (failures.size() == 1 ? "" : "s") + ":";
        for (const auto& failure : failures)
            text += "\n  " + failure;
        throw ImportError(text);
    }
    return infos;
}

int channelCountOf(const std::map<std::string, SourceInfo>& infos, const SampleRef& ref) {
    // at() finds every take, because probeAll either holds an entry for each take or has thrown.
    return infos.at(ref.path + '\n' + std::to_string(ref.offset) + '\n' + std::to_string(ref.end))
        .channelCount;
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closes before testing the stream, so a failed final flush is reported too.
    out.close();
    if (!out) throw std::runtime_error("cannot write \"" + path.string() + "\"");
}

std::string setupFile(const SourceKit& kit, const Names& names,
                      const std::map<std::string, SourceInfo>& infos) {
    XmlWriter xml;
    // Writes all velocity groups first. Then, for each instrument, it writes its samples, layers,
    // part and instrument in that order.
    xml.open("SetupData");
    for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
        xml.open("VelocityGroup");
        xml.leaf("Name", names.velocityGroup(i));
        for (const auto& layer : kit.instruments[i].layers) {
            xml.open("Velocity");
            xml.leaf("start", std::to_string(layer.lowVelocity));
            xml.leaf("end", std::to_string(layer.highVelocity));
            xml.close();
        }
        xml.close();
    }
    for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
        const auto& instrument = kit.instruments[i];
        // The instrument's pan of -1..1, halved, shifts every channel. Pan -1 moves the left
        // channel from 0.3 to 0 (clamped), the right from 0.7 to 0.2, and a mono channel from 0.5
        // to 0.
        const double shift = std::clamp(instrument.pan, -1.0, 1.0) / 2.0;
        for (std::size_t l = 0; l < instrument.layers.size(); ++l)
            for (std::size_t t = 0; t < instrument.layers[l].takes.size(); ++t) {
                // The count comes from the probe, while writeSamples names the files by the
                // decoded channel count; the two must agree for the file names here to match the
                // written files.
                const int count = channelCountOf(infos, instrument.layers[l].takes[t]);
                xml.open("Sample");
                xml.leaf("Name", names.sample(i, l, t));
                for (int c = 0; c < count; ++c) {
                    const double pan = count == 1 ? kCentrePan : c == 0 ? kLeftPan : kRightPan;
                    xml.open("Channel");
                    xml.leaf("Filename", names.file(i, l, t, c, count));
                    xml.leaf("Name", count == 1 ? "close" : c == 0 ? "close-left" : "close-right");
                    // Each channel is written as its own mono file, so its channel number is 0.
                    xml.leaf("ChannelNumber", "0");
                    xml.leaf("Pan", panText(pan + shift));
                    xml.close();
                }
                xml.close();
            }
        for (std::size_t l = 0; l < instrument.layers.size(); ++l) {
            xml.open("Layer");
            xml.leaf("Name", names.layer(i, l));
            for (std::size_t t = 0; t < instrument.layers[l].takes.size(); ++t)
                xml.leaf("Sample", names.sample(i, l, t));
            xml.close();
        }
        xml.open("Part");
        xml.leaf("VelocityGroup", names.velocityGroup(i));
        xml.leaf("Showname", instrument.name);
        xml.leaf("Name", names.instrument(i));
        for (std::size_t l = 0; l < instrument.layers.size(); ++l)
            xml.leaf("Layer", names.layer(i, l));
        xml.close();
        // Type 0 would silence the key.
        xml.open("Instrument");
        xml.leaf("Showname", instrument.name);
        xml.leaf("Name", names.instrument(i));
        xml.leaf("Type", "1");
        xml.leaf("Part", names.instrument(i));
        xml.close();
    }
    xml.close();
    return xml.text();
}

// Maps each key to its whole part over velocities 1 to 127; the split into velocity layers lives
// in the part's velocity group.
std::string kitMapFile(const SourceKit& kit, const std::vector<int32_t>& keys, const Names& names,
                       const std::string& kitName) {
    XmlWriter xml;
    xml.open("SetupDataKitMap");
    xml.open("Kit");
    xml.leaf("Showname", kitName);
    xml.leaf("Name", kitName);
    for (std::size_t i = 0; i < kit.instruments.size(); ++i)
        xml.leaf("Instrument", names.instrument(i));
    xml.close();
    xml.open("Map");
    xml.leaf("KitName", kitName);
    for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
        xml.open("Key");
        xml.leaf("Number", std::to_string(keys[i]));
        xml.open("Part");
        xml.leaf("VelEnd", "127");
        xml.leaf("VelStart", "1");
        xml.leaf("Name", names.instrument(i));
        xml.close();
        xml.close();
    }
    xml.close();
    xml.close();
    return xml.text();
}

void writeSamples(const SourceKit& kit, const Names& names, const fs::path& folder,
                  const std::function<void()>& beforeEach) {
    // One byte buffer is reused for every channel.
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
        const auto& instrument = kit.instruments[i];
        for (std::size_t l = 0; l < instrument.layers.size(); ++l)
            for (std::size_t t = 0; t < instrument.layers[l].takes.size(); ++t) {
                // Called once per take, before it is decoded.
                if (beforeEach) beforeEach();
                const SourceAudio audio = readSource(instrument.layers[l].takes[t]);
                const int count = int(audio.channels.size());
                for (int c = 0; c < count; ++c) {
                    const auto& samples = audio.channels[std::size_t(c)];
                    bytes.resize(samples.size() * kInt24Bytes);
                    for (std::size_t n = 0; n < samples.size(); ++n)
                        writeInt24(&bytes[n * kInt24Bytes], samples[n]);
                    writeWavInt24((folder / names.file(i, l, t, c, count)).string(), {bytes.data()},
                                  int64_t(samples.size()), audio.sampleRate, WavScramble::Yes);
                }
            }
    }
}

// The kits named by the kit-map files, but the one of `skip`.
void checkKitNameFree(const LibraryFiles& files, const std::string& kitName,
                      const std::string& skip) {
    namespace pt = boost::property_tree;
    // Skips the kit map of this prefix, since that kit is replaced.
    for (const auto& file : files.kitMapFiles) {
        if (fs::path(file).filename() == skip) continue;
        pt::ptree tree;
        try {
            pt::read_xml(file, tree);
        } catch (const pt::xml_parser_error&) {
            continue; // the library check below reports it
        }
        const auto root = tree.get_child_optional("SetupDataKitMap");
        if (!root) continue;
        for (const auto& [tag, element] : *root)
            if (tag == "Kit" && element.get<std::string>("Name", "") == kitName)
                throw ImportError("another library already has a kit named \"" + kitName + "\" (" +
                                  file + ")");
    }
}

// The whole library as it will be once the new files are in place, read by the library's own
// setup reader: a name clash or a file it cannot read fails here, before anything moves.
void checkLibraryReads(const LibraryFiles& existing, const std::string& prefix,
                       const fs::path& staging, const std::string& kitName) {
    // Leaves out the files of this prefix, since they will be replaced. Setup files and sample
    // folders are paired by index.
    std::vector<std::string> setupFiles, kitMapFiles, folders;
    for (std::size_t i = 0; i < existing.setupFiles.size(); ++i) {
        if (fs::path(existing.setupFiles[i]).filename() == prefix + kSetupSuffix) continue;
        setupFiles.push_back(existing.setupFiles[i]);
        folders.push_back(existing.sampleFolders[i]);
    }
    for (const auto& file : existing.kitMapFiles)
        if (fs::path(file).filename() != prefix + kKitMapSuffix) kitMapFiles.push_back(file);
    // A library whose lists do not pair (a setup file without its kit map) is not ours to judge.
    if (kitMapFiles.size() != setupFiles.size()) {
        setupFiles.clear();
        kitMapFiles.clear();
        folders.clear();
    }
    // The staged files go last, so folders.back() is the staging sample folder used below.
    setupFiles.push_back((staging / (prefix + kSetupSuffix)).string());
    kitMapFiles.push_back((staging / (prefix + kKitMapSuffix)).string());
    folders.push_back((staging / prefix).string());
    SetupData setup;
    try {
        SetupDataParseXml(setupFiles, kitMapFiles, folders, setup).parse();
    } catch (const std::exception& e) {
        throw ImportError(std::string("the library would not load with the new kit: ") + e.what());
    }
    // Parsing can succeed while still lacking the new kit or its map; both must be present.
    if (!setup.kitData->hasKit(kitName) || !setup.mapData->getMap(kitName))
        throw ImportError("the library would not load with the new kit");
    // Channels are shared by file name across the library: a name another library uses already
    // would play that library's file.
    for (const auto& [name, channel] : setup.kitData->channels)
        if (name.rfind(prefix + "-", 0) == 0 && channel->folder != folders.back())
            throw ImportError("the library already uses the sample file name \"" + name + "\" (" +
                              channel->folder + ")");
}

// A folder removed when it goes out of scope, unless released.
struct ScopedFolder {
    // An empty path means nothing to remove; clearing it keeps the folder.
    fs::path path;
    ~ScopedFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

struct Move {
    fs::path from, to;
};

// Renames in order; on a failure undoes the renames done so far and rethrows.
void moveAll(const std::vector<Move>& moves) {
    std::size_t done = 0;
    try {
        for (; done < moves.size(); ++done)
            fs::rename(moves[done].from, moves[done].to);
    } catch (...) {
        // Undoes the renames in reverse order, from done-1 down to 0; errors while undoing are
        // ignored so that the original error is the one rethrown.
        for (std::size_t i = done; i-- > 0;) {
            std::error_code ignored;
            fs::rename(moves[i].to, moves[i].from, ignored);
        }
        throw;
    }
}

} // namespace

// Keeps ASCII letters, digits, '-' and '_' and turns every other byte into '_', so "Rock Kit!"
// becomes "Imp_Rock_Kit_". Different names can share a prefix, as "Rock Kit" and "Rock_Kit" do.
std::string libraryPrefix(const std::string& kitName) {
    std::string sanitized;
    bool any = false;
    for (const char c : kitName) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        any = any || alnum;
        sanitized += alnum || c == '-' || c == '_' ? c : '_';
    }
    if (!any) throw ImportError("the kit name \"" + kitName + "\" holds no letter or digit");
    return "Imp_" + sanitized;
}

void writeKit(const SourceKit& kit, const std::vector<int32_t>& keys, const WriteOptions& options) {
    const std::string& kitName = options.kitName;
    if (kitName.empty()) throw ImportError("the kit name is empty");
    if (kitName == kActiveMapName)
        throw ImportError("\"" + kitName + "\" is reserved and cannot name a kit");
    const std::string prefix = libraryPrefix(kitName);
    checkKit(kit, keys);

    if (!fs::is_directory(options.dataFolder))
        throw ImportError("the data folder " + options.dataFolder + " does not exist");
    const fs::path library = fs::path(options.dataFolder) / "samples-db";
    const fs::path setup = library / (prefix + kSetupSuffix);
    const fs::path kitMap = library / (prefix + kKitMapSuffix);
    const fs::path samples = library / prefix;
    // symlink_status makes a dangling link count as existing.
    const bool exists = fs::exists(fs::symlink_status(setup)) ||
                        fs::exists(fs::symlink_status(kitMap)) ||
                        fs::exists(fs::symlink_status(samples));
    if (exists && !options.force)
        throw ImportError("the library already holds a kit stored as \"" + prefix +
                          "\" (use --force to replace it)");

    // The name check and the probes run before anything is created.
    const LibraryFiles existing = findLibraryFiles(options.dataFolder);
    checkKitNameFree(existing, kitName, prefix + kKitMapSuffix);
    const auto infos = probeAll(kit);

    const bool libraryExisted = fs::exists(library);
    ScopedFolder createdLibrary; // removed on failure when this import created it
    if (!libraryExisted) {
        fs::create_directories(library);
        createdLibrary.path = library;
    }
    std::random_device random;
    // The staging folder sits inside the library, so the final moves are renames within that
    // folder rather than copies.
    ScopedFolder staging{library / (".import-" + prefix + "-" + std::to_string(random()))};
    fs::create_directory(staging.path);
    fs::create_directory(staging.path / prefix);

    writeText(staging.path / (prefix + kSetupSuffix), setupFile(kit, Names{prefix}, infos));
    writeText(staging.path / (prefix + kKitMapSuffix),
              kitMapFile(kit, keys, Names{prefix}, kitName));
    writeSamples(kit, Names{prefix}, staging.path / prefix, options.beforeEachRecording);
    // Runs after writing, because the parser reads the staged files.
    checkLibraryReads(existing, prefix, staging.path, kitName);

    // The old files go into the staging folder (removed with it), the new ones into place: the
    // sample folder first and the setup file last, so that a setup file never names files that
    // are not there yet.
    std::vector<Move> moves;
    // Old files are moved into staging/replaced. A later failed move lets moveAll put them back,
    // and on success they vanish with the staging folder.
    if (exists) {
        fs::create_directory(staging.path / "replaced");
        for (const fs::path& old : {setup, kitMap, samples})
            if (fs::exists(fs::symlink_status(old)))
                moves.push_back({old, staging.path / "replaced" / old.filename()});
    }
    moves.push_back({staging.path / prefix, samples});
    moves.push_back({staging.path / (prefix + kKitMapSuffix), kitMap});
    moves.push_back({staging.path / (prefix + kSetupSuffix), setup});
    moveAll(moves);
    // On success the library folder is kept; the staging folder is still removed by its
    // destructor.
    createdLibrary.path.clear();
}

} // namespace zo::import
