/*
 * Reads an SFZ file, with its #include and #define directives, into a SourceKit of one instrument
 * per key. Parser reads each file a line at a time after blanking its comments and substituting
 * defined names, and tracks which header level (control, global, master, group, region) the
 * opcodes belong to. A region is resolved only when the next header or the end of input closes it:
 * its own opcodes are merged over those of the enclosing levels, then checked and turned into a
 * Region. build then groups the regions by key, velocity range and take order, and returns with
 * the kit every opcode, header or feature it could not express, each listed once in first-seen
 * order.
 */
#include "tools/import/SfzReader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace zo::import {

namespace {

namespace fs = std::filesystem;

// Includes nest at most this deep; a deeper chain is almost surely a cycle through differently
// spelled paths.
constexpr int kMaxIncludeDepth = 16;
// A region covering several keys becomes one instrument per key only up to this many keys; a
// wider region is a melodic instrument, not a drum.
constexpr int kMaxKeysPerRegion = 8;

// Every parse error goes through here, so each message starts with the "file:line" (or file) it
// concerns.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ImportError(where + ": " + what);
}

// The newline is left out because text reaches these helpers already split into lines.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
// The characters of header names, opcode names and $NAMEs.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A string of nothing but spaces becomes empty.
std::string trim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && isSpace(s[begin]))
        ++begin;
    while (end > begin && isSpace(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127; header and opcode
// names are matched in lower case, so "<Region>" and "Sample=" work.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lets backslash-separated paths written in a kit resolve with '/' on every platform.
std::string forwardSlashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// A string shorter than the prefix compares unequal and returns false.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A path the way the user wrote it is absolute when it starts at a root or a drive letter.
bool isAbsolutePath(const std::string& p) {
    // The extra checks make the answer independent of the host: "/x" or "C:/x" count as absolute
    // on Windows and POSIX alike.
    return fs::path(p).is_absolute() || startsWith(p, "/") ||
           (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':');
}

// Both paths canonical (symbolic links resolved): `file` is `folder` or lies below it.
bool isWithin(const fs::path& file, const fs::path& folder) {
    // Walks the folder's components alongside the file's, each of which must match: folder /kit
    // holds /kit/a/b.wav, but not /kits/x.wav, because "kits" differs from "kit".
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty() && std::next(d) == folder.end()) break; // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return true;
}

// Symbolic links in the existing part of the path are resolved; if that fails, the purely lexical
// form is returned instead, so this never throws.
fs::path canonicalOf(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// Replaces the comments by spaces, keeping the line breaks so that line numbers stay right.
std::string stripComments(std::string text, const std::string& file) {
    int line = 1;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            ++line;
            ++i;
        } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                text[i++] = ' ';
        } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            if (close == std::string::npos)
                fail(file + ":" + std::to_string(line), "comment '/*' is never closed by '*/'");
            for (; i < close + 2; ++i) {
                if (text[i] == '\n')
                    ++line;
                else
                    text[i] = ' ';
            }
        } else {
            ++i;
        }
    }
    return text;
}

// A leading '+', which std::from_chars rejects, is skipped. The whole string must be consumed, ""
// or "+" alone is rejected, and a value out of T's range fails with result_out_of_range and gives
// nullopt.
template <typename T>
std::optional<T> parseInteger(const std::string& s) {
    T value{};
    const char* first = s.data();
    if (!s.empty() && s[0] == '+') ++first;
    const char* last = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
    return value;
}

