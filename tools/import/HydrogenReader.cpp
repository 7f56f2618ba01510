/*
 * Reads a Hydrogen drumkit.xml into a SourceKit and unpacks .h2drumkit archives for it.
 * readHydrogenKit limits the file's size and nesting before Boost's property-tree parser reads it.
 * It then hands each <instrument> to readInstrument, which turns the id into a key and records
 * what the kit model cannot hold through noteIgnored. readInstrument collects recordings with
 * readLayers and merges them into velocity layers with groupLayers. ExtractedArchive lists the
 * archive twice with tar through run, refuses unsafe members, unpacks into a randomly named
 * temporary folder and finds the folder that holds drumkit.xml; its destructor removes that
 * folder.
 */
#include "tools/import/HydrogenReader.h"

#include "tools/import/ImportUtil.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, passed to posix_spawnp so that tar runs with the caller's environment.
extern char** environ;

namespace zo::import {

namespace {

namespace fs = std::filesystem;
using boost::property_tree::ptree;

constexpr int kFirstKey = 36; // Hydrogen's MIDI note of instrument 0
// drumkit.xml files are small; a bigger one is not a drumkit, and the XML reader recurses per
// nesting level, so its size is held down before it is read.
constexpr std::uintmax_t kMaxXmlBytes = 16 * 1024 * 1024;

std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The XML reader recurses once per nesting level: a drumkit file nests five levels deep, and one
// nesting beyond this is refused before the reader sees it. Comments, declarations and
// processing instructions count no level; a quoted '>' in an attribute may end a tag early,
// which only ever counts fewer levels than the reader will meet, so the bound is generous.
constexpr int kMaxElementDepth = 64;

// Scans each '<' in turn. A closing tag lowers the depth, but never below zero. A tag whose '>'
// follows a '/' closes itself and leaves the depth alone. Any other tag raises it. The scan stops
// at a '<' with no later '>'. For example, "<a><b/></a>" never goes deeper than 1.
bool nestsTooDeep(const std::string& text) {
    int depth = 0;
    for (std::size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i + 1)) {
        // A '<' at the very end gives '\0', which is treated as an opening tag; the search for '>'
        // then fails and ends the scan.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == '!' || next == '?') continue;
        if (next == '/') {
            depth = std::max(depth - 1, 0);
            continue;
        }
        const std::size_t end = text.find('>', i);
        if (end == std::string::npos) break;
        if (text[end - 1] != '/' && ++depth > kMaxElementDepth) return true;
    }
    return false;
}

// A velocity of Hydrogen's 0..1 scale (MIDI velocity / 127) as the highest MIDI velocity at or
// below it.
int32_t velocityAtOrBelow(double value) {
    return int32_t(std::clamp(std::floor(value * 127.0 + 1e-9), 0.0, 127.0));
}

// One <layer> as read, before layers with the same range are merged; low and high are inclusive
// MIDI velocities.
struct RawLayer {
    std::string file;
    int32_t low = 1;
    int32_t high = 127;
};

// Reads every <layer> child of parent, which is either the instrument or one of its components. A
// layer without a filename throws. Gain and pitch are only noted. A range that holds no MIDI
// velocity is noted and skipped. sourcePath throws for a file outside the folder unless
// allowOutside.
std::vector<RawLayer> readLayers(SourceKit& kit, const ptree& parent, const std::string& folder,
                                 const std::string& instrument, bool allowOutside,
                                 const std::string& xmlFile) {
    std::vector<RawLayer> layers;
    for (const auto& [tag, layer] : parent) {
        if (tag != "layer") continue;
        const auto file = layer.get<std::string>("filename", "");
        if (file.empty())
            throw ImportError(xmlFile + ": instrument \"" + instrument +
                              "\" has a layer without <filename>");
        const double min = layer.get<double>("min", 0.0);
        const double max = layer.get<double>("max", 1.0);
        const double gain = layer.get<double>("gain", 1.0);
        const double pitch = layer.get<double>("pitch", 0.0);
        if (gain != 1.0)
            noteIgnored(kit, "instrument \"" + instrument + "\": layer gain " + numberText(gain));
        if (pitch != 0.0)
            noteIgnored(kit, "instrument \"" + instrument + "\": layer pitch " + numberText(pitch));
        RawLayer raw;
        raw.file = sourcePath(folder, file, allowOutside, xmlFile);
        // min takes the first velocity above it, so neighbouring layers do not share a velocity.
        // Example: one layer with max 0.5 gets high 63, and the next layer with min 0.5 gets low
        // 64.
        raw.low = min <= 0.0 ? 1 : velocityAtOrBelow(min) + 1;
        raw.high = max >= 1.0 ? 127 : velocityAtOrBelow(max);
        // For example, min 0.5 and max 0.5 give low 64 and high 63, a range that holds no
        // velocity.
        if (raw.low > raw.high) {
            noteIgnored(kit, "instrument \"" + instrument + "\": layer \"" + file +
                                 "\" (its velocity range " + numberText(min) + "-" +
                                 numberText(max) + " holds no MIDI velocity)");
            continue;
        }
        layers.push_back(raw);
    }
    return layers;
}

// Layers of the same range become takes of one layer; overlaps are cut so that each velocity
// belongs to one layer (the softer one keeps it).
std::vector<Layer> groupLayers(SourceKit& kit, std::vector<RawLayer> raw,
                               const std::string& instrument) {
    // Sorts by low velocity, then by high. A stable sort keeps the file order among layers of
    // equal range, so their takes stay in document order.
    std::stable_sort(raw.begin(), raw.end(), [](const RawLayer& a, const RawLayer& b) {
        return a.low != b.low ? a.low < b.low : a.high < b.high;
    });
    std::vector<Layer> layers;
    for (const auto& layer : raw) {
        // A raw layer whose range equals the last group's stored range joins that group as another
        // take.
        if (!layers.empty() && layers.back().lowVelocity == layer.low &&
            layers.back().highVelocity == layer.high) {
            layers.back().takes.push_back({layer.file});
            continue;
        }
        Layer next;
        // Cuts an overlap in favour of the softer layer. Example: layers 1-80 and 60-127 become
        // 1-80 and 81-127.
        next.lowVelocity =
            layers.empty() ? layer.low : std::max(layer.low, layers.back().highVelocity + 1);
        next.highVelocity = layer.high;
        // A layer that lies inside the previous one comes out empty after the cut and is dropped.
        // Example: 20-90 after 1-100 becomes 101-90.
        if (next.lowVelocity > next.highVelocity) {
            noteIgnored(kit, "instrument \"" + instrument + "\": layer \"" +
                                 fs::path(layer.file).filename().string() +
                                 "\" (its velocities are covered by another layer)");
            continue;
        }
        next.takes.push_back({layer.file});
        layers.push_back(std::move(next));
    }
    return layers;
}

// Builds one Instrument from an <instrument> node and appends it to kit.instruments only when at
// least one layer survives grouping.
void readInstrument(SourceKit& kit, const ptree& node, const std::string& folder, bool allowOutside,
                    const std::string& xmlFile) {
    const auto name = node.get<std::string>("name", "");
    const auto idText = node.get<std::string>("id", "");
    Instrument instrument;
    // An instrument with no name is labelled "instrument " plus its id text, and that label is
    // used in every later message.
    instrument.name = name.empty() ? "instrument " + idText : name;
    try {
        // std::stoi throws for an empty or non-numeric id, or one out of int range; any of these
        // becomes an ImportError.
        const int id = std::stoi(idText);
        // Ids 0 to 91 map to keys 36 to 127; for example, id 2 gives key 38. Any other id leaves
        // key -1, for chooseKeys to fill.
        instrument.key = id >= 0 && id <= 127 - kFirstKey ? kFirstKey + id : -1;
    } catch (const std::exception&) {
        throw ImportError(xmlFile + ": instrument \"" + instrument.name + "\" has no valid <id>");
    }
    const auto& label = instrument.name;
    const double volume = node.get<double>("volume", 1.0);
    if (volume != 1.0) {
        // The volume is converted to decibels: 0.5 gives about -6.02 dB. A volume of zero or below
        // gives -144 dB.
        instrument.volumeDb = volume > 0.0 ? 20.0 * std::log10(volume) : -144.0;
        noteIgnored(kit, "instrument \"" + label + "\": volume " + numberText(volume));
    }
    // <pan> is used when present. Otherwise the older pair is used, each value defaulting to 1:
    // pan_L 1 and pan_R 0.5 give -0.5, toward the left.
    if (const auto pan = node.get_optional<double>("pan"))
        instrument.pan = std::clamp(*pan, -1.0, 1.0);
    else if (node.get_optional<double>("pan_L") || node.get_optional<double>("pan_R"))
        instrument.pan =
            std::clamp(node.get<double>("pan_R", 1.0) - node.get<double>("pan_L", 1.0), -1.0, 1.0);
    // Hydrogen's mute group counts from 0 and -1 means none; the choke group is one higher, so
    // mute group 0 becomes choke group 1.
    const int muteGroup = node.get<int>("muteGroup", -1);
    if (muteGroup >= 0) {
        instrument.chokeGroup = muteGroup + 1;
        noteIgnored(kit, "instrument \"" + label + "\": mute group " + std::to_string(muteGroup));
    }
    if (node.get<std::string>("isMuted", "false") == "true")
        noteIgnored(kit, "instrument \"" + label + "\": muted (imported playing)");
    if (node.get<double>("randomPitchFactor", 0.0) != 0.0)
        noteIgnored(kit, "instrument \"" + label + "\": random pitch");
    if (node.get<double>("pitchOffset", 0.0) != 0.0)
        noteIgnored(kit, "instrument \"" + label + "\": pitch offset");
    if (node.get<std::string>("filterActive", "false") == "true")
        noteIgnored(kit, "instrument \"" + label + "\": filter");
    if (node.get<double>("gain", 1.0) != 1.0)
        noteIgnored(kit, "instrument \"" + label + "\": gain " +
                             numberText(node.get<double>("gain", 1.0)));

    // Layers placed directly in the instrument win. Failing those, the first <instrumentComponent>
    // that yields a usable layer is taken. A component whose layers were all skipped lets the next
    // component be tried.
    std::vector<RawLayer> raw = readLayers(kit, node, folder, label, allowOutside, xmlFile);
    bool componentUsed = !raw.empty();
    for (const auto& [tag, component] : node) {
        if (tag != "instrumentComponent") continue;
        if (componentUsed) {
            if (component.count("layer") > 0)
                noteIgnored(kit, "instrument \"" + label + "\": further components");
            continue;
        }
        if (component.get<double>("gain", 1.0) != 1.0)
            noteIgnored(kit, "instrument \"" + label + "\": component gain");
        raw = readLayers(kit, component, folder, label, allowOutside, xmlFile);
        componentUsed = !raw.empty();
    }
    instrument.layers = groupLayers(kit, std::move(raw), label);
    // An instrument with no recording is noted and dropped instead of failing. The kit fails only
    // when every instrument is dropped.
    if (instrument.layers.empty()) {
        noteIgnored(kit, "instrument \"" + label + "\": no recording");
        return;
    }
    kit.instruments.push_back(std::move(instrument));
}

} // namespace

