/*
 * Checks that OwnTempo::middleOf takes the midpoint of a "low - high" range text and gives 0 for
 * empty, unnumbered, half or reversed ranges. It also checks that an OwnTempo follows the selected
 * rhythm's range until the user sets a tempo, which then stays, clamped to kMinimum..kMaximum.
 */
#include "plugin/OwnTempo.h"

#include "rhythms/RhythmLibrary.h"

#include <gtest/gtest.h>

#include <limits>

namespace zo::plugin {
namespace {

TEST(OwnTempo, TheMiddleOfATempoRange) {
    const struct {
        const char* range;
        double middle;
    } cases[] = {{"80 - 100", 90.0}, {"70 - 120", 95.0}, {"60 - 150", 105.0}, {"90-110", 100.0},
                 {"", 0.0},          {"fast", 0.0},      {"80 -", 0.0},       {"120 - 80", 0.0}};
    // Each expected middle is (low + high) / 2, e.g. "60 - 150" gives 105; the streamed range
    // names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(OwnTempo::middleOf(c.range), c.middle) << c.range;
}

TEST(OwnTempo, FollowsTheSelectedRhythmUntilTheUserSetsOne) {
    OwnTempo tempo;
    EXPECT_EQ(tempo.get(), OwnTempo::kWithoutRange);
    tempo.followRhythm(0);
    EXPECT_EQ(tempo.get(), OwnTempo::middleOf(tempoRangeText(0)));
    EXPECT_GT(tempo.get(), 0.0);
    tempo.followRhythm(2);
    EXPECT_EQ(tempo.get(), OwnTempo::middleOf(tempoRangeText(2)));
    tempo.followRhythm(40); // past the table of ranges
    EXPECT_EQ(tempo.get(), OwnTempo::kWithoutRange);

    EXPECT_FALSE(tempo.isSetByUser());
    tempo.set(133.5);
    EXPECT_TRUE(tempo.isSetByUser());
    tempo.followRhythm(1);
    EXPECT_EQ(tempo.get(), 133.5) << "the user's tempo stays";
    tempo.set(1000.0);
    EXPECT_EQ(tempo.get(), OwnTempo::kMaximum);
    tempo.set(-5.0);
    EXPECT_EQ(tempo.get(), OwnTempo::kMinimum);
    // NaN fails both bounds, yet it lands on kMinimum rather than passing through.
    tempo.set(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(tempo.get(), OwnTempo::kMinimum);
}

} // namespace
} // namespace zo::plugin
