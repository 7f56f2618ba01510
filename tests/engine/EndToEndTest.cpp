// The demo library's rhythms played through an impulse kit: every note-on
// leaves exactly one non-zero output sample, so the rendered onsets can be
// compared with the positions the pattern's ticks give.

#include "EngineFixture.h"
#include "support/FileCopy.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <set>

using namespace zo;
using namespace zo::test;

namespace {

// Renders whole 512-frame blocks until at least total frames are done, so the last block can run
// past total. It collects the song frame of each non-zero left sample. Host fills the buffer with
// -1 before rendering, so a frame the engine leaves unwritten also counts.
std::set<int64_t> renderOnsets(Host& host, int64_t total) {
    std::set<int64_t> onsets;
    for (int64_t done = 0; done < total; done += 512) {
        host.block(512);
        for (std::size_t i = 0; i < 512; ++i)
            if (host.left[i] != 0.0f) onsets.insert(done + static_cast<int64_t>(i));
    }
    return onsets;
}

} // namespace

TEST(EndToEnd, DemoPatternOnsetsFallOnTheirTicks) {
    struct Case {
        double tempo;
        float rate;
        int32_t row;
    };
    // Two rates and two tempos on row 0, and another row at 120 BPM.
    const Case cases[] = {{90.0, 48000.0f, 0}, {133.0, 44100.0f, 0}, {120.0, 44100.0f, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tempo) + " BPM at " + std::to_string(c.rate));
        TempDir dir;
        boost::filesystem::create_directories(dir.path() / "midi-files");
        for (boost::filesystem::directory_iterator
                 it(std::string(TOMBELO_DEMO_DATA_DIR) + "/midi-files"),
             end;
             it != end; ++it)
            if (boost::filesystem::is_regular_file(it->status()))
                copyFile(it->path().string(),
                         (dir.path() / "midi-files" / it->path().filename()).string());
        std::vector<TestKey> keys;
        // Keys 30 to 63 each get a 16-frame file in which only the first frame is non-zero,
        // written at the render rate.
        for (int key = 30; key < 64; ++key)
            keys.push_back(
                {key, {{"k" + std::to_string(key) + ".wav", 0.5f, 0, 4194304, 16, true}}});
        writeTestLibrary(dir, keys, static_cast<uint32_t>(c.rate));

        PluginProcess engine(dir.str());
        Host host(engine, c.rate);
        host.tempo = c.tempo;
        host.loadKit();
        ASSERT_FALSE(engine.getRhythms().empty());
        engine.getRowSelector().select(c.row);
        // Turned off so the limiter's processing stays out of the rendered samples.
        engine.setParameter(audio::kLimiterOnOff, 0.0f);
        engine.setParameter(audio::kStartStop, 1.0f);

        const RowSelection row = engine.getActiveRow();
        const MidiFileData& rhythm = engine.getRhythms()[static_cast<std::size_t>(row.rhythmIndex)];
        const auto& track = rhythm.tracks[static_cast<std::size_t>(row.trackIndex)];
        // At division 480, 120 BPM and 48 kHz: 60000/480 × 48000/120/1000 = 50 samples per tick.
        const double samplesPerTick = 60000.0 / rhythm.division * c.rate / c.tempo / 1000.0;
        // Quarters per bar times samples per quarter: 4/4 at 120 BPM and 48 kHz gives 4 × 24000 =
        // 96000.
        const double samplesPerBar =
            rhythm.numerator / (rhythm.denominator * 0.25) * (c.rate / (c.tempo / 60.0));
        // The loop is the last event rounded up to whole bars. The 1e-11 keeps an exact bar line
        // at one bar instead of two, for example tick 1920 at 50 samples per tick.
        const double bars = std::ceil(track.back().tick * samplesPerTick / samplesPerBar - 1e-11);
        const auto loop = static_cast<int64_t>(bars * samplesPerBar);
        const int64_t total = 2 * loop + 3000;

        std::set<int64_t> expected;
        for (const MidiEvent& e : track) {
            // Only note-ons with a non-zero velocity count as onsets.
            if ((e.data[0] & 0xF0) != 0x90 || e.data[2] == 0) continue;
            const auto p = static_cast<int64_t>(samplesPerTick * e.tick);
            if (p >= loop) continue;
            // Each onset recurs once per loop up to total, for example 6000, then 102000 with a
            // 96000-frame loop.
            for (int64_t at = p; at < total; at += loop)
                expected.insert(at);
        }
        ASSERT_GT(expected.size(), 4u);
        const std::set<int64_t> onsets = renderOnsets(host, total);
        std::set<int64_t> inRange;
        // Drops onsets that fall in the part of the last block past total.
        for (int64_t at : onsets)
            if (at < total) inRange.insert(at);
        EXPECT_EQ(inRange, expected);
    }
}