// Same rules as parseInteger; in addition, the "inf" and "nan" that from_chars accepts are refused
// by the isfinite test.
std::optional<double> parseNumber(const std::string& s) {
    double value = 0.0;
    const char* first = s.data();
    if (!s.empty() && s[0] == '+') ++first;
    const char* last = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || first == last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// An opcode's value and where it was written ("file:line").
struct Opcode {
    std::string value;
    std::string where;
};
using Opcodes = std::map<std::string, Opcode>;

// The opcodes the reader turns into the kit model; every other one goes to the ignored list.
const std::set<std::string>& knownOpcodes() {
    // Built once, on the first call.
    static const std::set<std::string> known = {
        "sample",       "lokey",  "hikey",      "pitch_keycenter", "pitch_keytrack",
        "lovel",        "hivel",  "seq_length", "seq_position",    "lorand",
        "hirand",       "volume", "pan",        "offset",          "end",
        "trigger",      "group",  "off_by",     "region_label",    "group_label",
        "global_label",
    };
    return known;
}

// One region as played: its opcodes resolved and checked.
struct Region {
    std::string where; // of its <region> header
    std::string name;
    // These are the same defaults resolve falls back to when an opcode is absent.
    int loKey = 0;
    int hiKey = 127;
    int keyCenter = 60;
    double keyTrack = 100.0;
    int loVel = 1;
    int hiVel = 127;
    int seqPosition = 1;
    double loRand = 0.0;
    double volumeDb = 0.0;
    // Stored as -1..1: the SFZ pan of -100..100 divided by 100.
    double pan = 0.0;
    int group = 0;
    // Empty when off_by= is absent, so that off_by=0 can be told from no off_by at all.
    std::optional<int> offBy;
    SampleRef sample;
};

// Holds all the state of one import; read is meant to be called once per Parser.
class Parser {
public:
    // root_, the canonical folder of the top-level file, is the folder includes and samples must
    // stay in unless allowOutside is set.
    Parser(const fs::path& file, bool allowOutside)
        : root_(canonicalOf(fs::absolute(file).parent_path())), allowOutside_(allowOutside) {}

    // The last region has no header after it to close it, so it is closed here before the kit is
    // built.
    SourceKit read(const fs::path& file) {
        parseFile(file, file.string());
        closeRegion();
        return build(file);
    }

private:
    // The set drops duplicates while the vector keeps the order in which entries were first met.
    void ignore(const std::string& entry) {
        if (ignoredSet_.insert(entry).second) ignored_.push_back(entry);
    }

    // `where` is the location of the #include that led here (or the path itself for the top file)
    // and is used for errors about opening this file.
    void parseFile(const fs::path& file, const std::string& where) {
        const fs::path canonical = canonicalOf(fs::absolute(file));
        // includeStack_ holds the canonical paths of the files being read right now, so any file
        // reappearing in the chain is a cycle.
        if (std::find(includeStack_.begin(), includeStack_.end(), canonical) != includeStack_.end())
            fail(where, "#include cycle: '" + file.string() + "' includes itself");
        // The stack holds the files already open, so at most 17 files (the top one and 16 nested
        // includes) are read at once.
        if (static_cast<int>(includeStack_.size()) > kMaxIncludeDepth)
            fail(where,
                 "#include nests deeper than " + std::to_string(kMaxIncludeDepth) + " files");
        std::ifstream in(file, std::ios::binary);
        // Opening a directory may succeed on some systems, hence the separate test.
        if (!in || fs::is_directory(file)) fail(where, "cannot read '" + file.string() + "'");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (startsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
        const std::string name = file.string();
        // Comments are blanked over the whole text before it is split, so that block comments
        // spanning lines disappear while line numbers still match.
        text = stripComments(std::move(text), name);

        // Pushed only after reading succeeded and popped after the last line, so nested includes
        // see this file in the cycle check.
        includeStack_.push_back(canonical);
        std::istringstream lines(text);
        std::string line;
        // A '\r' left by CRLF line ends is removed by trim, since isSpace counts it.
        for (int number = 1; std::getline(lines, line); ++number)
            parseLine(line, name + ":" + std::to_string(number), file);
        includeStack_.pop_back();
    }

    // A line may hold several headers and opcodes, as in "<region> sample=kick 1.wav key=36". A
    // line starting with '#' is a directive as a whole; any other line is substituted before it is
    // split, so a define may expand to headers or opcodes.
    void parseLine(const std::string& raw, const std::string& where, const fs::path& file) {
        const std::string text = trim(raw);
        if (text.empty()) return;
        if (text[0] == '#') {
            directive(text, where, file);
            return;
        }
        const std::string line = substitute(text, where);
        const size_t n = line.size();
        for (size_t i = 0; i < n;) {
            if (isSpace(line[i])) {
                ++i;
                continue;
            }
            if (line[i] == '<') {
                const size_t close = line.find('>', i);
                if (close == std::string::npos)
                    fail(where, "header '" + line.substr(i) + "' is not closed by '>'");
                const std::string name = line.substr(i + 1, close - i - 1);
                // "<>" and "<a b>" fail: a header name must consist of name characters only.
                if (name.empty() || !std::all_of(name.begin(), name.end(), isNameChar))
                    fail(where, "'<" + name + ">' is not a header");
                header(lower(name), where);
                i = close + 1;
                continue;
            }
            const size_t start = i;
            while (i < n && isNameChar(line[i]))
                ++i;
            // A character that is neither a space, '<' nor a name character cannot start an
            // opcode.
            if (i == start) fail(where, "unexpected '" + line.substr(start) + "'");
            const std::string name = line.substr(start, i - start);
            if (i >= n || line[i] != '=')
                fail(where,
                     "'" + name + "' is not followed by '=' (opcodes are written name=value)");
            ++i;
            // The value runs to the next header or the next opcode (a name directly followed by
            // '=' after a space), so that it may hold spaces (file names, labels).
            size_t end = n;
            // For "sample=kick 1.wav key=36", the space before "kick"'s "1" is followed by "1.",
            // not a name and '=', so the scan continues; the space before "key=" ends the value at
            // "kick 1.wav".
            for (size_t j = i; j < n; ++j) {
                if (line[j] == '<') {
                    end = j;
                    break;
                }
                if (isSpace(line[j])) {
                    size_t k = j;
                    while (k < n && isSpace(line[k]))
                        ++k;
                    size_t m = k;
                    while (m < n && isNameChar(line[m]))
                        ++m;
                    if (m > k && m < n && line[m] == '=') {
                        end = j;
                        break;
                    }
                    // j jumps to the last character examined (k - 1 when no name follows the
                    // spaces) and the loop's ++j moves past it; k is always beyond j, so the scan
                    // never goes back.
                    j = std::max(k, m) - 1; // each character is looked at once
                }
            }
            // Names are lowered and values trimmed, but values keep their case; an empty value
            // passes here and is judged by whoever uses it.
            opcode(lower(name), trim(line.substr(i, end - i)), where);
            i = end;
        }
    }

    // "# define" with a space gives an empty word and fails as an unknown directive.
    void directive(const std::string& text, const std::string& where, const fs::path& file) {
        size_t i = 1;
        while (i < text.size() && isNameChar(text[i]))
            ++i;
        const std::string word = text.substr(1, i - 1);
        const std::string rest = trim(text.substr(i));
        if (word == "define") {
            size_t j = 0;
            if (rest.empty() || rest[0] != '$') fail(where, "#define needs a $NAME and a value");
            j = 1;
            while (j < rest.size() && isNameChar(rest[j]))
                ++j;
            if (j == 1) fail(where, "#define needs a $NAME and a value");
            // The value is substituted when it is defined, so it holds the meanings of earlier
            // defines; a later #define of one of them does not change it. The stored name includes
            // its '$'.
            defines_[rest.substr(0, j)] = substitute(trim(rest.substr(j)), where);
            // j is the length of the name with its '$', the longest string substitute needs to
            // try.
            longestDefine_ = std::max(longestDefine_, j);
        } else if (word == "include") {
            // The include name may itself use defined names; only then must it be quoted.
            const std::string quoted = substitute(rest, where);
            if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
                fail(where, "#include needs a file name in quotes");
            include(forwardSlashes(quoted.substr(1, quoted.size() - 2)), where, file);
        } else {
            fail(where, "unknown directive '#" + word + "'");
        }
    }

    // Relative names resolve against the folder of the including file, not against root_.
    void include(const std::string& name, const std::string& where, const fs::path& from) {
        if (name.empty()) fail(where, "#include names no file");
        const bool absolute = isAbsolutePath(name);
        if (absolute && !allowOutside_)
            fail(where, "#include \"" + name +
                            "\" is an absolute path; only files within the kit's folder are read");
        const fs::path target = absolute
                                    ? fs::path(name)
                                    : (fs::absolute(from).parent_path() / name).lexically_normal();
        // Containment is checked on the canonical target, so ".." or symbolic links leading out of
        // the kit's folder are refused as well.
        if (!allowOutside_ && !isWithin(canonicalOf(target), root_))
            fail(where, "#include \"" + name + "\" lies outside the kit's folder");
        // A missing file gets this message rather than parseFile's more general "cannot read".
        if (!fs::exists(target)) fail(where, "#include \"" + name + "\": no such file");
        parseFile(target, where);
    }

    // Replaces each $NAME by the value a #define gave it (the longest defined name wins).
    std::string substitute(const std::string& text, const std::string& where) const {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            if (text[i] != '$') {
                out += text[i++];
                continue;
            }
            size_t j = i + 1;
            while (j < text.size() && isNameChar(text[j]))
                ++j;
            if (j == i + 1) {
                out += text[i++];
                continue;
            }
            bool found = false;
            // Tries the run's prefixes from the longest defined length down to "$" plus one
            // character. With $A and $AB defined (longestDefine_ 3), "$ABC" matches "$AB" and the
            // "C" is copied as it is.
            for (size_t k = std::min(j, i + longestDefine_); k > i + 1; --k) {
                const auto it = defines_.find(text.substr(i, k - i));
                if (it != defines_.end()) {
                    out += it->second;
                    i = k;
                    found = true;
                    break;
                }
            }
            // A run no define matches by any prefix is an error rather than left in the text.
            if (!found)
                fail(where,
                     "'" + text.substr(i, j - i) + "' is not defined by a #define before it");
        }
        return out;
    }

    // Every header ends the open region first. Each level clears itself and the levels inside it,
    // so opcodes of an earlier <group> never reach the regions of the next one; <control> also
    // resets default_path.
    void header(const std::string& name, const std::string& where) {
        closeRegion();
        if (name == "control") {
            global_.clear();
            master_.clear();
            group_.clear();
            defaultPath_.clear();
            level_ = Level::Control;
        } else if (name == "global") {
            global_.clear();
            master_.clear();
            group_.clear();
            level_ = Level::Global;
        } else if (name == "master") {
            master_.clear();
            group_.clear();
            level_ = Level::Master;
        } else if (name == "group") {
            group_.clear();
            level_ = Level::Group;
        } else if (name == "region") {
            region_.clear();
            regionWhere_ = where;
            level_ = Level::Region;
        } else {
            // <curve>, <effect>, <midi>, <sample> and headers of other players: nothing of
            // them reaches the kit.
            ignore("<" + name + ">");
            // Opcodes after such a header are dropped without listing until the next known header.
            level_ = Level::Skipped;
        }
    }

    void opcode(const std::string& name, const std::string& value, const std::string& where) {
        Opcodes* target = nullptr;
        switch (level_) {
        case Level::None:
            // fail never returns, so this case cannot fall through. closeRegion sets None too, but
            // header replaces it at once, so opcodes meet None only before the first header.
            fail(where, "opcode '" + name + "' comes before any header");
        case Level::Skipped:
            return;
        case Level::Control:
            // default_path is the only opcode <control> contributes; the others are listed as
            // ignored.
            if (name == "default_path")
                defaultPath_ = forwardSlashes(value);
            else
                ignore(name);
            return;
        case Level::Global:
            target = &global_;
            break;
        case Level::Master:
            target = &master_;
            break;
        case Level::Group:
            target = &group_;
            break;
        case Level::Region:
            target = &region_;
            break;
        }
        // key= becomes three entries at the same level, so a later lokey= there overrides only the
        // low end.
        if (name == "key") {
            // key= sets the range and the pitch centre at once.
            for (const char* set : {"lokey", "hikey", "pitch_keycenter"})
                (*target)[set] = {value, where};
            return;
        }
        // Unknown opcodes are listed by name only, so each name appears once whatever its values.
        if (knownOpcodes().count(name) == 0) {
            ignore(name);
            return;
        }
        // Only a global_label given in <global> names the kit; the last such line wins.
        if (name == "global_label" && level_ == Level::Global) kitLabel_ = value;
        (*target)[name] = {value, where};
    }

    // Merge order is global, master, group, region, inner levels overriding outer ones. Each entry
    // keeps its own location, and a region resolve declines is dropped.
    void closeRegion() {
        if (level_ != Level::Region) return;
        level_ = Level::None;
        Opcodes merged = global_;
        for (const Opcodes* level : {&master_, &group_, &region_})
            for (const auto& [name, op] : *level)
                merged[name] = op;
        if (auto region = resolve(merged)) regions_.push_back(std::move(*region));
    }

    // parseSfzKey returns -1 for anything it cannot read, which is reported here with the opcode's
    // location.
    int keyOf(const Opcodes& ops, const char* name, int fallback) const {
        const auto it = ops.find(name);
        if (it == ops.end()) return fallback;
        const int key = parseSfzKey(it->second.value);
        if (key < 0)
            fail(it->second.where, std::string(name) + "=" + it->second.value +
                                       " is not a key (0..127 or a note name such as c4)");
        return key;
    }

    // An absent opcode gives the fallback without a range check; a present one must parse
    // completely and lie within min..max.
    template <typename T>
    T integerOf(const Opcodes& ops, const char* name, T fallback, T min, T max) const {
        const auto it = ops.find(name);
        if (it == ops.end()) return fallback;
        const auto value = parseInteger<T>(it->second.value);
        if (!value || *value < min || *value > max)
            fail(it->second.where, std::string(name) + "=" + it->second.value +
                                       " is not a whole number from " + std::to_string(min) +
                                       " to " + std::to_string(max));
        return *value;
    }

    double numberOf(const Opcodes& ops, const char* name, double fallback, double min,
                    double max) const {
        const auto it = ops.find(name);
        if (it == ops.end()) return fallback;
        const auto value = parseNumber(it->second.value);
        if (!value || *value < min || *value > max) {
            // The stream prints doubles compactly ("-144 to 48"), where std::to_string would give
            // six decimals.
            std::ostringstream range;
            range << min << " to " << max;
            fail(it->second.where, std::string(name) + "=" + it->second.value +
                                       " is not a number from " + range.str());
        }
        return *value;
    }

    // The region as the kit plays it, or nothing when it never plays as a stroke.
    std::optional<Region> resolve(const Opcodes& ops) {
        Region r;
        r.where = regionWhere_;

        const auto trigger = ops.find("trigger");
        // No trigger= or "attack" (in any case) plays; any other value drops the region.
        if (trigger != ops.end() && lower(trigger->second.value) != "attack") {
            ignore("trigger=" + lower(trigger->second.value) +
                   " (only regions played on the stroke itself are imported)");
            return std::nullopt;
        }

        const auto sample = ops.find("sample");
        if (sample == ops.end() || sample->second.value.empty())
            fail(r.where, "region has no sample=");
        const std::string& sampleWhere = sample->second.where;
        // A sample name starting with '*' is dropped.
        if (sample->second.value[0] == '*') {
            ignore("sample=" + sample->second.value + " (a generated sound, not a recording)");
            return std::nullopt;
        }
        // default_path is joined by plain concatenation: "samples/" and "kick.wav" give
        // "samples/kick.wav".
        const std::string relative = forwardSlashes(defaultPath_ + sample->second.value);
        const bool absolute = isAbsolutePath(relative);
        if (absolute && !allowOutside_)
            fail(sampleWhere, "sample '" + relative +
                                  "' is an absolute path; only files within the kit's folder "
                                  "are imported unless files outside it are allowed");
        // Relative sample paths resolve against root_, the top-level file's folder, even when the
        // region comes from an included file.
        const fs::path file = canonicalOf(absolute ? fs::path(relative) : root_ / relative);
        if (!allowOutside_ && !isWithin(file, root_))
            fail(sampleWhere, "sample '" + relative +
                                  "' lies outside the kit's folder; it is imported only when "
                                  "files outside it are allowed");
        // False both for missing paths and for folders.
        if (!fs::is_regular_file(file))
            fail(sampleWhere, "sample '" + relative + "' does not exist (" + file.string() + ")");
        r.sample.path = file.string();
        r.sample.offset = integerOf<int64_t>(ops, "offset", 0, 0, INT64_MAX);
        // -1 marks an unset end; a written end must be 0 or more. end equal to offset passes the
        // check below.
        r.sample.end = integerOf<int64_t>(ops, "end", -1, 0, INT64_MAX);
        if (r.sample.end >= 0 && r.sample.end < r.sample.offset)
            fail(ops.at("end").where,
                 "end=" + std::to_string(r.sample.end) +
                     " comes before offset=" + std::to_string(r.sample.offset));

        // A key of -1 keeps the region off the keyboard (other controls trigger it).
        for (const char* name : {"lokey", "hikey"}) {
            const auto it = ops.find(name);
            if (it != ops.end() && trim(it->second.value) == "-1") {
                ignore(std::string(name) + "=-1 (a region no key plays)");
                return std::nullopt;
            }
        }
        // A region with only hikey=5 gets loKey 0 and covers keys 0..5.
        if (ops.count("lokey") == 0 && ops.count("hikey") == 0)
            fail(r.where, "region sets no key (key=, lokey=, hikey=)");
        r.loKey = keyOf(ops, "lokey", 0);
        r.hiKey = keyOf(ops, "hikey", 127);
        if (r.hiKey < r.loKey)
            fail(r.where, "region's hikey (" + std::to_string(r.hiKey) + ") is below its lokey (" +
                              std::to_string(r.loKey) + ")");
        // lokey=36 hikey=43 is 8 keys and is split; hikey=44 makes 9 and fails.
        const int keys = r.hiKey - r.loKey + 1;
        if (keys > kMaxKeysPerRegion)
            fail(r.where, "region covers keys " + std::to_string(r.loKey) + ".." +
                              std::to_string(r.hiKey) + " (" + std::to_string(keys) +
                              " keys); a region is split into one instrument per key only up to " +
                              std::to_string(kMaxKeysPerRegion) + " keys");
        r.keyCenter = keyOf(ops, "pitch_keycenter", 60);
        // keyTrack is used only to decide whether build lists a transposition as ignored.
        r.keyTrack = numberOf(ops, "pitch_keytrack", 100.0, -1200.0, 1200.0);

        // lovel=0 is raised to 1; with hivel=0 as well this makes hiVel 0 < loVel 1 and fails.
        r.loVel = std::max(1, integerOf(ops, "lovel", 1, 0, 127));
        r.hiVel = integerOf(ops, "hivel", 127, 0, 127);
        if (r.hiVel < r.loVel)
            fail(r.where, "region's hivel (" + std::to_string(r.hiVel) + ") is below its lovel (" +
                              std::to_string(r.loVel) + ")");
        // seq_length and hirand are range-checked, but their values are not used.
        integerOf(ops, "seq_length", 1, 1, 1000000);
        r.seqPosition = integerOf(ops, "seq_position", 1, 1, 1000000);
        r.loRand = numberOf(ops, "lorand", 0.0, 0.0, 1.0);
        numberOf(ops, "hirand", 1.0, 0.0, 1.0);
        r.volumeDb = numberOf(ops, "volume", 0.0, -144.0, 48.0);
        // pan=-50 becomes -0.5.
        r.pan = numberOf(ops, "pan", 0.0, -100.0, 100.0) / 100.0;
        r.group = integerOf(ops, "group", 0, INT32_MIN, INT32_MAX);
        if (ops.count("off_by")) r.offBy = integerOf(ops, "off_by", 0, INT32_MIN, INT32_MAX);

        // The name is region_label, else group_label, from any level; failing both, the sample's
        // stem, so "drums/Kick 1.wav" gives "Kick 1".
        for (const char* label : {"region_label", "group_label"}) {
            const auto it = ops.find(label);
            if (it != ops.end() && !it->second.value.empty()) {
                r.name = it->second.value;
                break;
            }
        }
        if (r.name.empty()) r.name = fs::path(forwardSlashes(sample->second.value)).stem().string();
        return r;
    }

    // The choke group of each SFZ group whose members all cut each other off (each carries
    // off_by= its own group): numbered 1, 2, ... in the order the groups first appear. Any
    // other off_by is a one-way cut-off the kit model cannot express.
    std::map<int, int> chokeGroups() {
        std::map<int, bool> mutual; // SFZ group -> every member carries off_by= itself
        std::vector<int> order;
        for (const Region& r : regions_) {
            if (r.group == 0) continue;
            if (mutual.count(r.group) == 0) order.push_back(r.group);
            const bool self = r.offBy && *r.offBy == r.group;
            // The first region of a group starts the flag; each later one can only clear it.
            mutual[r.group] = mutual.count(r.group) ? (mutual[r.group] && self) : self;
        }
        std::map<int, int> choke;
        for (int group : order)
            if (mutual[group]) choke.emplace(group, static_cast<int>(choke.size()) + 1);
        // This covers an off_by on a group that is not mutual, as well as an off_by on group 0.
        for (const Region& r : regions_) {
            if (!r.offBy || choke.count(r.group)) continue;
            ignore("off_by=" + std::to_string(*r.offBy) + " on group=" + std::to_string(r.group) +
                   " (a one-way cut-off; the kit's choke groups cut off both ways)");
        }
        return choke;
    }

    SourceKit build(const fs::path& file) {
        // Regions dropped by resolve do not count, so a file of release regions alone fails here.
        if (regions_.empty()) fail(file.string(), "no region to import");
        const std::map<int, int> choke = chokeGroups();

        // A region covering keys 36..38 appears under each of the three keys.
        std::map<int, std::vector<const Region*>> byKey; // keys in order, regions in file order
        for (const Region& r : regions_)
            for (int key = r.loKey; key <= r.hiKey; ++key) {
                byKey[key].push_back(&r);
                // Without pitch_keycenter the centre is 60, so lokey=36 hikey=36 alone triggers
                // this entry; key= avoids it by setting the centre too.
                if (r.keyTrack != 0.0 && key != r.keyCenter)
                    ignore("pitch_keycenter (a sample played away from its pitch_keycenter is "
                           "imported untransposed)");
            }

        SourceKit kit;
        // The kit is named by the <global> label, else by the file's stem.
        kit.name = kitLabel_.empty() ? file.stem().string() : kitLabel_;
        for (const auto& [key, regions] : byKey) {
            // The first region in file order gives the instrument its name and pan.
            const Region& first = *regions.front();
            Instrument instrument;
            instrument.key = key;
            instrument.name = first.name.empty() ? "Key " + std::to_string(key) : first.name;
            // Keys split from one region get "(key N)" appended so that their names differ.
            if (first.hiKey > first.loKey) instrument.name += " (key " + std::to_string(key) + ")";
            instrument.pan = first.pan;

            const auto chokeOf = [&](const Region* r) {
                const auto it = choke.find(r->group);
                return it == choke.end() ? 0 : it->second;
            };
            // When every region of the key shares a volume, it goes to the instrument; otherwise
            // each layer takes its first take's volume as gain.
            bool sameVolume = true;
            bool sameChoke = true;
            for (const Region* r : regions) {
                sameVolume = sameVolume && r->volumeDb == first.volumeDb;
                sameChoke = sameChoke && chokeOf(r) == chokeOf(&first);
                if (r->pan != first.pan)
                    ignore("pan differing between regions of one key (the first region's pan "
                           "is kept)");
            }
            // Choke number 0 means none; regions that disagree leave the key without one.
            if (sameChoke)
                instrument.chokeGroup = chokeOf(&first);
            else
                ignore("group/off_by differing between regions of one key (the key gets no "
                       "choke group)");
            if (sameVolume) instrument.volumeDb = first.volumeDb;

            // Velocity layers by their range, softest first; takes by sequence position, then
            // by random range.
            std::map<std::pair<int, int>, std::vector<const Region*>> layers;
            for (const Region* r : regions)
                layers[{r->loVel, r->hiVel}].push_back(r);
            for (auto& [range, takes] : layers) {
                // stable_sort keeps file order among takes with equal position and lorand.
                std::stable_sort(takes.begin(), takes.end(), [](const Region* a, const Region* b) {
                    return std::make_pair(a->seqPosition, a->loRand) <
                           std::make_pair(b->seqPosition, b->loRand);
                });
                Layer layer;
                layer.lowVelocity = range.first;
                layer.highVelocity = range.second;
                if (!sameVolume) layer.gainDb = takes.front()->volumeDb;
                for (size_t i = 0; i < takes.size(); ++i) {
                    const Region& take = *takes[i];
                    // Equal sequence position and lorand means SFZ would sound both regions at
                    // once.
                    if (i > 0 && take.seqPosition == takes[i - 1]->seqPosition &&
                        take.loRand == takes[i - 1]->loRand)
                        ignore("regions stacked on one key and velocity range (played together "
                               "in SFZ) become alternating takes");
                    if (!sameVolume && take.volumeDb != layer.gainDb)
                        ignore("volume differing between takes of one velocity layer (the layer "
                               "keeps its first take's volume)");
                    layer.takes.push_back(take.sample);
                }
                instrument.layers.push_back(std::move(layer));
            }
            kit.instruments.push_back(std::move(instrument));
        }
        // The ignored entries, deduplicated, in first-seen order.
        kit.ignored = ignored_;
        return kit;
    }

    // None holds only before the first header; Skipped follows headers whose opcodes are dropped.
    enum class Level { None, Control, Global, Master, Group, Region, Skipped };

    fs::path root_;
    bool allowOutside_;
    // The canonical paths of the files being read, outermost first.
    std::vector<fs::path> includeStack_;
    // Keys include the leading '$'.
    std::map<std::string, std::string> defines_;
    // The length of the longest key of defines_, which bounds substitute's search.
    size_t longestDefine_ = 0;
    Level level_ = Level::None;
    Opcodes global_, master_, group_, region_;
    // Location of the open region's header, copied into each Region by resolve.
    std::string regionWhere_;
    std::string defaultPath_;
    std::string kitLabel_;
    std::vector<Region> regions_;
    std::vector<std::string> ignored_;
    // Lets ignore test for duplicates without scanning ignored_.
    std::set<std::string> ignoredSet_;
};

} // namespace

