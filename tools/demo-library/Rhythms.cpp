#include "Rhythms.h"

#include "Random.h"
#include "Smf.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace zo::demo {

namespace {

namespace fs = std::filesystem;

// Patterns are written on a grid of sixteenth notes.
constexpr std::uint32_t kStepTicks = kDivision / 4;
constexpr std::uint32_t kNoteLength = kDivision / 8; // note-off a thirty-second after its note-on
constexpr int kAccent = 16;                          // added by '>'
constexpr int kDownbeat = 4;                         // added on the first step of a bar
constexpr int kHumanize = 5;                         // velocities vary by up to this much

struct Stroke {
    int key;
    int velocity;
};

// Upper case is the full stroke, lower case the same stroke played lightly.
const std::map<char, Stroke> kStrokes{
    {'D', {36, 104}}, {'d', {36, 72}}, // Dum
    {'M', {41, 96}},  {'m', {41, 66}}, // muted Dum
    {'T', {38, 92}},  {'t', {38, 58}}, // Tek
    {'K', {40, 84}},  {'k', {40, 48}}, // Ka
    {'S', {37, 112}}, {'s', {37, 82}}, // Slap
    {'O', {46, 100}}, {'o', {46, 72}}, // open, ringing Tek
    {'X', {42, 90}},  {'x', {42, 60}}, // closed Tek: stops an open one
    {'Y', {44, 82}},  {'y', {44, 52}}, // closed Ka: stops an open Tek as well
    {'R', {43, 58}},  {'r', {43, 34}}, // roll stroke
    {'P', {39, 96}},  {'p', {39, 66}}, // finger snap
};

struct Variant {
    const char* name;
    // Bars separated by '|', one symbol per sixteenth note: a stroke, '.' for a rest, or a
    // group in parentheses that divides the sixteenth evenly (a triplet "(tkt)", a pair
    // "(tk)"); '>' accents the next stroke. Blanks only help reading.
    const char* notation;
};

struct RhythmText {
    const char* fileStem;
    const char* name;
    int numerator, denominator;
    int tempoLow, tempoHigh;
    std::vector<Variant> variants;
};

// The skeletons: Maqsum D T . T D . T . ; Baladi D D . T D . T . ; Saidi D T . D D . T .
// (eighths in 4/4); Malfuf D . . T . . T . and Ayoub D . . T D . T . (sixteenths in 2/4);
// Chiftetelli D . . T . T . . D . D . T . . . (eighths in 8/4); Karsilama D . T . D . T . T
// (eighths in 9/8, grouped 2+2+2+3).
// clang-format off
const std::vector<RhythmText> kRhythms{
    // file stem      name           meter  tempo range
    {"1-Maqsum",      "Maqsum",      4, 4,  80, 100, {
        {"Basic",           ">D.T. ..T. D... T..."},
        {"Ka",              "D.T. k.T. D.k. T.k."},
        {"Tek-a-tek",       "D.T. k(tkt)T. D.k. T.k(tkt) | D.Tk (tkt)kT. D.kt T(kt)(tkt)k"},
        {"Open and Closed", "D.O. x.O. D.X. O.Y."},
        {"Slaps",           "D.T. k.>S. D.k. T.k. | D.T. k.T. D.k. >S.kk"},
        {"Fill",            "D.(tk)(tk) (tkt)kT. >S.(tk)(tk) (rrrr)(rrr)>T."}}},
    {"2-Baladi",      "Baladi",      4, 4,  90, 110, {
        {"Basic",           ">D.D. ..T. D... T..."},
        {"Ka",              "D.D. k.T. D.k. T.k."},
        {"Rolls",           "D.D. k(tkt)T. D.k. T.(rrr)(rrr) | D.D. k.T. D.kk (tkt)k>T."},
        {"Snaps",           "D.D. P.T. D.k. T.p."},
        {"Fill",            ">D.>D. (tkt)(kt)T. (tk)(tk)(tk)(tk) >S.>S."}}},
    {"3-Saidi",       "Saidi",       4, 4,  70, 120, {
        {"Basic",           ">D.T. ..D. D... T..."},
        {"Ka",              "D.T. k.D. D.k. T.k."},
        {"Muted Dum",       "D.T. k.m. >D.k. T.k."},
        {"Ornamented",      "D.T. k(tkt)D. D.k. T.(kt)k | D.Tk .kD. D.(tk)k (tkt)kT."},
        {"Open and Closed", "D.O. x.D. D.X. O.y."},
        {"Fill",            ">D.T. (tk)(tk)>D. >D.(tk)(tk) >S.(rrr)(rrr)"}}},
    {"4-Malfuf",      "Malfuf",      2, 4,  60, 150, {
        {"Basic",           ">D..T..T."},
        {"Ka",              "D.kT.kT."},
        {"Tek-a-tek",       "D(tk)kT.kT(kt) | D.kT(tkt)kTk"},
        {"Open and Closed", "D.xO.yO."},
        {"Fill",            "D(tk)kT(kt)kT(kt) | (tkt)(tkt)(tkt)(tkt)>S.>S."}}},
    {"5-Ayoub",       "Ayoub",       2, 4,  90, 100, {
        {"Basic",           ">D..TD.T."},
        {"Ka",              "DkkTDkTk"},
        {"Ornamented",      "D.kTD(kt)T. | D(tk)kTD.(kt)(tkt)"},
        {"Slaps",           "D..>SD.T. | D..TD.>S."},
        {"Fill",            "D(tk)(tk)TD(tkt)>S. | (rrr)(rrr)(rrr)(rrr)>D.>S."}}},
    {"6-Chiftetelli", "Chiftetelli", 8, 4,  85, 105, {
        {"Basic",           ">D... ..T. ..T. .... D... D... T... ...."},
        {"Ka",              "D.k. k.T. k.T. k.k. D.k. D.k. T.k. k.k."},
        {"Ornamented",      "D.(tk)k (tkt)kT. k.T(kt) k.(tk)k D.k. D.(kt)k T.k(tkt) (tk)kTk"},
        {"Open and Closed", "D... x.O. x.O. X... D... D.y. O... X..."},
        {"Fill",            "D.(tk)(tk) (tkt)(kt)T. (tk)(tk)T. (tkt)(tk)(tk)k >D.(tk)k >D.(kt)k "
                            ">S.(rrr)(rrr) (rrrr)(rrrr)>S>S"}}},
    {"7-Karsilama",   "Karsilama",   9, 8,  79, 109, {
        {"Basic",           ">D... T... D... T...T."},
        {"Ka",              "D.k. T.k. D.k. T.kkT."},
        {"Ornamented",      "D.(tk)k T.k. D.(kt)k T.k(tkt)T. | D.k. T(kt)k. D.kk (tkt)kT.>T."},
        {"Slaps",           "D... >S.k. D.k. T.k.>S."},
        {"Open and Closed", "D.x. O.x. D.x. O.X.O."},
        {"Fill",            "D.(tk)(tk) >S.(tk)(tk) >D.(tk)(tk) (rrr)(rrr)>S.>S."}}},
};
// clang-format on

[[noreturn]] void malformed(const std::string& pattern, const std::string& why) {
    throw std::logic_error("Pattern \"" + pattern + "\": " + why);
}

// Reads the symbols of one bar or one group: strokes, their accents and rests.
struct Reader {
    const std::string& pattern;
    const std::string& text;
    std::size_t at = 0;

