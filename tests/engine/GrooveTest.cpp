// The groove of the rhythm's own notes, through the whole engine: "Dynamics" scales their
// velocities and leaves the host's alone, "Swing" puts the off-beat subdivisions on their exact
// samples on the rhythm's bars, "Humanize" moves every note within its bounds and its own pass of
// the loop, the same way in every render and block size, losing and doubling none.

#include "engine/EngineFixture.h"
#include "renderer/SmfWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <ostream>

using namespace zo;
using namespace zo::test;

namespace {

struct Played {
    int64_t at; // frames from the song's start
    int key;
    int velocity;
    bool operator==(const Played& o) const {
        return at == o.at && key == o.key && velocity == o.velocity;
    }
};

std::ostream& operator<<(std::ostream& out, const Played& p) {
    return out << "{" << p.at << ", " << p.key << ", " << p.velocity << "}";
}

// Records every note that reaches the engine, the host's and the rhythm's.
class GrooveEngine : public PluginProcess {
public:
    explicit GrooveEngine(const std::string& folder) : PluginProcess(folder) {}
    void midiEvent(const MidiEvent& event) override {
        if ((event.data[0] & 0xF0) == 0x90 && event.data[2] != 0)
            notes.push_back({songStart + event.offset, event.data[1], event.data[2]});
        PluginProcess::midiEvent(event);
    }
    std::vector<Played> notes;
    int64_t songStart = 0; // of the coming block
};

// One rhythm of one pattern in the given meter (denominator as a power of two), division 480.
struct GrooveRig {
    GrooveRig(const std::vector<SmfEvent>& pattern, int numerator = 4, int denominatorPower = 2,
              float rate = 48000.0f, double tempo = 120.0, bool kit = false) {
        if (kit)
            writeTestLibrary(dir, {{38, {{"tek.wav", 0.5f, 0, kTestSampleValue, 2000}}},
                                   {40, {{"ka.wav", 0.5f, 0, kTestSampleValue, 2000}}}});
        std::vector<SmfEvent> track = {trackName("Groove")};
        track.insert(track.end(), pattern.begin(), pattern.end());
        dir.write("midi-files/groove.mid",
                  smfBytes({{timeSignature(numerator, denominatorPower)}, track}, 480));
        engine = std::make_unique<GrooveEngine>(dir.str());
        host = std::make_unique<Host>(*engine, rate);
        host->tempo = tempo;
        if (kit) host->loadKit();
        engine->setParameter(audio::kStartStop, 1.0f);
    }

    void set(int32_t slot, int32_t value) {
        auto* param = dynamic_cast<audio::AudioParamInt*>(engine->getAudioData()->param(slot));
        ASSERT_NE(param, nullptr);
        const auto span = static_cast<float>(param->getMax() - param->getMin() + 1);
        param->set((static_cast<float>(value - param->getMin()) + 0.5f) / span);
        ASSERT_EQ(param->getInt(), value);
    }

    // Blocks of `size` frames (the last one shorter) until the song reaches `until`; the host's
    // own notes go to the blocks that hold their frames.
    void run(int64_t until, int32_t size, const std::vector<Played>& hostNotes = {}) {
        while (engine->songStart < until) {
            const auto frames =
                static_cast<int32_t>(std::min<int64_t>(size, until - engine->songStart));
            std::vector<MidiEvent> midi;
            for (const Played& n : hostNotes)
                if (n.at >= engine->songStart && n.at < engine->songStart + frames)
                    midi.push_back(midiMessage(0x90, static_cast<uint8_t>(n.key),
                                               static_cast<uint8_t>(n.velocity),
                                               static_cast<int32_t>(n.at - engine->songStart)));
            host->block(frames, midi);
            engine->songStart += frames;
        }
    }

    // The host's transport, from song position `at`.
    void startHostAt(int32_t at) {
        host->hostPlaying = true;
        host->hostPosition = at;
        engine->songStart = at;
    }

