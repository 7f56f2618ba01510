/*
 * Turns the renderer's argument list into RenderSettings with CLI11. Options that take values are
 * captured as raw text and converted only after CLI11 has parsed the arguments, so every bad value
 * produces a UsageError with the same wording and the allowed range. Shape options and --stroke
 * settings become pairs of parameter slot and normalized value in sound.shape. They are normalized
 * against the engine's own parameter model by shapeNormalized. parseCommandLine returns nullopt
 * once help or the version has been printed; parse failures, as well as value and consistency
 * checks, throw UsageError.
 */
#include "tools/renderer/Options.h"

#include "params/PluginAudioData.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace zo::cli {
namespace {

// Shortest text that reads back as the same number, for messages.
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// strtod accepts leading blanks, hexadecimal floats, "inf" and "nan"; an option value is none
// of these, so the text must look like a plain decimal number before it is converted.
bool looksDecimal(const std::string& text) {
    // The text must contain at least one digit. Signs are allowed only at the start or right after
    // an exponent letter. Dots and exponent letters are not counted here, so "1.2.3" passes this
    // check but strtod stops at the second dot and toNumber rejects it. "0x1p3" fails at the 'x',
    // and "inf" fails at the 'i'.
    if (text.empty()) return false;
    bool digit = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!((c == '-' || c == '+') && i == 0) && c != '.' && c != 'e' && c != 'E' &&
                 !((c == '-' || c == '+') && i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E')))
            return false;
    }
    return digit;
}

std::optional<double> toNumber(const std::string& text) {
    if (!looksDecimal(text)) return std::nullopt;
    // errno is cleared so that ERANGE reflects only this call.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, and a value out of double range is rejected. Example:
    // "1e999" sets ERANGE and gives nullopt.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string rangeText(double min, double max) {
    return "from " + numberText(min) + " to " + numberText(max);
}

// Option texts as typed; converted after CLI11 has sorted out which options were given, so that
// every value error reads alike.
struct OutputTexts {
    std::string volume, reverb, limiter, makeUp;
    // The options are kept so that conversion can ask count() whether each one was given. For
    // options that were not given, the defaults already in SoundSettings stay.
    CLI::Option* volumeOption = nullptr;
    CLI::Option* reverbOption = nullptr;
    CLI::Option* limiterOption = nullptr;
    CLI::Option* makeUpOption = nullptr;
    bool limiterOff = false;
    // These start as default texts, so rate and block size are always converted, even when the
    // options are absent.
    std::string rate = "48000", block = "512";
    // The drum's shape and the groove: option name and text, in the order given.
    std::vector<std::pair<std::string, std::string>> shape;
    std::vector<std::string> strokes;
};

// The whole-drum and groove options: option, parameter slot, help.
struct ShapeOption {
    const char* name;
    int32_t slot;
    const char* help;
    const char* type;
};
// This one table drives both the registration of these options and their conversion. The type "P%"
// marks the options whose value may end in "%".
const ShapeOption kShapeOptions[] = {
    {"--tune", audio::kTune, "\"Tune\", the whole drum, -1200 to 1200 cents (default 0)", "CENTS"},
    {"--bend-range", audio::kBendRange,
     "\"Bend Range\", how far Pitch Bend bends the Dum strokes, 0 to 12 semitones (default 2)",
     "ST"},
    {"--dynamics", audio::kDynamics,
     "\"Dynamics\", scales the rhythm's velocities, 50% to 150% (default 100%)", "P%"},
    {"--swing", audio::kSwing, "\"Swing\", delays every second subdivision, 0% to 75% (default 0%)",
     "P%"},
    {"--humanize", audio::kHumanize,
     "\"Humanize\", random moves of the rhythm's notes, 0% to 100% (default 0%)", "P%"},
};

// Registers the same output options on both render and play. The values are bound by reference
// into `sound` and `settings`, so both must outlive the call to app.parse.
void addOutputOptions(CLI::App& command, OutputTexts& sound, RenderSettings& settings,
                      bool& floatOutput) {
    command.add_option("-o,--output", settings.output, "WAV file to write")
        ->required()
        ->type_name("FILE.wav");
    command.add_flag("--float", floatOutput, "write 32-bit float samples instead of 24-bit PCM");
    command.add_option("--rate", sound.rate, "sample rate in Hz (default 48000)")->type_name("HZ");
    command.add_option("--block", sound.block, "frames per engine block (default 512)")
        ->type_name("N");
    sound.volumeOption =
        command.add_option("--volume", sound.volume, "\"Master Volume\", 0 to 1 (default 0.75)")
            ->type_name("X");
    sound.reverbOption =
        command.add_option("--reverb", sound.reverb, "\"Reverb\", 0 to 1 (default 0)")
            ->type_name("X");
    sound.limiterOption = command
                              .add_option("--limiter", sound.limiter,
                                          "\"Limiter\", 0 to 1 or 0% to 100% (default 30%)")
                              ->type_name("X|P%");
    command.add_flag("--limiter-off", sound.limiterOff, "switch the limiter off");
    sound.makeUpOption = command
                             .add_option("--make-up", sound.makeUp,
                                         "\"Make Up\", 0 to 1 or 0% to 100% (default 15%)")
                             ->type_name("X|P%");
    // Each shape option appends its name and text through a callback, so repeated options and the
    // order of the command line are kept. The name is captured by value because the loop variable
    // goes out of scope.
    for (const ShapeOption& option : kShapeOptions) {
        const std::string name = option.name;
        command
            .add_option_function<std::string>(
                name,
                [&sound, name](const std::string& text) { sound.shape.emplace_back(name, text); },
                option.help)
            ->type_name(option.type);
    }
    // Every occurrence of --stroke adds one text. With allow_extra_args(false), each occurrence
    // takes exactly one value.
    command
        .add_option("--stroke", sound.strokes,
                    "one stroke's level (-60 to 6 dB), pan (-100 to 100), tune (-1200 to 1200 "
                    "cents) or mute, e.g. dum:level=-3,pan=-20 or ka:mute; the stroke by name "
                    "(dum, slap, tek, snap, ka, muted_dum, closed_tek, roll, closed_ka, open_tek) "
                    "or MIDI key; may be given again")
        ->type_name("STROKE:SETTING=VALUE,...")
        ->allow_extra_args(false);
}

// An integer option that may end in "%": its number alone.
std::string withoutPercent(const std::string& text) {
    // Only one trailing "%" is removed. Example: "40%" becomes "40". A "%" anywhere else stays and
    // later fails as not a whole number.
    return !text.empty() && text.back() == '%' ? text.substr(0, text.size() - 1) : text;
}

// Must run after app.parse, because it reads the option counts and the texts that parsing filled
// in.
void convertOutputOptions(const OutputTexts& texts, RenderSettings& settings) {
    settings.sampleRate = parseInteger("--rate", texts.rate, kMinSampleRate, kMaxSampleRate);
    settings.blockSize = parseInteger("--block", texts.block, 1, kMaxBlockSize);
    SoundSettings& sound = settings.sound;
    if (texts.volumeOption->count() > 0)
        sound.volume = parseParameterValue("--volume", texts.volume, false);
    if (texts.reverbOption->count() > 0)
        sound.reverb = parseParameterValue("--reverb", texts.reverb, false);
    if (texts.limiterOption->count() > 0)
        sound.limiter = parseParameterValue("--limiter", texts.limiter, true);
    if (texts.makeUpOption->count() > 0)
        sound.makeUp = parseParameterValue("--make-up", texts.makeUp, true);
    sound.limiterOff = texts.limiterOff;
    // The parameter model supplies the minimum and maximum of each shape option's slot. These
    // bound the integer before it is normalized.
    const audio::PluginAudioData parameters;
    for (const auto& [name, text] : texts.shape) {
        for (const ShapeOption& option : kShapeOptions) {
            if (name != option.name) continue;
            const auto* model = dynamic_cast<const audio::AudioParamInt*>(
                parameters.param(static_cast<std::size_t>(option.slot)));
            // Only "P%" options lose a trailing percent sign. A value such as "12%" given to
            // --tune therefore fails as not a whole number.
            const bool percent = std::string(option.type) == "P%";
            const int32_t value = parseInteger(name, percent ? withoutPercent(text) : text,
                                               model->getMin(), model->getMax());
            // The pairs keep the command line's order among the shape options. All --stroke
            // settings are appended after them.
            sound.shape.emplace_back(option.slot, shapeNormalized(option.slot, value));
        }
    }
    for (const std::string& text : texts.strokes)
        parseStrokeSettings(text, sound.shape);
}

} // namespace

