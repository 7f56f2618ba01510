// The drum's shape through the engine: tuning by the band-limited interpolator (its spurious
// components against the tone), Pitch Bend on the Dum strokes only, and each stroke's level, pan
// and mute; at their defaults the controls leave the output bit for bit as without them.

#include "EngineFixture.h"
#include "renderer/SmfWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <set>

using namespace zo;
using namespace zo::test;

namespace {

constexpr int32_t kSineRate = 48000;
constexpr double kPiD = 3.14159265358979323846;
constexpr double kToneHz = 1000.0;
constexpr int32_t kTuneBlock = 512;

// In-place radix-2 FFT.
void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPiD / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> a = x[i + k];
                const std::complex<double> b = x[i + k + len / 2] * w;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

struct Spectrum {
    double peak = 0.0; // the strongest component's magnitude
    double peakHz = 0.0;
    double spuriousDb = 0.0; // the strongest component outside the tone's main lobe, vs. the tone
};

// The magnitude spectrum of `size` frames (a power of two) from `start` under a 4-term
// Blackman-Harris window (side lobes 92 dB down, main lobe 4 bins either way).
Spectrum analyse(const std::vector<float>& signal, std::size_t start, std::size_t size) {
    std::vector<std::complex<double>> x(size);
    for (std::size_t i = 0; i < size && start + i < signal.size(); ++i) {
        const double a = 2.0 * kPiD * static_cast<double>(i) / static_cast<double>(size);
        const double w =
            0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        x[i] = w * signal[start + i];
    }
    fft(x);
    std::vector<double> magnitude(size / 2 + 1);
    for (std::size_t k = 0; k < magnitude.size(); ++k)
        magnitude[k] = std::abs(x[k]);
    const std::size_t peak = static_cast<std::size_t>(
        std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
    double spurious = 0.0;
    for (std::size_t k = 0; k < magnitude.size(); ++k)
        if (k + 5 < peak || k > peak + 5) spurious = std::max(spurious, magnitude[k]);
    Spectrum s;
    // The peak's frequency between bins, from the parabola through the peak and its neighbours.
    double offset = 0.0;
    if (peak > 0 && peak + 1 < magnitude.size()) {
        const double a = std::log(magnitude[peak - 1]), b = std::log(magnitude[peak]),
                     c = std::log(magnitude[peak + 1]);
        offset = 0.5 * (a - c) / (a - 2 * b + c);
    }
    s.peak = magnitude[peak];
    s.peakHz = (static_cast<double>(peak) + offset) * kSineRate / static_cast<double>(size);
    s.spuriousDb = 20.0 * std::log10(spurious / magnitude[peak]);
    return s;
}

// 1 s of a sine at half of full scale, 24-bit.
void writeSine(const TempDir& dir, const std::string& file, double hz = kToneHz) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(kSineRate) * 3);
    for (int32_t i = 0; i < kSineRate; ++i)
        writeInt24(
            &bytes[static_cast<std::size_t>(i) * 3],
            static_cast<int32_t>(std::lrint(
                4194304.0 * std::sin(2.0 * kPiD * hz * i / static_cast<double>(kSineRate)))));
    writeWavInt24((dir.path() / "samples-db" / "t" / file).string(), {bytes.data()}, kSineRate,
                  static_cast<uint32_t>(kSineRate));
}

class TuneTest : public ::testing::Test {
protected:
    TuneTest() {
        // The Dum (36) and the Tek (38) play 1 kHz sines, the Snap (39) a 15 kHz one; the Slap
        // (37), the Ka (40) and key 45, which has no controls of its own, constant samples.
        writeTestLibrary(dir, {{36, {{"dum.wav", 0.5f, 0}}},
                               {37, {{"slap.wav", 0.5f, 0}}},
                               {38, {{"tek.wav", 0.5f, 0}}},
                               {39, {{"snap.wav", 0.5f, 0}}},
                               {40, {{"ka.wav", 0.3f, 0}}},
                               {45, {{"other.wav", 0.5f, 0}}}});
        writeSine(dir, "dum.wav");
        writeSine(dir, "tek.wav");
        writeSine(dir, "snap.wav", 15000.0);
        // A rhythm of Teks and Kas, one a beat.
        dir.write("midi-files/a.mid",
                  smfBytes({{timeSignature(4, 2)},
                            {trackName("A - One"), noteOn(0, 38, 100), noteOn(480, 40, 100),
                             noteOn(960, 38, 100), noteOn(1440, 40, 100)}},
                           480));
        engine = std::make_unique<PluginProcess>(dir.str());
        host = std::make_unique<Host>(*engine, static_cast<float>(kSineRate));
        host->loadKit();
        engine->setParameter(audio::kLimiterOnOff, 0.0f); // outputs are the plain mix
    }