// Takes a number 0..127 or a note name (letter, optional '#' or 'b', octave -1..9), in any case:
// c4 = (4+1)*12+0 = 60, bb3 = 4*12+11-1 = 58, c-1 = 0, g9 = 127, while g#9 (128) and cb-1 (-1)
// fall outside and give -1, as does anything unreadable.
int parseSfzKey(const std::string& text) {
    const std::string s = lower(trim(text));
    if (s.empty()) return -1;
    if (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+') {
        const auto number = parseInteger<int>(s);
        return number && *number >= 0 && *number <= 127 ? *number : -1;
    }
    static const int semitones[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    // The range test keeps the table index within its seven entries.
    if (s[0] < 'a' || s[0] > 'g') return -1;
    int note = semitones[s[0] - 'a'];
    size_t i = 1;
    if (i < s.size() && s[i] == '#') {
        ++note;
        ++i;
    } else if (i < s.size() && s[i] == 'b') {
        --note;
        ++i;
    }
    const auto octave = parseInteger<int>(s.substr(i));
    if (!octave || *octave < -1 || *octave > 9) return -1;
    const int key = (*octave + 1) * 12 + note;
    return key >= 0 && key <= 127 ? key : -1;
}

// ImportErrors pass through as they are; filesystem_error, which fs::absolute, fs::exists and the
// other filesystem calls may throw, becomes an ImportError prefixed with the given path.
SourceKit readSfz(const std::string& path, bool allowOutside) {
    const fs::path file(path);
    try {
        return Parser(file, allowOutside).read(file);
    } catch (const fs::filesystem_error& e) {
        // A folder that cannot be listed or a path the system refuses.
        throw ImportError(path + ": " + e.what());
    }
}

} // namespace zo::import