// Both bounds are inclusive. The error message repeats the text as typed, together with the
// allowed range.
double parseNumber(const std::string& option, const std::string& text, double min, double max) {
    const auto value = toNumber(text);
    if (!value) throw UsageError(option + ": \"" + text + "\" is not a number");
    if (*value < min || *value > max)
        throw UsageError(option + ": " + text + " is out of range (" + rangeText(min, max) + ")");
    return *value;
}

int32_t parseInteger(const std::string& option, const std::string& text, int32_t min, int32_t max) {
    const auto value = toNumber(text);
    // The text must have no '.', 'e' or 'E', so "3.0" and "1e3" are rejected even though their
    // values are whole. This, together with the range check, keeps the cast below within int32.
    if (!value || std::floor(*value) != *value || text.find_first_of(".eE") != std::string::npos)
        throw UsageError(option + ": \"" + text + "\" is not a whole number");
    if (*value < min || *value > max)
        throw UsageError(option + ": " + text + " is out of range (" + rangeText(min, max) + ")");
    return static_cast<int32_t>(*value);
}

// A trailing "%" selects the percent path: "30%" gives 0.3. Without it the value must lie in 0 to
// 1, so "30" is out of range.
float parseParameterValue(const std::string& option, const std::string& text, bool percentAllowed) {
    if (!text.empty() && text.back() == '%') {
        if (!percentAllowed)
            throw UsageError(option + ": takes a value from 0 to 1, not a percentage");
        const std::string number = text.substr(0, text.size() - 1);
        const auto value = toNumber(number);
        if (!value) throw UsageError(option + ": \"" + text + "\" is not a percentage");
        if (*value < 0.0 || *value > 100.0)
            throw UsageError(option + ": " + text + " is out of range (from 0% to 100%)");
        return static_cast<float>(*value / 100.0);
    }
    const auto value = toNumber(text);
    if (!value)
        throw UsageError(option + ": \"" + text + "\" is not a number" +
                         (percentAllowed ? " (0 to 1, or a percentage such as 30%)" : ""));
    if (*value < 0.0 || *value > 1.0)
        throw UsageError(option + ": " + text + " is out of range (from 0 to 1" +
                         (percentAllowed ? ", or 0% to 100%)" : ")"));
    return static_cast<float>(*value);
}