    bool atEnd() {
        while (at < text.size() && text[at] == ' ')
            ++at;
        return at >= text.size();
    }

    // Returns false for a rest; throws at anything else that is not a stroke.
    bool stroke(Stroke& found, bool& accent) {
        accent = false;
        if (text[at] == '>') {
            accent = true;
            ++at;
        }
        const char c = at < text.size() ? text[at++] : '\0';
        if (c == '.' && !accent) return false;
        const auto it = kStrokes.find(c);
        if (it == kStrokes.end()) malformed(pattern, std::string("unknown stroke '") + c + "'");
        found = it->second;
        return true;
    }
};

Pattern parsePattern(const std::string& name, const std::string& notation, std::uint32_t bar,
                     Random& random) {
    Pattern pattern{name, 0, {}};
    const std::uint32_t stepsPerBar = bar / kStepTicks;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(notation.find('|', begin), notation.size());
        const std::string text = notation.substr(begin, end - begin);
        Reader reader{name, text};
        const std::uint32_t barStart = std::uint32_t(pattern.bars) * bar;
        std::uint32_t step = 0;
        const auto add = [&](std::uint32_t tick, const Stroke& stroke, bool accent) {
            int velocity = stroke.velocity + (accent ? kAccent : 0) +
                           (tick == barStart ? kDownbeat : 0) +
                           random.integer(-kHumanize, kHumanize);
            pattern.hits.push_back({tick, stroke.key, std::clamp(velocity, 1, 127)});
        };
        while (!reader.atEnd()) {
            const std::uint32_t stepStart = barStart + step * kStepTicks;
            if (text[reader.at] == '(') {
                const std::size_t close = text.find(')', reader.at);
                if (close == std::string::npos) malformed(name, "unclosed group");
                const std::string group = text.substr(reader.at + 1, close - reader.at - 1);
                reader.at = close + 1;
                std::vector<std::pair<bool, Stroke>> notes;
                bool accent = false;
                for (Reader inner{name, group}; !inner.atEnd();) {
                    Stroke stroke{};
                    const bool sounds = inner.stroke(stroke, accent);
                    notes.push_back({sounds, stroke});
                    if (sounds && accent) notes.back().second.velocity += kAccent;
                }
                if (notes.empty() || kStepTicks % notes.size() != 0)
                    malformed(name, "a group must divide a sixteenth evenly");
                const std::uint32_t length = kStepTicks / std::uint32_t(notes.size());
                for (std::size_t i = 0; i < notes.size(); ++i)
                    if (notes[i].first)
                        add(stepStart + std::uint32_t(i) * length, notes[i].second, false);
            } else {
                Stroke stroke{};
                bool accent = false;
                if (reader.stroke(stroke, accent)) add(stepStart, stroke, accent);
            }
            ++step;
        }
        if (step != stepsPerBar)
            malformed(name, "bar " + std::to_string(pattern.bars + 1) + " has " +
                                std::to_string(step) + " steps instead of " +
                                std::to_string(stepsPerBar));
        ++pattern.bars;
        if (end == notation.size()) break;
        begin = end + 1;
    }
    if (pattern.hits.empty()) malformed(name, "no strokes");
    return pattern;
}