    audio::AudioParam& param(int32_t slot) {
        return *engine->getAudioData()->param(static_cast<std::size_t>(slot));
    }
    static int32_t slot(int32_t key, audio::StrokeParam which) {
        return audio::strokeParam(static_cast<std::size_t>(audio::strokeOfKey(key)), which);
    }
    // Sets an integer control or a level in dB from a normalized value, as a host would: the
    // middle of the value's band [value, value + 1).
    void setInt(int32_t index, int32_t value) {
        auto& p = dynamic_cast<audio::AudioParamInt&>(param(index));
        const float plain = static_cast<float>(value) + 0.5f;
        p.set((plain - static_cast<float>(p.getMin())) /
              (static_cast<float>(p.getMax() - p.getMin()) + 0.99999f));
        ASSERT_EQ(p.getInt(), value);
    }
    void setDb(int32_t key, float db) {
        auto& p = dynamic_cast<audio::AudioParamFloat&>(param(slot(key, audio::kStrokeLevel)));
        p.set((db - p.getMin()) / (p.getMax() - p.getMin()));
    }
    void setMute(int32_t key, bool on) {
        param(slot(key, audio::kStrokeMute)).set(on ? 1.0f : 0.0f);
        ASSERT_EQ(param(slot(key, audio::kStrokeMute)).getInt(), on ? 1 : 0);
    }

    // Both channels of `blocks` blocks from the given events of the first block, after which
    // every voice is removed and a silent block lets the engine settle.
    struct Render {
        std::vector<float> left, right;
        std::vector<Voice> voices; // after the first block
    };
    Render render(const std::vector<MidiEvent>& events, int blocks,
                  const std::vector<std::pair<int, MidiEvent>>& later = {},
                  int32_t frames = kTuneBlock) {
        Render out;
        for (int b = 0; b < blocks; ++b) {
            std::vector<MidiEvent> midi = b == 0 ? events : std::vector<MidiEvent>{};
            for (const auto& [at, event] : later)
                if (at == b) midi.push_back(event);
            host->block(frames, midi);
            out.left.insert(out.left.end(), host->left.begin(), host->left.end());
            out.right.insert(out.right.end(), host->right.begin(), host->right.end());
            if (b == 0) out.voices = voiceList(*engine);
        }
        for (int key = 0; key < 128; ++key)
            engine->noteOff(PluginProcess::kRemoveVoices, key);
        host->block(kTuneBlock);
        return out;
    }
    static MidiEvent note(int key, int offset = 0) {
        return midiMessage(0x90, static_cast<uint8_t>(key), 127, offset);
    }
    static MidiEvent bend(int value) {
        return midiMessage(0xE0, static_cast<uint8_t>(value & 0x7F),
                           static_cast<uint8_t>(value >> 7));
    }

    TempDir dir;
    std::unique_ptr<PluginProcess> engine;
    std::unique_ptr<Host> host;
};

} // namespace

TEST_F(TuneTest, TunedSineStaysCleanSeventyDecibelsDown) {
    struct Case {
        int32_t globalCents, strokeCents;
        std::size_t start, size; // the frames analysed: the tone lasts 1 s / ratio
    };
    // A fifth up through the drum's tuning, an octave down through the stroke's, and two
    // octaves up through both.
    for (const Case& c :
         {Case{700, 0, 4096, 16384}, Case{0, -1200, 4096, 16384}, Case{1200, 1200, 1024, 4096}}) {
        setInt(audio::kTune, c.globalCents);
        setInt(slot(38, audio::kStrokeTune), c.strokeCents);
        const double ratio = std::exp2((c.globalCents + c.strokeCents) / 1200.0);
        const Render out = render({note(38)}, 200);
        const Spectrum s = analyse(out.left, c.start, c.size);
        std::printf("tune %+d cents: tone %.2f Hz, strongest spurious component %.1f dB\n",
                    c.globalCents + c.strokeCents, s.peakHz, s.spuriousDb);
        EXPECT_NEAR(s.peakHz, kToneHz * ratio, 0.5);
        EXPECT_LE(s.spuriousDb, -70.0);
    }
}

