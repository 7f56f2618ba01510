/*
 * Tests the renderer's command-line handling: parameter values given as fractions or percentages,
 * defaults, each render and play option reaching the settings, shape and stroke options turned
 * into parameter values, help, refusals, default tempo, bar length and row choice. Each test calls
 * parseCommandLine with an argument vector and a stream for help text. An empty result means help
 * was written and parsing stopped. A UsageError means the input was refused. Its message names the
 * offending option or value and stays on one line. Other tests call the helpers the parser's
 * callers use, such as parseParameterValue, defaultTempo, barLength and resolveRow, directly.
 */
#include "tools/renderer/Options.h"
#include "engine/Sequence.h"
#include "params/PluginAudioData.h"
#include "tools/renderer/Commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace zo::cli {
namespace {

using ::testing::HasSubstr;

// One input to parseParameterValue: percentAllowed says whether the option takes a trailing
// percent sign, and an empty expected means the text must be refused with UsageError.
struct ValueCase {
    std::string text;
    bool percentAllowed;
    std::optional<float> expected; // nothing: refused
};

// Accepted values lie in 0..1, typed as a plain number or, where allowed, as a percent from 0 to
// 100 divided by 100, so "12.5%" gives 0.125. Refused are values outside the range, a percent
// where none is allowed, a doubled or bare percent sign, nan, inf, hex floats, leading spaces,
// trailing characters, and "1e400", which overflows a float.
TEST(ParameterValue, NormalizedOrPercentWithinRange) {
    const std::vector<ValueCase> cases{
        {"0.3", true, 0.3f},   {"30%", true, 0.3f}, {"0", true, 0.0f},       {"1", true, 1.0f},
        {"100%", true, 1.0f},  {"0%", true, 0.0f},  {"12.5%", true, 0.125f}, {"0.75", false, 0.75f},
        {"1e-1", false, 0.1f}, {"30%", false, {}},  {"1.01", true, {}},      {"-0.1", true, {}},
        {"101%", true, {}},    {"-1%", true, {}},   {"abc", true, {}},       {"", true, {}},
        {"%", true, {}},       {"0.3%%", true, {}}, {"nan", true, {}},       {"inf", true, {}},
        {"0x0.8", true, {}},   {" 0.3", true, {}},  {"0.3x", true, {}},      {"1e400", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        if (c.expected) {
            // The option name is passed so that a refusal can name it; only the text and
            // percentAllowed vary between cases.
            EXPECT_FLOAT_EQ(parseParameterValue("--limiter", c.text, c.percentAllowed),
                            *c.expected);
        } else {
            EXPECT_THROW(parseParameterValue("--limiter", c.text, c.percentAllowed), UsageError);
        }
    }
}

// Given only a command and an output, row, pattern, tempo, bars and seconds stay empty optionals,
// so the chosen rhythm can supply them later; the fixed defaults are 48000 Hz, blocks of 512 and
// 24-bit PCM.
TEST(CommandLine, DefaultsLeaveRhythmDependentValuesUnset) {
    std::ostringstream help;
    const auto settings = parseCommandLine({"render", "-o", "a.wav"}, help);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->command, Command::kRender);
    // One check over the or of all five optionals: any of them being set fails it.
    EXPECT_FALSE(settings->row || settings->pattern || settings->tempo || settings->bars ||
                 settings->seconds);
    EXPECT_EQ(settings->sampleRate, 48000);
    EXPECT_EQ(settings->blockSize, 512);
    EXPECT_EQ(settings->format, SampleFormat::kPcm24);
    EXPECT_FALSE(settings->hostTransport);
    EXPECT_TRUE(settings->dataFolder.empty());
    const SoundSettings& sound = settings->sound;
    // No sound option carries a value unless it was typed.
    EXPECT_FALSE(sound.volume || sound.reverb || sound.limiter || sound.makeUp || sound.limiterOff);
}

// Every render option given once, each read back from its own field: "--float" selects kFloat32,
// and "--limiter 40%" shows that the limiter takes a percent, stored as 0.4.
TEST(CommandLine, EveryRenderOptionReachesTheSettings) {
    std::ostringstream help;
    const auto settings = parseCommandLine({"render",
                                            "--data-folder",
                                            "/lib",
                                            "--row",
                                            "3",
                                            "--tempo",
                                            "95.5",
                                            "--bars",
                                            "4",
                                            "--rate",
                                            "44100",
                                            "--block",
                                            "256",
                                            "--float",
                                            "--host-transport",
                                            "--volume",
                                            "1",
                                            "--reverb",
                                            "0.5",
                                            "--limiter",
                                            "40%",
                                            "--make-up",
                                            "0.2",
                                            "--limiter-off",
                                            "-o",
                                            "x.wav"},
                                           help);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->dataFolder, "/lib");
    EXPECT_EQ(settings->row, 3);
    EXPECT_DOUBLE_EQ(*settings->tempo, 95.5);
    EXPECT_EQ(settings->bars, 4);
    EXPECT_EQ(settings->sampleRate, 44100);
    EXPECT_EQ(settings->blockSize, 256);
    EXPECT_EQ(settings->format, SampleFormat::kFloat32);
    EXPECT_TRUE(settings->hostTransport);
    EXPECT_FLOAT_EQ(*settings->sound.volume, 1.0f);
    EXPECT_FLOAT_EQ(*settings->sound.reverb, 0.5f);
    EXPECT_FLOAT_EQ(*settings->sound.limiter, 0.4f);
    EXPECT_FLOAT_EQ(*settings->sound.makeUp, 0.2f);
    EXPECT_TRUE(settings->sound.limiterOff);
    EXPECT_EQ(settings->output, "x.wav");
}