// Maps a plain value onto 0 to 1 through the model parameter's range. Example: for a range of
// -1200 to 1200, the value 0 gives 0.5. A select parameter with 4 options maps option 1 to 1.5 / 4
// = 0.375, the middle of its band. A parameter of any other kind keeps the range 0 to 1, so the
// value passes through unchanged.
float shapeNormalized(int32_t slot, double plain) {
    const audio::PluginAudioData model;
    const audio::AudioParam* param = model.param(static_cast<std::size_t>(slot));
    double min = 0.0;
    double max = 1.0;
    if (const auto* i = dynamic_cast<const audio::AudioParamInt*>(param)) {
        min = i->getMin();
        max = i->getMax();
    } else if (const auto* f = dynamic_cast<const audio::AudioParamFloat*>(param)) {
        min = f->getMin();
        max = f->getMax();
    } else if (const auto* select = dynamic_cast<const audio::AudioParamSelect*>(param)) {
        // The middle of the option's band.
        return static_cast<float>((plain + 0.5) / static_cast<double>(select->getOptions().size()));
    }
    return static_cast<float>((plain - min) / (max - min));
}

// Reads one text of the form STROKE:SETTING=VALUE,... and appends one slot and normalized value
// pair per setting. The stroke can be given by its id or by a MIDI key.
void parseStrokeSettings(const std::string& text, std::vector<std::pair<int32_t, float>>& into) {
    const std::string option = "--stroke";
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError(option + ": \"" + text +
                         "\" names no setting (STROKE:SETTING=VALUE, e.g. dum:level=-3)");
    const std::string name = text.substr(0, colon);
    int32_t stroke = -1;
    for (std::size_t i = 0; i < audio::kStrokes.size(); ++i)
        if (name == audio::kStrokes[i].id) stroke = static_cast<int32_t>(i);
    // A name of at most three digits is read as a MIDI key, which keeps std::stoi in range. If
    // strokeOfKey returns a negative number, the name is rejected below.
    if (stroke < 0 && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        name.size() <= 3)
        stroke = audio::strokeOfKey(std::stoi(name));
    if (stroke < 0)
        throw UsageError(option + ": \"" + name +
                         "\" is not a stroke (dum, slap, tek, snap, ka, muted_dum, closed_tek, "
                         "roll, closed_ka, open_tek, or the MIDI key of one of them)");
    const auto s = static_cast<std::size_t>(stroke);
    // Settings are split at commas. An empty part, as in "dum:level=-3,,pan=2", has an empty key
    // and is rejected as not a setting.
    std::stringstream settings(text.substr(colon + 1));
    std::string setting;
    bool any = false;
    while (std::getline(settings, setting, ',')) {
        any = true;
        const std::size_t equals = setting.find('=');
        const std::string key = setting.substr(0, equals);
        // A setting without "=" gets an empty value. For mute that means on; for level, pan and
        // tune it fails as not a number.
        const std::string value = equals == std::string::npos ? "" : setting.substr(equals + 1);
        const std::string where = option + " " + name + ":" + key;
        if (key == "mute") {
            bool on = true;
            if (value == "off")
                on = false;
            else if (!value.empty() && value != "on")
                throw UsageError(where + ": \"" + value + "\" is neither on nor off");
            // The boolean reaches shapeNormalized as 1 or 0.
            into.emplace_back(audio::strokeParam(s, audio::kStrokeMute),
                              shapeNormalized(audio::strokeParam(s, audio::kStrokeMute), on));
        } else if (key == "level") {
            const double db = parseNumber(where, value, -60.0, 6.0);
            into.emplace_back(audio::strokeParam(s, audio::kStrokeLevel),
                              shapeNormalized(audio::strokeParam(s, audio::kStrokeLevel), db));
        } else if (key == "pan" || key == "tune") {
            const bool pan = key == "pan";
            // Pan accepts -100 to 100 and tune accepts -1200 to 1200, both as whole numbers.
            const int32_t limit = pan ? 100 : 1200;
            const int32_t v = parseInteger(where, value, -limit, limit);
            const int32_t slot =
                audio::strokeParam(s, pan ? audio::kStrokePan : audio::kStrokeTune);
            into.emplace_back(slot, shapeNormalized(slot, v));
        } else {
            throw UsageError(where + ": not a setting of a stroke (level, pan, tune or mute)");
        }
    }
    // Reached for text such as "dum:", where nothing follows the colon.
    if (!any) throw UsageError(option + ": \"" + text + "\" names no setting");
}