SourceKit readHydrogenKit(const std::string& folder, bool allowOutside) {
    namespace xml = boost::property_tree::xml_parser;
    const std::string xmlFile = (fs::path(folder) / "drumkit.xml").string();
    // The error_code overloads report failure as false instead of throwing, so the checks below
    // produce the ImportError messages.
    std::error_code error;
    if (!fs::is_regular_file(xmlFile, error)) throw ImportError(xmlFile + ": no such file");
    // On failure, file_size with an error_code returns the largest uintmax_t, which exceeds the
    // bound.
    if (fs::file_size(xmlFile, error) > kMaxXmlBytes)
        throw ImportError(xmlFile + ": too large for a drumkit file");
    std::ifstream in(xmlFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Checks the input stream after the whole file was copied, so a read failure part-way through
    // is caught.
    if (!in) throw ImportError(xmlFile + ": cannot read the file");
    // Runs before read_xml so that the recursive parser never receives deeply nested input.
    if (nestsTooDeep(text.str()))
        throw ImportError(xmlFile + ": elements nested more than " +
                          std::to_string(kMaxElementDepth) + " levels deep");
    ptree tree;
    try {
        xml::read_xml(text, tree);
    } catch (const xml::xml_parser_error& e) {
        // Boost's parser errors carry a line number, which is put after the file name.
        throw ImportError(xmlFile + ":" + std::to_string(e.line()) + ": " + e.message());
    }
    const auto info = tree.get_child_optional("drumkit_info");
    if (!info) throw ImportError(xmlFile + ": no <drumkit_info> element");
    SourceKit kit;
    // The kit takes the folder's last component as its name when <name> is missing.
    kit.name = info->get<std::string>("name", fs::path(folder).filename().string());
    const auto list = info->get_child_optional("instrumentList");
    if (!list) throw ImportError(xmlFile + ": no <instrumentList> element");
    // Only "instrument" children are read; any other child of <instrumentList> is passed over
    // without a note.
    for (const auto& [tag, node] : *list)
        if (tag == "instrument") readInstrument(kit, node, folder, allowOutside, xmlFile);
    if (kit.instruments.empty()) throw ImportError(xmlFile + ": no instrument with a recording");
    return kit;
}

namespace {

// Runs the program with the arguments, without a shell; its standard output is returned, its
// standard error discarded. Throws ImportError when it cannot run or exits with a failure.
std::string run(const std::vector<std::string>& args, const std::string& what) {
    // Only the write end of the pipe reaches the child, as its standard output.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw ImportError(what + ": cannot start tar");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // The child closes its copy of the read end.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading, so read sees end of file once the child
    // exits; otherwise the loop below would never end.
    close(pipeEnds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        // All output is read before waitpid, so a child that fills the pipe is never left blocked
        // while the parent waits.
        while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, std::size_t(n));
    }
    close(pipeEnds[0]);
    if (spawned != 0) throw ImportError(what + ": cannot run tar");
    int status = 0;
    // Retries waitpid when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ImportError(what + ": not a readable gzip-compressed tar archive");
    return out;
}

// Refuses empty names, absolute names, any ".." component and any backslash. "kit/../x" fails,
// while "kit/./a.wav" passes.
bool safeMemberName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    for (const auto& part : fs::path(name))
        if (part == "..") return false;
    return name.find('\\') == std::string::npos;
}

} // namespace