// For play the positional argument becomes midiFile, and "--make-up 100%" is stored as 1.0.
TEST(CommandLine, PlayTakesTheFileAndTheSoundOptions) {
    std::ostringstream help;
    const auto settings = parseCommandLine(
        {"play", "song.mid", "-o", "y.wav", "--make-up", "100%", "--block", "64"}, help);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->command, Command::kPlay);
    EXPECT_EQ(settings->midiFile, "song.mid");
    EXPECT_EQ(settings->blockSize, 64);
    EXPECT_FLOAT_EQ(*settings->sound.makeUp, 1.0f);
}

// Each option's value, set as the engine sets it, reads back as the plain value typed.
TEST(CommandLine, ShapeAndGrooveOptionsSetTheirParameters) {
    std::ostringstream help;
    const auto settings = parseCommandLine({"play",
                                            "--tune",
                                            "-700",
                                            "--swing",
                                            "30%",
                                            "--humanize",
                                            "100",
                                            "--dynamics",
                                            "50",
                                            "--bend-range",
                                            "12",
                                            "--stroke",
                                            "dum:level=-6.5,pan=-100,mute",
                                            "--stroke",
                                            "41:tune=350",
                                            "--stroke",
                                            "open_tek:mute=on,mute=off",
                                            "song.mid",
                                            "-o",
                                            "y.wav"},
                                           help);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->midiFile, "song.mid");
    audio::PluginAudioData data;
    // shape holds pairs of parameter slot and normalized value; setting them into a fresh
    // PluginAudioData and reading getInt back checks that each typed value survives normalization.
    for (const auto& [slot, normalized] : settings->sound.shape)
        data.param(static_cast<std::size_t>(slot))->set(normalized);
    const auto intOf = [&](int32_t slot) {
        return data.param(static_cast<std::size_t>(slot))->getInt();
    };
    EXPECT_EQ(intOf(audio::kTune), -700);
    EXPECT_EQ(intOf(audio::kSwing), 30);
    EXPECT_EQ(intOf(audio::kHumanize), 100);
    EXPECT_EQ(intOf(audio::kDynamics), 50);
    EXPECT_EQ(intOf(audio::kBendRange), 12);
    // The level takes a fractional value, so it is compared through getPlain with a tolerance
    // rather than through getInt.
    EXPECT_NEAR(data.param(audio::strokeParam(0, audio::kStrokeLevel))->getPlain(), -6.5f, 1e-4f);
    // A stroke is named by its name or its MIDI key and followed by key=value pairs; a bare "mute"
    // turns muting on, as the 1 read back shows.
    EXPECT_EQ(intOf(audio::strokeParam(0, audio::kStrokePan)), -100);
    EXPECT_EQ(intOf(audio::strokeParam(0, audio::kStrokeMute)), 1);
    EXPECT_EQ(intOf(audio::strokeParam(5, audio::kStrokeTune)), 350); // key 41, "Muted Dum"
    EXPECT_EQ(intOf(audio::strokeParam(9, audio::kStrokeMute)), 0);   // the later setting wins
    // Every whole value of an integer control reads back as typed.
    for (int32_t cents = -1200; cents <= 1200; ++cents) {
        // Every cent from -1200 to 1200 goes through shapeNormalized and back; a rounding error in
        // either direction shows up as an off-by-one, and ASSERT stops at the first one instead of
        // reporting thousands.
        data.param(audio::kTune)->set(shapeNormalized(audio::kTune, cents));
        ASSERT_EQ(intOf(audio::kTune), cents);
    }
}