// A pattern as a track: its name, its notes on channel 10 with short note-offs, and its last
// note-off on the end of its last bar, so that a reader that takes the loop length from the
// last event gets whole bars.
SmfTrack patternTrack(const Pattern& pattern, std::uint32_t bar) {
    SmfTrack track;
    track.trackName(pattern.name);
    const std::uint32_t end = std::uint32_t(pattern.bars) * bar;
    const std::uint32_t lastOnset = pattern.hits.back().tick;
    for (std::size_t i = 0; i < pattern.hits.size(); ++i) {
        const Hit& hit = pattern.hits[i];
        std::uint32_t off = std::min(hit.tick + kNoteLength, end);
        for (std::size_t j = i + 1; j < pattern.hits.size(); ++j)
            if (pattern.hits[j].key == hit.key) {
                off = std::min(off, pattern.hits[j].tick);
                break;
            }
        if (hit.tick == lastOnset) off = end;
        track.channelMessage(hit.tick, 0x99, std::uint8_t(hit.key), std::uint8_t(hit.velocity));
        track.channelMessage(off, 0x89, std::uint8_t(hit.key), 0x40);
    }
    return track;
}

SmfTrack headerTrack(const std::string& name, const Rhythm& rhythm) {
    SmfTrack track;
    track.trackName(name);
    track.timeSignature(rhythm.numerator, rhythm.denominator);
    track.tempo(0.5 * (rhythm.tempoLow + rhythm.tempoHigh));
    return track;
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("Unable to write \"" + path.string() + "\"");
}

} // namespace

std::uint32_t barTicks(int numerator, int denominator) {
    return std::uint32_t(kDivision * 4 / denominator * numerator);
}

std::vector<Rhythm> demoRhythms() {
    std::vector<Rhythm> rhythms;
    for (std::size_t r = 0; r < kRhythms.size(); ++r) {
        const auto& text = kRhythms[r];
        Rhythm rhythm{text.fileStem,  text.name, text.numerator, text.denominator, text.tempoLow,
                      text.tempoHigh, {}};
        const std::uint32_t bar = barTicks(text.numerator, text.denominator);
        for (std::size_t v = 0; v < text.variants.size(); ++v) {
            Random random(Random::seedOf({0x5259, r, v}));
            rhythm.patterns.push_back(
                parsePattern(std::string(text.name) + " - " + text.variants[v].name,
                             text.variants[v].notation, bar, random));
        }
        rhythms.push_back(std::move(rhythm));
    }
    return rhythms;
}

void writeRhythms(const std::string& dataFolder) {
    const fs::path folder = fs::path(dataFolder) / "midi-files";
    const fs::path tracks = folder / "_as-tracks";
    fs::create_directories(tracks);
    for (const auto& rhythm : demoRhythms()) {
        const std::uint32_t bar = barTicks(rhythm.numerator, rhythm.denominator);
        std::vector<std::vector<std::uint8_t>> chunks{headerTrack(rhythm.name, rhythm).chunk(0)};
        for (std::size_t i = 0; i < rhythm.patterns.size(); ++i) {
            const auto& pattern = rhythm.patterns[i];
            const auto chunk = patternTrack(pattern, bar).chunk(std::uint32_t(pattern.bars) * bar);
            chunks.push_back(chunk);
            // The rhythm library's name for the pattern's own file: stem, track index with at
            // least two digits, ".mid".
            char index[16];
            std::snprintf(index, sizeof index, "%02i", int(i + 1));
            writeBytes(tracks / (rhythm.fileStem + index + ".mid"),
                       smfFile(kDivision, {headerTrack(pattern.name, rhythm).chunk(0), chunk}));
        }
        writeBytes(folder / (rhythm.fileStem + ".mid"), smfFile(kDivision, chunks));
    }
}

} // namespace zo::demo