// Checks every member before anything is unpacked, then extracts, then looks for drumkit.xml.
ExtractedArchive::ExtractedArchive(const std::string& archive) {
    const std::string what = "\"" + archive + "\"";
    std::error_code error;
    if (!fs::is_regular_file(archive, error)) throw ImportError(what + ": no such file");
    // Names one per line, then the verbose listing whose first character is the member's type.
    std::istringstream names(run({"tar", "-tzf", archive}, what));
    std::istringstream types(run({"tar", "-tvzf", archive}, what));
    std::string name, line;
    // Pairs each name with the verbose line at the same position. In tar's listing, '-' marks a
    // regular file and 'd' a folder.
    while (std::getline(names, name)) {
        if (!std::getline(types, line) || line.empty())
            throw ImportError(what + ": cannot list the archive");
        if (!safeMemberName(name))
            throw ImportError(what + ": member \"" + name + "\" would unpack outside its folder");
        if (line[0] != '-' && line[0] != 'd')
            throw ImportError(what + ": member \"" + name + "\" is neither a file nor a folder");
    }
    std::random_device random;
    // The folder name is built from two random_device draws, so parallel imports get different
    // folders.
    root = (fs::temp_directory_path() /
            ("tombelo-import-" + std::to_string(random()) + "-" + std::to_string(random())))
               .string();
    // Without an error_code, create_directory throws if the folder cannot be made.
    fs::create_directory(root);
    try {
        run({"tar", "-xzf", archive, "-C", root, "--no-same-owner", "--no-same-permissions"}, what);
    } catch (...) {
        fs::remove_all(root, error);
        throw;
    }
    // drumkit.xml may sit at the top of the archive, or else in one of its top-level folders; the
    // first such folder found by the directory iteration is used.
    if (fs::is_regular_file(fs::path(root) / "drumkit.xml", error)) {
        folder = root;
        return;
    }
    for (const auto& entry : fs::directory_iterator(root, error))
        if (entry.is_directory(error) && fs::is_regular_file(entry.path() / "drumkit.xml", error)) {
            folder = entry.path().string();
            return;
        }
    // Cleans up here for the same reason as above, since the object never finishes construction.
    fs::remove_all(root, error);
    throw ImportError(what + ": holds no drumkit.xml");
}

// The error_code overload keeps the destructor from throwing.
ExtractedArchive::~ExtractedArchive() {
    std::error_code error;
    fs::remove_all(root, error);
}

} // namespace zo::import
