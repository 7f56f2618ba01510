// The demo library as a player hears it: every stroke played alone through the engine and
// measured hit by hit (attack, brightness, decay, level against the Dum), a rhythm played at
// the default settings for its stereo image, and the first bar of every pattern read back as a
// grid against its rhythm's skeleton.

#include "DemoData.h"

#include "engine/PluginProcess.h"
#include "params/PluginAudioData.h"
#include "rhythms/MidiFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace zo;
using namespace zo::test;

namespace {

namespace fs = std::filesystem;

constexpr int32_t kBlock = 256;

// What every stroke must measure on each hit at the velocities below (all 81 and up). Zero
// leaves a figure unchecked. Times in seconds, frequencies in hertz, shares of the energy.
struct StrokeLimits {
    int key;
    const char* name;
    double peakAfterOnset; // the loudest sample at most this long after the onset
    double minCentroid;    // of the first 100 ms
    double minBrightShare; // of the first 100 ms between 2 and 8 kHz
    double minImpactShare; // of the first 20 ms between 2 and 6 kHz
    double minDecay;       // to -40 dB
    double maxDecay;
    double balance; // the first 50 ms within this many dB of the Dum's at the same velocity
};

// clang-format off
const StrokeLimits kStrokeLimits[] = {
    // key name          peak    centroid bright impact decay        balance
    {36, "Dum",          0,      0,       0,     0.02,  0.50, 0.75,  0},
    {41, "Muted Dum",    0,      0,       0,     0.02,  0,    0,     0},
    {37, "Slap",         0.0015, 1200,    0,     0,     0,    0,     3},
    {38, "Tek",          0.0015, 2000,    0.25,  0,     0,    0.150, 3},
    {40, "Ka",           0.0015, 2000,    0.25,  0,     0,    0.150, 3},
    {42, "Closed Tek",   0.0015, 2000,    0.25,  0,     0,    0.080, 0},
    {44, "Closed Ka",    0.0015, 2000,    0.25,  0,     0,    0.080, 0},
    {46, "Open Tek",     0.0015, 2000,    0.25,  0,     0,    0,     0},
    {43, "Roll",         0.0015, 2000,    0.25,  0,     0,    0.150, 0},
    {39, "Snap",         0.0015, 2000,    0.25,  0,     0,    0.150, 0},
};
// clang-format on

const int kVelocities[] = {96, 127}; // one in each of the two loudest layers
constexpr int kHits = 6;             // per velocity, enough to hear every take
constexpr double kHitSpacing = 1.2;  // s, longer than any stroke takes to fall by 40 dB

// The stereo image of a default render: not mono, but mono-compatible.
constexpr double kMinCorrelation = 0.5;
constexpr double kMaxCorrelation = 0.98;

// The engine on the built demo library, driven block by block like a host.
class DemoEngine {
public:
    explicit DemoEngine(double tempo = 120.0) : engine(kDemoDataDir) {
        waitForKit(engine, [this] { block(); });
        this->tempo = tempo;
    }

    bool ready() { return engine.isKitLoaded(); }

    // Renders `frames` frames, starting each note-on (frame, key, velocity) at its frame.
    void render(int64_t frames, std::vector<std::array<int64_t, 3>> notes = {}) {
        std::sort(notes.begin(), notes.end());
        auto next = notes.begin();
        left.assign(std::size_t(frames), 0.0);
        right.assign(std::size_t(frames), 0.0);
        std::srand(1);
        for (int64_t done = 0; done < frames; done += kBlock) {
            const auto n = int32_t(std::min<int64_t>(kBlock, frames - done));
            std::vector<MidiEvent> events;
            for (; next != notes.end() && (*next)[0] < done + n; ++next)
                events.push_back(midiMessage(0x99, std::uint8_t((*next)[1]),
                                             std::uint8_t((*next)[2]), int32_t((*next)[0] - done)));
            block(n, events);
            for (int32_t i = 0; i < n; ++i) {
                left[std::size_t(done + i)] = out[0][std::size_t(i)];
                right[std::size_t(done + i)] = out[1][std::size_t(i)];
            }
        }
    }