// With --help the usage text is written to the stream and no settings come back; the text must
// list --host-transport.
TEST(CommandLine, HelpIsWrittenAndEndsParsing) {
    std::ostringstream help;
    EXPECT_FALSE(parseCommandLine({"render", "--help"}, help));
    EXPECT_THAT(help.str(), HasSubstr("--host-transport"));
}

// Each case pairs arguments with text the error must contain. Among them: --row with --pattern,
// and --bars with --seconds, are refused together; --seconds 3601 and --tempo 19 are refused; list
// takes no --row; --volume refuses a percent that --limiter accepts; a stroke needs a setting
// after its name, and an unknown name or key is quoted in the message.
TEST(CommandLine, WrongInputIsRefusedWithTheOptionNamed) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "subcommand"},
        {{"mix"}, "mix"},
        {{"render"}, "--output"},
        {{"render", "-o", ""}, "--output"},
        {{"play", "-o", "a.wav"}, "midi-file"},
        {{"render", "-o", "a.wav", "--row", "-1"}, "--row"},
        {{"render", "-o", "a.wav", "--row", "two"}, "--row"},
        {{"render", "-o", "a.wav", "--row", "1", "--pattern", "X"}, "--pattern"},
        {{"render", "-o", "a.wav", "--bars", "0"}, "--bars"},
        {{"render", "-o", "a.wav", "--bars", "2.5"}, "--bars"},
        {{"render", "-o", "a.wav", "--bars", "2", "--seconds", "3"}, "--seconds"},
        {{"render", "-o", "a.wav", "--seconds", "0"}, "--seconds"},
        {{"render", "-o", "a.wav", "--seconds", "3601"}, "--seconds"},
        {{"render", "-o", "a.wav", "--tempo", "fast"}, "--tempo"},
        {{"render", "-o", "a.wav", "--tempo", "19"}, "--tempo"},
        {{"render", "-o", "a.wav", "--rate", "1000"}, "--rate"},
        {{"render", "-o", "a.wav", "--rate", "44.1k"}, "--rate"},
        {{"render", "-o", "a.wav", "--block", "0"}, "--block"},
        {{"render", "-o", "a.wav", "--volume", "75%"}, "--volume"},
        {{"play", "a.mid", "-o", "a.wav", "--reverb", "2"}, "--reverb"},
        {{"list", "--row", "1"}, "--row"},
        {{"render", "-o", "a.wav", "--tune", "1201"}, "--tune"},
        {{"render", "-o", "a.wav", "--swing", "80%"}, "--swing"},
        {{"render", "-o", "a.wav", "--dynamics", "49"}, "--dynamics"},
        {{"render", "-o", "a.wav", "--humanize", "half"}, "--humanize"},
        {{"render", "-o", "a.wav", "--stroke", "dum"}, "--stroke"},
        {{"render", "-o", "a.wav", "--stroke", "bell:level=0"}, "bell"},
        {{"render", "-o", "a.wav", "--stroke", "45:level=0"}, "45"},
        {{"render", "-o", "a.wav", "--stroke", "dum:level=7"}, "dum:level"},
        {{"render", "-o", "a.wav", "--stroke", "dum:pan=-101"}, "dum:pan"},
        {{"render", "-o", "a.wav", "--stroke", "ka:tune=1.5"}, "ka:tune"},
        {{"render", "-o", "a.wav", "--stroke", "ka:mute=maybe"}, "ka:mute"},
        {{"render", "-o", "a.wav", "--stroke", "ka:loud=1"}, "ka:loud"},
    };
    // The joined argument line serves only as the trace label of a failing case.
    for (const auto& [args, option] : cases) {
        std::string line;
        for (const auto& a : args)
            line += " " + a;
        SCOPED_TRACE(line);
        std::ostringstream help;
        try {
            parseCommandLine(args, help);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(option));
            // Messages must stay on one line.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

// The middle of a "low - high" range: "79 - 109" gives (79 + 109) / 2 = 94. Empty text, or text
// that is not such a range, gives 120.
TEST(RhythmTiming, DefaultTempoIsTheMiddleOfTheRange) {
    EXPECT_DOUBLE_EQ(defaultTempo("80 - 100"), 90.0);
    EXPECT_DOUBLE_EQ(defaultTempo("79 - 109"), 94.0);
    EXPECT_DOUBLE_EQ(defaultTempo("90 - 95"), 92.5);
    EXPECT_DOUBLE_EQ(defaultTempo(""), 120.0);
    EXPECT_DOUBLE_EQ(defaultTempo("fast"), 120.0);
}

// The bar the renderer's --bars counts is the engine's own.
TEST(RhythmTiming, SamplesPerBarFollowTheMeter) {
    // Only numerator and denominator are set, the fields barLength reads.
    auto meter = [](uint16_t numerator, uint16_t denominator) {
        MidiFileData rhythm;
        rhythm.numerator = numerator;
        rhythm.denominator = denominator;
        return rhythm;
    };
    // A note of the denominator lasts 60 / tempo * 4 / denominator seconds: 4/4 at 120 BPM is 4 *
    // 0.5 * 44100 = 88200 samples, 7/8 is 7 * 0.25 * 44100 = 77175, and 4/4 at 90 BPM and 48000 Hz
    // is 4 * (2/3) * 48000 = 128000.
    EXPECT_DOUBLE_EQ(barLength(meter(4, 4), 120.0, 44100.0), 88200.0);
    EXPECT_DOUBLE_EQ(barLength(meter(7, 8), 120.0, 44100.0), 77175.0);
    EXPECT_DOUBLE_EQ(barLength(meter(4, 4), 90.0, 48000.0), 128000.0);
}

// With neither row nor pattern set, row 0 is chosen. A pattern must match exactly one row's name,
// case included, so a name shared by two rows is refused. A row past the end is refused with a
// message giving the row count and the list command.
TEST(RowChoice, PatternNamesMustMatchExactlyAndOnce) {
    std::vector<RowInfo> rows(3);
    rows[0].pattern = "Maqsum - Basic";
    rows[1].pattern = "Maqsum - Fill";
    rows[2].pattern = "Maqsum - Fill";
    for (int32_t i = 0; i < 3; ++i)
        rows[static_cast<std::size_t>(i)].row = i;

    RenderSettings settings;
    EXPECT_EQ(resolveRow(rows, settings), 0);
    settings.pattern = "Maqsum - Basic";
    EXPECT_EQ(resolveRow(rows, settings), 0);
    settings.pattern = "maqsum - basic";
    EXPECT_THROW(resolveRow(rows, settings), UsageError);
    settings.pattern = "Maqsum - Fill";
    EXPECT_THROW(resolveRow(rows, settings), UsageError);
    settings.pattern.reset();
    settings.row = 3;
    try {
        resolveRow(rows, settings);
        ADD_FAILURE() << "row 3 accepted";
    } catch (const UsageError& e) {
        EXPECT_THAT(e.what(), HasSubstr("3 rows"));
        EXPECT_THAT(e.what(), HasSubstr("tombelo list"));
    }
}

} // namespace
} // namespace zo::cli