    TempDir dir;
    std::unique_ptr<GrooveEngine> engine;
    std::unique_ptr<Host> host;
};

std::vector<Played> withKey(const std::vector<Played>& notes, int key) {
    std::vector<Played> out;
    std::copy_if(notes.begin(), notes.end(), std::back_inserter(out),
                 [key](const Played& p) { return p.key == key; });
    return out;
}

// At 120 BPM and 48 kHz a quarter note is 24000 frames, a tick 50, a 4/4 bar 96000.
constexpr int64_t kBar = 96000;

// Sixteen sixteenths, a flam two ticks after the ninth and a last note one tick before the bar
// line, velocity 100, each on a key of its own: a note moves by at most 960 frames, far less than
// half the frames between two of the same key.
std::vector<SmfEvent> sixteenths() {
    std::vector<SmfEvent> pattern;
    for (int n = 0; n < 16; ++n)
        pattern.push_back(noteOn(n * 120, 50 + n, 100));
    pattern.push_back(noteOn(962, 67, 100));
    pattern.push_back(noteOn(1919, 66, 100));
    return pattern;
}
constexpr std::size_t kSixteenthsNotes = 18;

// The notes of sixteenths() in `passes` passes from pass `firstPass`, in the order of their frames.
std::vector<Played> straightSixteenths(int64_t firstPass, int64_t passes) {
    std::vector<Played> out;
    for (int64_t pass = firstPass; pass < firstPass + passes; ++pass) {
        for (int n = 0; n < 16; ++n) {
            out.push_back({pass * kBar + n * 6000, 50 + n, 100});
            if (n == 8) out.push_back({pass * kBar + 48100, 67, 100});
        }
        out.push_back({pass * kBar + 95950, 66, 100});
    }
    return out;
}

} // namespace

// Velocities 1, 3, 64, 90, 101 and 127, one bar each at four settings, the setting changed between
// the bars; the host's note of velocity 100 in every bar starts its voice at velocity 100 whatever
// the setting.
TEST(Groove, DynamicsScalesTheRhythmsVelocitiesOnly) {
    const int velocities[] = {1, 3, 64, 90, 101, 127};
    std::vector<SmfEvent> pattern;
    for (int i = 0; i < 6; ++i)
        pattern.push_back(noteOn(i * 240, 38, velocities[i]));
    pattern.push_back(noteOn(1919, 36, 64)); // one bar
    GrooveRig rig(pattern, 4, 2, 48000.0f, 120.0, true);

    struct Case {
        int32_t dynamics;
        std::vector<int> expected; // rounded half up, within 1..127
    };
    const Case cases[] = {
        {100, {1, 3, 64, 90, 101, 127}},
        {50, {1, 2, 32, 45, 51, 64}},     // 0.5 -> 1, 1.5 -> 2, 50.5 -> 51, 63.5 -> 64
        {150, {2, 5, 96, 127, 127, 127}}, // 1.5 -> 2, 4.5 -> 5, 135 and more -> 127
        {133, {1, 4, 85, 120, 127, 127}}, // 1.33, 3.99, 85.12, 119.7, 134.33
    };
    int64_t bar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dynamics);
        rig.set(audio::kDynamics, c.dynamics);
        rig.engine->notes.clear();
        // The host's note lands between two of the rhythm's, so only its voice is new.
        rig.run(bar + 5000, 500);
        rig.run(bar + 5500, 500, {{bar + 5000, 40, 100}});
        const std::vector<Voice> voices = voiceList(*rig.engine);
        const auto host =
            std::find_if(voices.begin(), voices.end(), [](const Voice& v) { return v.note == 40; });
        ASSERT_NE(host, voices.end());
        EXPECT_EQ(host->gain, 100); // velocity 100 of the range up to 127
        rig.run(bar + kBar, 500);
        std::vector<int> played;
        for (const Played& p : withKey(rig.engine->notes, 38))
            played.push_back(p.velocity);
        EXPECT_EQ(played, c.expected);
        EXPECT_EQ(withKey(rig.engine->notes, 40), (std::vector<Played>{{bar + 5000, 40, 100}}));
        bar += kBar;
    }
}