    PluginProcess engine;
    std::vector<double> left, right;

private:
    void block(int32_t frames = kBlock, const std::vector<MidiEvent>& events = {}) {
        out[0].assign(std::size_t(frames), 0.0f);
        out[1].assign(std::size_t(frames), 0.0f);
        HostTime time;
        time.sampleRate = float(kRate);
        time.tempo = tempo;
        float* outputs[2] = {out[0].data(), out[1].data()};
        engine.render(EngineBlock(frames, &time, events, outputs));
    }

    double tempo = 120.0;
    std::vector<float> out[2];
};

std::size_t framesOf(double seconds) {
    return std::size_t(std::lround(seconds * kRate));
}

double db(double x) {
    return 20.0 * std::log10(std::max(x, 1e-12));
}

// Share of the energy of x between low and high hertz. x is taken as it stands up to its
// last quarter, which is faded out so that cutting it off adds no spread of its own.
double bandShare(std::vector<double> x, double low, double high) {
    const std::size_t fade = x.size() / 4;
    for (std::size_t i = 0; i < fade; ++i)
        x[x.size() - 1 - i] *= 0.5 - 0.5 * std::cos(3.14159265358979 * double(i) / double(fade));
    const auto m = spectrum(x, 2 * x.size());
    const double binHz = kRate / double(2 * m.size());
    double band = 0.0, total = 0.0;
    for (std::size_t i = 1; i < m.size(); ++i) {
        const double f = double(i) * binHz, p = m[i] * m[i];
        total += p;
        if (f >= low && f < high) band += p;
    }
    return total > 0 ? band / total : 0.0;
}

double windowedCentroid(std::vector<double> x) {
    const std::size_t fade = x.size() / 4;
    for (std::size_t i = 0; i < fade; ++i)
        x[x.size() - 1 - i] *= 0.5 - 0.5 * std::cos(3.14159265358979 * double(i) / double(fade));
    return centroid(x);
}

double rms(const std::vector<double>& x) {
    double sum = 0.0;
    for (const double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

std::vector<double> slice(const std::vector<double>& x, std::size_t from, std::size_t length) {
    from = std::min(from, x.size());
    return {x.begin() + std::ptrdiff_t(from),
            x.begin() + std::ptrdiff_t(std::min(x.size(), from + length))};
}

// The figures of one hit, measured on the mid signal from the hit's onset: the first sample
// within 30 dB of the hit's loudest.
struct Hit {
    double peakAfterOnset = 0.0;
    double centroid = 0.0;
    double brightShare = 0.0;
    double impactShare = 0.0;
    double decay = 0.0;
    double loudness = 0.0; // dB, RMS of the first 50 ms
    double pitch = 0.0;
};

Hit measureHit(const std::vector<double>& x) {
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > std::abs(x[loudest])) loudest = i;
    const double limit = std::abs(x[loudest]) * std::pow(10.0, -30.0 / 20.0);
    std::size_t onset = 0;
    while (std::abs(x[onset]) < limit)
        ++onset;
    const auto from = [&](double seconds) { return slice(x, onset, framesOf(seconds)); };
    Hit hit;
    hit.peakAfterOnset = double(loudest - onset) / kRate;
    hit.centroid = windowedCentroid(from(0.1));
    hit.brightShare = bandShare(from(0.1), 2000.0, 8000.0);
    hit.impactShare = bandShare(from(0.02), 2000.0, 6000.0);
    hit.decay = decayTime(slice(x, onset, x.size()), 40.0);
    hit.loudness = db(rms(from(0.05)));
    hit.pitch = strongestFrequency(from(0.5), 30.0, 400.0);
    return hit;
}

// Every hit of every stroke at every velocity of the table, rendered once for all tests.
struct StrokeHits {
    std::map<std::pair<int, int>, std::vector<Hit>> hits; // (key, velocity)
    std::string error;
};

const StrokeHits& strokeHits() {
    static const StrokeHits all = [] {
        StrokeHits result;
        DemoEngine demo;
        if (!demo.ready()) {
            result.error = "the demo kit does not load";
            return result;
        }
        // Stroke measurements are of the kit's own sound, not of the limiter's.
        demo.engine.setParameter(audio::kLimiterOnOff, 0.0f);
        std::vector<std::array<int64_t, 3>> notes;
        std::vector<std::pair<int, int>> order;
        for (const auto& stroke : kStrokeLimits)
            for (const int velocity : kVelocities)
                for (int i = 0; i < kHits; ++i) {
                    notes.push_back(
                        {int64_t(framesOf(kHitSpacing) * notes.size()), stroke.key, velocity});
                    order.push_back({stroke.key, velocity});
                }
        demo.render(int64_t(framesOf(kHitSpacing) * notes.size()), notes);
        std::vector<double> mid(demo.left.size());
        for (std::size_t i = 0; i < mid.size(); ++i)
            mid[i] = 0.5 * (demo.left[i] + demo.right[i]);
        for (std::size_t n = 0; n < notes.size(); ++n)
            result.hits[order[n]].push_back(
                measureHit(slice(mid, std::size_t(notes[n][0]), framesOf(kHitSpacing))));
        return result;
    }();
    return all;
}

double mean(const std::vector<Hit>& hits, double Hit::*figure) {
    double sum = 0.0;
    for (const auto& hit : hits)
        sum += hit.*figure;
    return hits.empty() ? 0.0 : sum / double(hits.size());
}

} // namespace

TEST(DemoSoundTest, EveryStrokeHasItsAttackBrightnessAndDecayOnEveryHit) {
    const StrokeHits& all = strokeHits();
    ASSERT_EQ(all.error, "");
    for (const auto& limits : kStrokeLimits)
        for (const int velocity : kVelocities) {
            SCOPED_TRACE(std::string(limits.name) + " at velocity " + std::to_string(velocity));
            const auto& hits = all.hits.at({limits.key, velocity});
            ASSERT_EQ(hits.size(), std::size_t(kHits));
            for (const Hit& hit : hits) {
                if (limits.peakAfterOnset > 0) {
                    EXPECT_LE(hit.peakAfterOnset, limits.peakAfterOnset);
                }
                if (limits.minCentroid > 0) {
                    EXPECT_GE(hit.centroid, limits.minCentroid);
                }
                if (limits.minBrightShare > 0) {
                    EXPECT_GE(hit.brightShare, limits.minBrightShare);
                }
                if (limits.minImpactShare > 0) {
                    EXPECT_GE(hit.impactShare, limits.minImpactShare);
                }
                if (limits.minDecay > 0) {
                    EXPECT_GE(hit.decay, limits.minDecay);
                }
                if (limits.maxDecay > 0) {
                    EXPECT_LE(hit.decay, limits.maxDecay);
                }
            }
            std::printf("%-10s v%3d  peak %.2f ms  centroid %5.0f Hz  2-8k %4.1f %%  2-6k/20ms "
                        "%4.1f %%  -40 dB %.3f s  50 ms %+.1f dB  pitch %.0f Hz\n",
                        limits.name, velocity, 1000 * mean(hits, &Hit::peakAfterOnset),
                        mean(hits, &Hit::centroid), 100 * mean(hits, &Hit::brightShare),
                        100 * mean(hits, &Hit::impactShare), mean(hits, &Hit::decay),
                        mean(hits, &Hit::loudness), mean(hits, &Hit::pitch));
        }
}

TEST(DemoSoundTest, TheDumKeepsItsPitchAndTheRimStrokesStandAgainstIt) {
    const StrokeHits& all = strokeHits();
    ASSERT_EQ(all.error, "");
    for (const int velocity : kVelocities) {
        SCOPED_TRACE("velocity " + std::to_string(velocity));
        const auto& dum = all.hits.at({kDum, velocity});
        for (const Hit& hit : dum) {
            EXPECT_GE(hit.pitch, 95.0);
            EXPECT_LE(hit.pitch, 115.0);
        }
        const double dumLoudness = mean(dum, &Hit::loudness);
        for (const auto& limits : kStrokeLimits) {
            if (limits.balance > 0) {
                EXPECT_NEAR(mean(all.hits.at({limits.key, velocity}), &Hit::loudness), dumLoudness,
                            limits.balance)
                    << limits.name;
            }
        }
        // The Ka is the darker of the two rim strokes.
        EXPECT_LT(mean(all.hits.at({40, velocity}), &Hit::centroid),
                  mean(all.hits.at({38, velocity}), &Hit::centroid));
    }
}

TEST(DemoSoundTest, TheFirstPatternAtTheDefaultSettingsIsWideButMonoCompatible) {
    DemoEngine demo(90.0);
    ASSERT_TRUE(demo.ready());
    ASSERT_FALSE(demo.engine.getRhythms().empty());
    demo.engine.getRowSelector().select(0);
    demo.engine.setParameter(audio::kStartStop, 1.0f);
    demo.render(int64_t(framesOf(2 * 4 * 60.0 / 90.0))); // two bars of 4/4
    ASSERT_GT(peakOf(demo.left), 0.01);
    const double c = correlation(demo.left, demo.right);
    std::printf("left-right correlation %.3f\n", c);
    EXPECT_GT(c, kMinCorrelation);
    EXPECT_LT(c, kMaxCorrelation);
}

// Each rhythm's skeleton, one symbol per step: D a Dum, T a rim stroke, '-' a rest.
struct Skeleton {
    const char* rhythm;
    int stepTicks; // at 480 ticks per quarter note
    const char* steps;
};

const Skeleton kSkeletons[] = {
    {"Maqsum", 240, "DT-TD-T-"},     {"Baladi", 240, "DD-TD-T-"},
    {"Saidi", 240, "DT-DD-T-"},      {"Malfuf", 120, "D--T--T-"},
    {"Ayoub", 120, "D--TD-T-"},      {"Chiftetelli", 240, "D--T-T--D-D-T---"},
    {"Karsilama", 240, "D-T-D-T-T"},
};

// The first bar of every pattern. The basic pattern is the skeleton itself; the other
// patterns, fills aside, ornament it: a Dum on each of its Dums and nowhere else, a stroke
// other than a Dum on each of its rim strokes.
TEST(DemoSoundTest, EveryPatternStandsOnItsRhythmsSkeleton) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(kDemoDataDir) / "midi-files"))
        if (entry.is_regular_file() && entry.path().extension() == ".mid")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), std::size(kSkeletons));
    for (std::size_t r = 0; r < files.size(); ++r) {
        const Skeleton& skeleton = kSkeletons[r];
        MidiFileData data;
        ASSERT_NO_THROW(MidiFileIn(files[r].string(), data).read());
        ASSERT_EQ(data.trackNames.at(0), skeleton.rhythm);
        const std::string steps = skeleton.steps;
        const int bar = int(steps.size()) * skeleton.stepTicks;
        ASSERT_EQ(bar, 480 * 4 / data.denominator * data.numerator) << skeleton.rhythm;
        for (std::size_t t = 1; t < data.tracks.size(); ++t) {
            const std::string& name = data.trackNames.at(t);
            SCOPED_TRACE(name);
            std::string grid(steps.size(), '-');
            bool offStepDum = false;
            for (const auto& e : data.tracks[t]) {
                if ((e.data[0] & 0xF0) != 0x90 || e.data[2] == 0 || e.tick >= bar) continue;
                const bool dum = e.data[1] == kDum || e.data[1] == kMutedDum;
                if (e.tick % skeleton.stepTicks != 0) {
                    offStepDum = offStepDum || dum;
                    continue;
                }
                char& step = grid[std::size_t(e.tick / skeleton.stepTicks)];
                step = dum || step == 'D' ? 'D' : 'T';
            }
            if (name.find(" - Basic") != std::string::npos) {
                EXPECT_EQ(grid, steps);
            } else if (name.find(" - Fill") == std::string::npos) {
                EXPECT_FALSE(offStepDum);
                for (std::size_t i = 0; i < steps.size(); ++i) {
                    if (steps[i] == 'D' || grid[i] == 'D') {
                        EXPECT_EQ(grid[i], steps[i]) << "step " << i << " of " << grid;
                    }
                    if (steps[i] == 'T') {
                        EXPECT_EQ(grid[i], 'T') << "step " << i << " of " << grid;
                    }
                }
            }
        }
    }
}
