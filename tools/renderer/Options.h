#pragma once

// The command line of the renderer: subcommands, their options and the conversion of option
// texts into checked values. Nothing here touches the engine or a file, so every rule about
// what a user may type can be exercised without rendering.

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zo::cli {

// Something the user typed is wrong; the message is one line, without the program's prefix.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { kList, kRender, kPlay, kImport };

// Output sample format of the WAV file.
enum class SampleFormat { kPcm24, kFloat32 };

// The sound parameters a render may set; unset ones keep the engine's initial values. Values
// are normalized 0-1, the form the engine's setParameter takes.
struct SoundSettings {
    std::optional<float> volume;
    std::optional<float> reverb;
    std::optional<float> limiter;
    std::optional<float> makeUp;
    bool limiterOff = false;
    // The drum's shape and the groove (--tune, --swing, --stroke ...): parameter slot and
    // normalized value, in the order given (a later one for the same slot wins).
    std::vector<std::pair<int32_t, float>> shape;
};

struct RenderSettings {
    Command command = Command::kList;
    // Empty: the data folder is resolved as the plug-in does it (settings file, else the
    // program's own folder).
    std::string dataFolder;

    // render: which pattern, how fast and how long. Unset values get defaults that depend on
    // the rhythm (its tempo range) and are filled in once the library is read.
    std::optional<int32_t> row;
    std::optional<std::string> pattern;
    std::optional<double> tempo;
    std::optional<int32_t> bars;
    std::optional<double> seconds;
    bool hostTransport = false;

    // play
    std::string midiFile;

    // render and play
    int32_t sampleRate = 48000;
    int32_t blockSize = 512;
    SoundSettings sound;
    std::string output;
    SampleFormat format = SampleFormat::kPcm24;

    // import
    std::string importSource;
    std::string kitName;
    std::string keyMap;     // --map text
    std::string keyMapFile; // --map-file
    bool listOnly = false;  // --list
    bool force = false;
    bool allowOutside = false;
};

inline constexpr int32_t kDefaultBars = 8;
inline constexpr double kMinTempo = 20.0;
inline constexpr double kMaxTempo = 400.0;
inline constexpr int32_t kMinSampleRate = 8000;
inline constexpr int32_t kMaxSampleRate = 192000;
inline constexpr int32_t kMaxBlockSize = 8192;
inline constexpr int32_t kMaxBars = 10000;
// Longest render, in seconds; also keeps every sample position inside the engine's 32-bit
// positions at the highest rate.
inline constexpr double kMaxSeconds = 3600.0;

// Parses the arguments that follow the program name. Returns nothing when help or the version
// was asked for and has been written to `out`; throws UsageError for anything wrong.
std::optional<RenderSettings> parseCommandLine(const std::vector<std::string>& args,
                                               std::ostream& out);

// A sound parameter given as a normalized value ("0.3") or, where percentAllowed, as percent
// of the parameter's 0-100 range ("30%"). Returns the normalized value.
float parseParameterValue(const std::string& option, const std::string& text, bool percentAllowed);

// The normalized value of parameter `slot` (the drum's shape and the groove) holding the plain
// value `plain`, which must lie within the parameter's range.
float shapeNormalized(int32_t slot, double plain);

// One --stroke value, "STROKE:SETTING=VALUE,...": the stroke by name ("dum", "open_tek") or MIDI
// key, and its level (dB), pan (-100 left to 100 right), tune (cents) or mute ("mute", "mute=on",
// "mute=off"). Appends parameter slots and normalized values to `into`.
void parseStrokeSettings(const std::string& text, std::vector<std::pair<int32_t, float>>& into);

// A decimal number within [min, max]; NaN, infinities and trailing characters are refused.
double parseNumber(const std::string& option, const std::string& text, double min, double max);

// A decimal integer within [min, max].
int32_t parseInteger(const std::string& option, const std::string& text, int32_t min, int32_t max);

} // namespace zo::cli