// The note under test (key 38) plays straight in the first pass and swung in the second: the
// positions are computed again when the setting changes. The expected frames count subdivisions
// of the meter at the tempo and rate: at 120 BPM and 48 kHz a sixteenth is 6000 frames and an
// eighth 12000; at 100 BPM and 44.1 kHz a sixteenth is 6615.
TEST(Groove, SwingDelaysTheOffBeatSubdivisionOnTheBars) {
    struct Case {
        const char* name;
        int numerator, denominatorPower;
        double tempo;
        float rate;
        int32_t tick, swing;
        int64_t straight, swung; // frames from the pass's start
    };
    // clang-format off
    const Case cases[] = {
        {"4/4 off-beat sixteenth", 4, 2, 120.0, 48000.0f, 120, 50, 6000, 6000 + 3000},
        {"4/4 at 75 %", 4, 2, 120.0, 48000.0f, 120, 75, 6000, 6000 + 4500},
        {"4/4 on the beat", 4, 2, 120.0, 48000.0f, 240, 75, 12000, 12000},
        {"4/4 within the first sixteenth", 4, 2, 120.0, 48000.0f, 60, 50, 3000, 3000 * 3 / 2},
        {"4/4 within the second sixteenth", 4, 2, 120.0, 48000.0f, 180, 50, 9000, 9000 + 1500},
        {"4/4 last off-beat of the bar", 4, 2, 120.0, 48000.0f, 1800, 50, 90000, 90000 + 3000},
        {"4/4 truncated to the frame", 4, 2, 100.0, 44100.0f, 120, 50, 6615, 9922}, // 9922.5
        {"2/2 swings sixteenths", 2, 1, 120.0, 48000.0f, 120, 50, 6000, 9000},
        {"7/8 off-beat eighth", 7, 3, 120.0, 48000.0f, 240, 50, 12000, 12000 + 6000},
        {"7/8 unpaired seventh eighth", 7, 3, 120.0, 48000.0f, 1500, 50, 75000, 75000},
        // Bar 2 of 7/8 starts at tick 1680: its first off-beat eighth is tick 1920.
        {"7/8 second bar", 7, 3, 120.0, 48000.0f, 1920, 50, 96000, 84000 + 12000 + 6000},
        {"6/8 second pair", 6, 3, 120.0, 48000.0f, 720, 50, 36000, 36000 + 6000},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A note on the downbeat and one on the bar's last tick make the loop whole bars.
        const int32_t barTicks = 480 * 4 * c.numerator / (1 << c.denominatorPower);
        const int32_t bars = c.tick / barTicks + 1;
        GrooveRig rig(
            {noteOn(0, 36, 100), noteOn(c.tick, 38, 100), noteOn(bars * barTicks - 1, 36, 100)},
            c.numerator, c.denominatorPower, c.rate, c.tempo);
        const int64_t loop = std::llround(bars * barTicks * 60.0 / c.tempo / 480 * c.rate);
        rig.run(loop, 512);
        rig.set(audio::kSwing, c.swing);
        rig.run(2 * loop, 512);
        const std::vector<Played> notes = withKey(rig.engine->notes, 38);
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].at, c.straight);
        EXPECT_EQ(notes[1].at, loop + c.swung);
    }
}

// At 0 % the notes are where they are without the controls, also right after they were used:
// from the pass that starts at 0 % on, every note is on its straight frame.
TEST(Groove, BackAtZeroEveryNoteIsStraight) {
    for (const int32_t frames : {64, 1000}) {
        SCOPED_TRACE(frames);
        GrooveRig rig(sixteenths());
        rig.set(audio::kSwing, 60);
        rig.set(audio::kHumanize, 100);
        rig.run(2 * kBar, frames);
        rig.set(audio::kSwing, 0);
        rig.set(audio::kHumanize, 0);
        rig.run(5 * kBar, frames);
        std::vector<Played> late;
        for (const Played& p : rig.engine->notes)
            if (p.at >= 2 * kBar) late.push_back(p);
        EXPECT_EQ(late, straightSixteenths(2, 3));
    }
}

// Six passes of sixteenths() at several settings, in 64- and 1024-frame blocks and twice in the
// same block size, on the instrument's own transport and the host's: the same notes every time;
// each note of each pass exactly once, within its bounds and its own pass; the moves differ from
// pass to pass and reach close to their bounds.
TEST(Groove, HumanizeMovesEveryNoteOnceWithinItsBoundsTheSameWayEveryTime) {
    struct Case {
        int32_t humanize;
        int64_t maxFrames; // 20 ms at 48 kHz: 960 frames at 100 %
        int maxVelocity;
    };
    for (const Case c : {Case{100, 960, 20}, Case{50, 480, 10}, Case{33, 316, 6}}) {
        for (const bool hostTransport : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.humanize << (hostTransport ? " host" : ""));
            std::vector<std::vector<Played>> runs;
            for (const int32_t frames : {1024, 64, 1024}) {
                GrooveRig rig(sixteenths());
                if (hostTransport) rig.startHostAt(0);
                rig.set(audio::kHumanize, c.humanize);
                rig.run(6 * kBar, frames);
                runs.push_back(rig.engine->notes);
            }
            EXPECT_EQ(runs[1], runs[0]);
            EXPECT_EQ(runs[2], runs[0]);
            // The engine takes them in the order of their frames, also where the flam's two notes
            // changed places.
            EXPECT_TRUE(
                std::is_sorted(runs[0].begin(), runs[0].end(),
                               [](const Played& a, const Played& b) { return a.at < b.at; }));

            const std::vector<Played> straight = straightSixteenths(0, 6);
            std::map<int64_t, int> times;             // per straight frame
            std::map<int64_t, int64_t> firstPassMove; // per key
            int64_t largest = 0;
            int largestVelocity = 0;
            bool passesDiffer = false;
            for (const Played& p : runs[0]) {
                const auto nearest =
                    std::find_if(straight.begin(), straight.end(), [&p, &c](const Played& s) {
                        return s.key == p.key && std::abs(s.at - p.at) <= c.maxFrames;
                    });
                ASSERT_NE(nearest, straight.end()) << p;
                const int64_t move = p.at - nearest->at;
                EXPECT_LE(std::abs(p.velocity - 100), c.maxVelocity) << p;
                EXPECT_EQ(p.at / kBar, nearest->at / kBar) << p; // its own pass
                ++times[nearest->at];
                largest = std::max(largest, std::abs(move));
                largestVelocity = std::max(largestVelocity, std::abs(p.velocity - 100));
                if (nearest->at < kBar)
                    firstPassMove[p.key] = move;
                else if (firstPassMove[p.key] != move)
                    passesDiffer = true;
            }
            EXPECT_EQ(times.size(), straight.size());
            for (const auto& [at, count] : times)
                EXPECT_EQ(count, 1) << at;
            EXPECT_GT(largest, c.maxFrames * 3 / 4);
            EXPECT_GT(largestVelocity, c.maxVelocity / 2);
            EXPECT_TRUE(passesDiffer);
        }
    }
}