// An octave up, a 15 kHz tone would play at 30 kHz, above half the rate: the kernel's cutoff,
// moved down by the ratio, removes it instead of folding it back to 18 kHz.
TEST_F(TuneTest, PitchingUpRemovesWhatWouldAlias) {
    const double tone = analyse(render({note(39)}, 60).left, 4096, 16384).peak;
    setInt(slot(39, audio::kStrokeTune), 1200);
    const Spectrum s = analyse(render({note(39)}, 60).left, 4096, 16384);
    const double db = 20.0 * std::log10(s.peak / tone);
    std::printf("15 kHz an octave up: strongest component %.1f dB (at %.0f Hz)\n", db, s.peakHz);
    EXPECT_LE(db, -70.0);
}

// A tuned voice reads its source positions from its frame count, never from a sum carried over
// the blocks: its output does not depend on the host's block size.
TEST_F(TuneTest, TunedVoicesAreTheSameInBlocksOfAnySize) {
    setInt(audio::kTune, 333);
    setInt(slot(36, audio::kStrokeTune), -1111);
    const std::vector<MidiEvent> notes = {note(36, 5), note(38, 70), note(37, 130)};
    const Render whole = render(notes, 1, {}, 32768);
    for (const int32_t frames : {1, 64, 333, 4096}) {
        SCOPED_TRACE(frames);
        Render blocks = render(notes, 32768 / frames + 1, {}, frames);
        blocks.left.resize(32768);
        EXPECT_EQ(blocks.left, whole.left);
    }
}

// Tuning that went back to 0 leaves nothing behind: the render is bit for bit the one of an
// engine whose controls never moved, for notes of every kind (bending, tuned by stroke, without
// stroke controls) and a Pitch Bend at its centre.
TEST_F(TuneTest, ZeroCentsRendersExactlyAsNeverTuned) {
    const std::vector<MidiEvent> song = {note(36), note(37, 100), note(38, 200), note(45, 300),
                                         bend(8192)};
    const Render before = render(song, 40);
    setInt(audio::kTune, 100);
    setInt(slot(38, audio::kStrokeTune), -300);
    setInt(audio::kBendRange, 12);
    const Render tuned = render(song, 40, {{3, bend(12000)}});
    EXPECT_NE(tuned.left, before.left);
    setInt(audio::kTune, 0);
    setInt(slot(38, audio::kStrokeTune), 0);
    host->block(kTuneBlock, {bend(8192)});
    const Render after = render(song, 40);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);
}