std::optional<RenderSettings> parseCommandLine(const std::vector<std::string>& args,
                                               std::ostream& out) {
    RenderSettings settings;
    CLI::App app{"tombelo renders goblet drum rhythms and MIDI files to WAV files, driving the "
                 "instrument's engine block by block as a plug-in host does.",
                 "tombelo"};
    app.set_version_flag("--version", std::string("tombelo ") + TOMBELO_VERSION);
    // Exactly one subcommand must be given; CLI11 reports zero or several as a parse error.
    app.require_subcommand(1);

    const std::string dataFolderHelp =
        "data folder with \"midi-files\" and \"samples-db\" (default: the settings file's "
        "DataFolder, else the program's folder if it holds them, else the installed data: "
        "tombelo under $XDG_DATA_HOME, then under $XDG_DATA_DIRS)";

    CLI::App* list = app.add_subcommand("list", "list the patterns of the rhythm library");
    list->add_option("--data-folder", settings.dataFolder, dataFolderHelp)->type_name("DIR");

    CLI::App* render = app.add_subcommand("render", "render a rhythm pattern to a WAV file");
    render->add_option("--data-folder", settings.dataFolder, dataFolderHelp)->type_name("DIR");
    // These hold the render options as typed. They are converted after parsing, and only when
    // count() shows the option was given.
    std::string rowText, tempoText, barsText, secondsText, patternText;
    CLI::Option* rowOption =
        render->add_option("--row", rowText, "row of the pattern, as `tombelo list` numbers them")
            ->type_name("N");
    CLI::Option* patternOption =
        render->add_option("--pattern", patternText, "the pattern with exactly this name")
            ->type_name("NAME")
            ->excludes(rowOption);
    CLI::Option* tempoOption =
        render
            ->add_option("--tempo", tempoText,
                         "tempo in BPM (default: the middle of the rhythm's tempo range)")
            ->type_name("BPM");
    CLI::Option* barsOption =
        render->add_option("--bars", barsText, "length in bars of the rhythm's meter (default 8)")
            ->type_name("N");
    CLI::Option* secondsOption = render->add_option("--seconds", secondsText, "length in seconds")
                                     ->type_name("S")
                                     ->excludes(barsOption);
    render->add_flag("--host-transport", settings.hostTransport,
                     "follow a running host transport instead of the internal one");
    // Render and play each get their own OutputTexts and float flag because both register the same
    // option names. Only the parsed subcommand's texts are converted.
    OutputTexts renderSound;
    bool renderFloat = false;
    addOutputOptions(*render, renderSound, settings, renderFloat);

    CLI::App* play = app.add_subcommand("play", "render the notes of a MIDI file to a WAV file");
    play->add_option("--data-folder", settings.dataFolder, dataFolderHelp)->type_name("DIR");
    play->add_option("midi-file", settings.midiFile, "Standard MIDI File to play")
        ->required()
        ->type_name("FILE.mid");
    OutputTexts playSound;
    bool playFloat = false;
    addOutputOptions(*play, playSound, settings, playFloat);

    CLI::App* import =
        app.add_subcommand("import", "import a drum kit (SFZ, Hydrogen drumkit or a folder of "
                                     "recordings) into the sample library");
    import
        ->add_option("source", settings.importSource,
                     "an .sfz file, a Hydrogen drumkit folder or .h2drumkit file, or a folder "
                     "of recordings named STROKE[_vLAYER][_TAKE].wav/.flac/.ogg")
        ->required()
        ->type_name("SOURCE");
    CLI::Option* listFlag =
        import->add_flag("--list", settings.listOnly,
                         "show the instruments, keys, layers and what is ignored; "
                         "write nothing");
    CLI::Option* nameOption =
        import->add_option("--name", settings.kitName, "the kit's name in the library")
            ->type_name("KIT")
            ->excludes(listFlag);
    import->add_option("--data-folder", settings.dataFolder, dataFolderHelp)->type_name("DIR");
    CLI::Option* mapOption =
        import
            ->add_option("--map", settings.keyMap,
                         "keys of instruments, \"Name=36,Other Name=38\" (default: the "
                         "source's own keys, free keys from 36 up for the rest)")
            ->type_name("MAP");
    import
        ->add_option("--map-file", settings.keyMapFile,
                     "the map in a file, one NAME=KEY a line ('#' starts a comment line)")
        ->type_name("FILE")
        ->excludes(mapOption);
    import->add_flag("--force", settings.force, "replace a kit imported under the same name");
    import->add_flag("--allow-outside", settings.allowOutside,
                     "accept recordings that lie outside the source's folder");

    // CLI11 reports a mistyped subcommand only as a missing one.
    if (!args.empty() && !args.front().empty() && args.front()[0] != '-' &&
        args.front() != "list" && args.front() != "render" && args.front() != "play" &&
        args.front() != "import")
        throw UsageError("unknown subcommand \"" + args.front() +
                         "\" (list, render, play or import; see tombelo --help)");

    // CLI11's vector overload of parse takes the arguments in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& e) {
        app.exit(e, out, out);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        std::string where = "tombelo";
        // get_subcommands lists the parsed subcommands, so the hint reads for example "tombelo
        // render --help".
        for (const CLI::App* sub : app.get_subcommands())
            where += " " + sub->get_name();
        throw UsageError(std::string(e.what()) + " (see " + where + " --help)");
    }

    if (list->parsed()) {
        settings.command = Command::kList;
    } else if (import->parsed()) {
        settings.command = Command::kImport;
        // CLI11's excludes only forbids giving --name together with --list. Requiring one of the
        // two is checked here. Import returns early because it has no output file.
        if (!settings.listOnly && nameOption->count() == 0)
            throw UsageError("import: --name is required (or --list to only look)");
        if (!settings.listOnly && settings.kitName.empty())
            throw UsageError("--name: the kit name is empty");
        return settings;
    } else if (render->parsed()) {
        settings.command = Command::kRender;
        if (rowOption->count() > 0)
            settings.row = parseInteger("--row", rowText, 0, std::numeric_limits<int32_t>::max());
        if (patternOption->count() > 0) settings.pattern = patternText;
        if (tempoOption->count() > 0)
            settings.tempo = parseNumber("--tempo", tempoText, kMinTempo, kMaxTempo);
        if (barsOption->count() > 0) settings.bars = parseInteger("--bars", barsText, 1, kMaxBars);
        if (secondsOption->count() > 0) {
            // The range accepts 0, so a separate check rejects a zero length with a clearer
            // message.
            settings.seconds = parseNumber("--seconds", secondsText, 0.0, kMaxSeconds);
            if (*settings.seconds <= 0.0)
                throw UsageError("--seconds: " + secondsText + " is not a positive length");
        }
        convertOutputOptions(renderSound, settings);
        settings.format = renderFloat ? SampleFormat::kFloat32 : SampleFormat::kPcm24;
    } else {
        settings.command = Command::kPlay;
        convertOutputOptions(playSound, settings);
        settings.format = playFloat ? SampleFormat::kFloat32 : SampleFormat::kPcm24;
    }
    // CLI11's required() accepts an empty string such as -o "". Only list reaches this check
    // without an output option.
    if (settings.command != Command::kList && settings.output.empty())
        throw UsageError("--output: the file name is empty");
    return settings;
}

} // namespace zo::cli