// The host starts on one of the pattern's notes in the third pass: a note whose own position is
// the start but which moved before it plays at the start, the notes before the start do not play
// unless their moves bring them to it or after, and every later note plays once, whatever the
// block size.
TEST(Groove, HumanizeAfterAStartPlaysNoNoteBeforeIt) {
    int atTheStart = 0;
    for (int n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        const auto start = static_cast<int32_t>(2 * kBar + n * 6000);
        std::vector<std::vector<Played>> runs;
        for (const int32_t frames : {64, 1024}) {
            GrooveRig rig(sixteenths());
            rig.set(audio::kHumanize, 100);
            rig.startHostAt(start);
            rig.run(start + kBar, frames);
            runs.push_back(rig.engine->notes);
        }
        EXPECT_EQ(runs[1], runs[0]);
        std::map<int64_t, int> times;
        for (const Played& p : runs[0]) {
            EXPECT_GE(p.at, start) << p;
            if (p.at == start) ++atTheStart;
            for (const Played& s : straightSixteenths(2, 2))
                if (s.key == p.key && std::abs(s.at - p.at) <= 960) ++times[s.at];
        }
        for (const Played& s : straightSixteenths(2, 2))
            if (s.at >= start && s.at + 960 < start + kBar) {
                EXPECT_EQ(times[s.at], 1) << s;
            }
        std::size_t matched = 0;
        for (const auto& [at, count] : times) {
            EXPECT_EQ(count, 1) << at;
            matched += static_cast<std::size_t>(count);
        }
        EXPECT_EQ(matched, runs[0].size()); // nothing else, such as notes from before the start
    }
    // Some of the notes the host started on moved earlier.
    EXPECT_GT(atTheStart, 0);
}

// The controls turned while the rhythm plays, a new setting every block: a note that a change
// moves behind the playing position before it played plays at once, and one that played already
// does not play again when a change moves it ahead.
TEST(Groove, ControlsTurnedWhilePlayingLoseAndDoubleNoNote) {
    for (const int32_t frames : {64, 500}) {
        SCOPED_TRACE(frames);
        GrooveRig rig(sixteenths());
        for (int32_t block = 0; rig.engine->songStart < 4 * kBar; ++block) {
            rig.set(audio::kHumanize, block * 37 % 101);
            rig.set(audio::kSwing, block * 13 % 76);
            rig.run(rig.engine->songStart + frames, frames);
        }
        // Swing moves a note by up to 75 % of a sixteenth, Humanize by up to 960 frames.
        std::map<int64_t, int> times;
        for (const Played& p : rig.engine->notes)
            for (const Played& s : straightSixteenths(0, 4))
                if (s.key == p.key && std::abs(s.at - p.at) <= 4500 + 960) {
                    EXPECT_EQ(p.at / kBar, s.at / kBar) << p;
                    ++times[s.at];
                }
        EXPECT_EQ(times.size(), 4 * kSixteenthsNotes);
        for (const auto& [at, count] : times)
            EXPECT_EQ(count, 1) << at;
        EXPECT_EQ(rig.engine->notes.size(), 4 * kSixteenthsNotes);
    }
}