TEST_F(TuneTest, StrokeLevelAndPanMoveOnlyTheirStroke) {
    // The Slap (37, centre) and the Ka (40, pan 0.3) play constant samples.
    const Render slapBefore = render({note(37)}, 1);
    const Render kaBefore = render({note(40)}, 1);
    struct Case {
        const char* name;
        float db;
        int32_t pan;
        float voicePan;
    };
    const Case cases[] = {
        {"-6 dB", -6.0f, 0, 0.5f},       {"+6 dB", 6.0f, 0, 0.5f},
        {"-60 dB", -60.0f, 0, 0.5f},     {"within the unity tolerance", 0.004f, 0, 0.5f},
        {"hard left", 0.0f, -100, 0.0f}, {"hard right", 0.0f, 100, 1.0f},
        {"half left", 0.0f, -50, 0.25f}, {"a quarter right", -6.0f, 25, 0.625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDb(37, c.db);
        setInt(slot(37, audio::kStrokePan), c.pan);
        const Render out = render({note(37)}, 1);
        ASSERT_EQ(out.voices.size(), 1u);
        EXPECT_EQ(out.voices[0].pan, c.voicePan);
        const float db = param(slot(37, audio::kStrokeLevel)).getPlain();
        const bool unity = std::fabs(db) < audio::kUnityLevelTolerance;
        const double level = unity ? 1.0 : std::pow(10.0, db / 20.0);
        // The sine pan law of the moved place, against the centre's.
        const double centre = std::sin(static_cast<double>(0.5f * 1.5707964f));
        const double toLeft = std::sin(static_cast<double>((1.0f - c.voicePan) * 1.5707964f));
        const double toRight = std::sin(static_cast<double>(c.voicePan * 1.5707964f));
        for (std::size_t i : {0, 100, 511}) {
            const double left = slapBefore.left[i] * level * toLeft / centre;
            const double right = slapBefore.right[i] * level * toRight / centre;
            EXPECT_NEAR(out.left[i], left, 1e-6 * std::fabs(left));
            EXPECT_NEAR(out.right[i], right, 1e-6 * std::fabs(right));
        }
        if (c.pan == -100) {
            EXPECT_EQ(*std::max_element(out.right.begin(), out.right.end()), 0.0f);
        }
        if (c.pan == 100) {
            EXPECT_EQ(*std::max_element(out.left.begin(), out.left.end()), 0.0f);
        }
        if (unity && c.pan == 0) { // exactly, not nearly
            EXPECT_EQ(out.left, slapBefore.left);
            EXPECT_EQ(out.right, slapBefore.right);
        }
        const Render ka = render({note(40)}, 1);
        EXPECT_EQ(ka.left, kaBefore.left);
        EXPECT_EQ(ka.right, kaBefore.right);
    }
}

// A muted stroke starts nothing, neither from the host nor from the rhythm, and releases nothing;
// the other strokes play on as before.
TEST_F(TuneTest, MutedStrokeStartsNoVoice) {
    const Render kaBefore = render({note(40)}, 4);
    setMute(37, true);
    host->block(kTuneBlock, {note(37)});
    EXPECT_TRUE(voiceList(*engine).empty());
    const Render out = render({note(37, 10), note(40), note(37, 300)}, 4);
    EXPECT_EQ(out.left, kaBefore.left);
    EXPECT_EQ(out.right, kaBefore.right);
    setMute(37, false);
    const Render slap = render({note(37)}, 1);
    EXPECT_NE(slap.left[0], 0.0f);
    // The rhythm's notes meet the same rule: its Teks muted, only its Kas sound.
    setMute(38, true);
    engine->setParameter(audio::kStartStop, 1.0f);
    std::set<int32_t> played;
    for (int b = 0; b < 200; ++b) {
        host->block(kTuneBlock);
        for (const Voice& v : engine->getVoices())
            played.insert(v.note);
    }
    EXPECT_EQ(played, std::set<int32_t>{40});
}

TEST_F(TuneTest, PitchBendBendsTheDumAndNotTheTek) {
    setInt(audio::kBendRange, 2);
    struct Case {
        int key;
        int value;
        double hz;
    };
    const double up = kToneHz * std::exp2(2.0 / 12.0), down = kToneHz * std::exp2(-2.0 / 12.0);
    const Case cases[] = {{36, 16383, up},
                          {36, 0, down},
                          {36, 8192, kToneHz},
                          {38, 16383, kToneHz},
                          {38, 0, kToneHz}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key * 100000 + c.value);
        // The note starts at the centre and the bend comes two blocks later: a voice started
        // untuned takes it up from there on.
        host->block(kTuneBlock, {bend(8192)});
        const Render out = render({note(c.key)}, 110, {{2, bend(c.value)}});
        EXPECT_NEAR(analyse(out.left, 4096, 16384).peakHz, c.hz, 0.5);
        if (c.hz != kToneHz) {
            EXPECT_LE(analyse(out.left, 4096, 16384).spuriousDb, -70.0);
        }
        // And the sample ends when its source frames do at the bent pitch: 1024 frames at 1 kHz
        // and the rest, 46976 source frames, at the ratio.
        const auto sounding =
            std::find_if(out.left.rbegin(), out.left.rend(), [](float v) { return v != 0.0f; }) -
            out.left.rend();
        const double expected = 1024 + 46976.0 / (c.hz / kToneHz);
        EXPECT_NEAR(static_cast<double>(-sounding), expected, 30.0);
    }
}
