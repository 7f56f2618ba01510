/*
 * Tests the parameter classes and AudioData. A parameter keeps the normalized value passed to
 * set(), and each subclass derives a plain value, an integer and display text from it. Float
 * parameters map linearly without clamping, integer parameters give each integer an equal band and
 * clamp, and select parameters give each option an equal band. formatNumber picks the decimals
 * from the magnitude. clone() yields independent copies, and AudioData builds presets whose
 * same-numbered slots hold one shared parameter object.
 */
#include "params/AudioData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zo::audio;

namespace {

// NaN is set to show that it lands on the lowest value or option.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const std::vector<SelectOption> kOnOff{{"Passive", 0}, {"Active", 1}};

} // namespace

TEST(FormatNumber, DecimalsFollowMagnitudeAndSign) {
    struct Case {
        float plain;
        bool showSign;
        const char* text;
    };
    // Below 10 the text has three decimals, below 100 two, below 1000 one, and below a million
    // none. Rounding applies, so 9.9994 gives 9.999, and negative zero prints as +0.000 when the
    // sign is shown.
    const Case cases[] = {
        {0.75f, false, "0.750"},
        {0.75f, true, "+0.750"},
        {0.0f, true, "+0.000"},
        {-0.0f, true, "+0.000"},
        {-5.5f, true, "-5.500"},
        {9.9994f, false, "9.999"},
        {12.5f, false, "12.50"},
        {123.456f, false, "123.5"},
        {-250.25f, false, "-250.2"},
        {1000.0f, true, "+1000"},
        {-1500.4f, false, "-1500"},
        {999999.0f, false, "999999"},
        {1000000.0f, false, "1000000.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatNumber(c.plain, c.showSign), c.text);
    }
}

TEST(AudioParam, BaseKeepsNormalizedAsPlainAndRoundsHalfUp) {
    AudioParam p("Gain", "", 0.25f, false);
    EXPECT_FLOAT_EQ(p.getNormalized(), 0.25f);
    EXPECT_FLOAT_EQ(p.getPlain(), 0.25f);
    EXPECT_EQ(p.getId(), 0);
    // Halves round upward rather than away from zero, so 2.5 gives 3 and -2.5 gives -2.
    p.set(2.5f);
    EXPECT_EQ(p.getInt(), 3);
    p.set(-2.5f);
    EXPECT_EQ(p.getInt(), -2);
    p.set(1e30f); // saturates instead of overflowing
    EXPECT_EQ(p.getInt(), std::numeric_limits<int32_t>::max());
}

TEST(AudioParamFloat, MapsLinearlyAndDoesNotClamp) {
    // With the range 0..1 the plain value equals the normalized one. The last argument adds the
    // '+' to the text.
    AudioParamFloat unit("Master Volume", "dB", 0.0f, 1.0f, 0.75f, true);
    EXPECT_FLOAT_EQ(unit.getNormalized(), 0.75f);
    EXPECT_FLOAT_EQ(unit.getPlain(), 0.75f);
    EXPECT_EQ(unit.getText(), "+0.750");

    AudioParamFloat range("Pan", "", -12.0f, 12.0f, 6.0f, false);
    EXPECT_FLOAT_EQ(range.getNormalized(), 0.75f);
    // Plain = -12 + 0.25 * 24 = -6.
    range.set(0.25f);
    EXPECT_FLOAT_EQ(range.getPlain(), -6.0f);
    EXPECT_EQ(range.getText(), "-6.000");
    // Plain = -12 + 2 * 24 = 36, which lies outside -12..12 because there is no clamping.
    range.set(2.0f); // outside 0..1 gives a plain value outside the range
    EXPECT_FLOAT_EQ(range.getPlain(), 36.0f);
    EXPECT_EQ(range.getInt(), 36);
}

TEST(AudioParamInt, EveryIntegerOwnsAnEqualBand) {
    struct Case {
        float x;
        int32_t value;
    };
    // Plain is 0 + x * 101, and the integer is its floor, clamped to 0..100. For example, 0.0099 *
    // 101 = 0.9999 gives 0, 0.01 * 101 = 1.01 gives 1, and 1.0 gives 101, which is clamped to 100.
    const Case cases[] = {{0.0f, 0},   {0.3f, 30},   {0.5f, 50},   {0.999f, 100},
                          {1.0f, 100}, {-0.5f, 0},   {2.0f, 100},  {kNaN, 0},
                          {-1e30f, 0}, {1e30f, 100}, {0.0099f, 0}, {0.0100f, 1}};
    AudioParamInt p("Limiter", "Percent", 0, 100, 0, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        p.set(c.x);
        EXPECT_EQ(p.getInt(), c.value);
        EXPECT_EQ(p.getText(), std::to_string(c.value));
    }

    p.set(0.3f);
    EXPECT_NEAR(p.getPlain(), 30.3f, 1e-4f); // plain keeps the band position, not the integer
    p.set(1.0f);
    // At 1.0 the plain value stays just below 101, which keeps it inside the band of 100.
    EXPECT_NEAR(p.getPlain(), 100.99999f, 1e-4f);
}

// Below zero too: -100 owns as wide a band as 0 and 100 (truncating toward zero would give 0 a
// band twice as wide and -100 only the normalized value 0 itself).
TEST(AudioParamInt, NegativeIntegersOwnEqualBandsToo) {
    // 201 integers share 0..1, each with a band of about 0.004975. For example, 0.0049 * 201 =
    // 0.985 gives -100, 0.005 * 201 = 1.005 gives -99, and 0.4976 * 201 = 100.0176 gives 0.
    AudioParamInt p("Pan", "", -100, 100, 0, true);
    EXPECT_EQ(p.getInt(), 0);
    const struct {
        float x;
        int32_t value;
    } cases[] = {{0.0f, -100}, {0.004f, -100}, {0.0049f, -100}, {0.005f, -99}, {0.4970f, -1},
                 {0.4976f, 0}, {0.5f, 0},      {0.5025f, 1},    {1.0f, 100}};
    for (const auto& c : cases) {
        p.set(c.x);
        EXPECT_EQ(p.getInt(), c.value) << c.x;
    }
    // (v + 100) / 200 always falls inside the band of v; for v = 0, 0.5 * 201 = 100.5 gives 0.
    for (int32_t v = -100; v <= 100; ++v) {
        p.set(static_cast<float>(v + 100) / 200.0f);
        EXPECT_EQ(p.getInt(), v);
    }
}

TEST(AudioParamInt, InitialValueAndSignedText) {
    AudioParamInt p("Steps", "", 2, 10, 6, true);
    // The start value maps as (6 - 2) / (10 - 2) = 0.5, and 0.5 * 9 bands = 4.5 floors back to 2 +
    // 4 = 6.
    EXPECT_FLOAT_EQ(p.getNormalized(), 0.5f);
    EXPECT_EQ(p.getInt(), 6);
    EXPECT_EQ(p.getText(), "+6");
    p.set(0.0f);
    EXPECT_EQ(p.getInt(), 2);
    EXPECT_EQ(p.getText(), "+2");
}

TEST(AudioParamSelect, BandsSelectOptionsAndClampIndex) {
    struct Case {
        float x;
        uint32_t index;
    };
    // With two options each band is 0.5 wide, so 0.49 gives 0 and 0.5 gives 1. Values of 1.0 and
    // above clamp to the last option, and negative values and NaN give the first.
    const Case cases[] = {{0.0f, 0}, {0.49f, 0}, {0.5f, 1}, {1.0f, 1},
                          {5.0f, 1}, {-1.0f, 0}, {kNaN, 0}};
    AudioParamSelect p("Limiter On/Off", "", kOnOff, 0);
    EXPECT_EQ(p.getNormalized(), 0.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        p.set(c.x);
        EXPECT_EQ(p.getIndex(), c.index);
        EXPECT_EQ(p.getInt(), static_cast<int32_t>(c.index));
        EXPECT_FLOAT_EQ(p.getPlain(), static_cast<float>(c.index));
        EXPECT_EQ(p.getText(), kOnOff[c.index].name);
        EXPECT_EQ(p.getOptionValue(), kOnOff[c.index].value);
    }
}

TEST(AudioParamSelect, OptionValuesAndEmptyList) {
    AudioParamSelect p("Mode", "", kOnOff, 1);
    // The first argument is an option index, and an index past the list is ignored. Option 1 is
    // the current one, so getOptionValue returns the new 42.
    p.setOptionValue(1, 42);
    p.setOptionValue(2, 7); // outside the list: ignored
    EXPECT_EQ(p.getOptionValue(), 42);
    ASSERT_EQ(p.getOptions().size(), 2u);

    // With no options, the index falls to 0, the text is empty and the option value is 0.
    p.setOptions({});
    p.set(0.7f);
    EXPECT_EQ(p.getIndex(), 0u);
    EXPECT_EQ(p.getText(), "");
    EXPECT_EQ(p.getOptionValue(), 0);
}

TEST(AudioParam, CloneCopiesEverythingAndIsIndependent) {
    AudioParamSelect select("Start / Stop", "", kOnOff, 0);
    select.setId(7);
    select.set(1.0f);
    auto copy = select.clone();
    auto* selectCopy = dynamic_cast<AudioParamSelect*>(copy.get());
    ASSERT_NE(selectCopy, nullptr);
    EXPECT_EQ(selectCopy->getId(), 7);
    EXPECT_EQ(selectCopy->getText(), "Active");
    EXPECT_EQ(selectCopy->getName(), "Start / Stop");

    // Changing the copy's options and value leaves the original's list and selection untouched.
    selectCopy->setOptions({{"Off", 0}});
    selectCopy->set(0.0f);
    EXPECT_EQ(select.getOptions().size(), 2u);
    EXPECT_EQ(select.getText(), "Active");

    AudioParamInt limiter("Limiter", "Percent", 0, 100, 30, false);
    auto intCopy = limiter.clone();
    EXPECT_EQ(intCopy->getInt(), 30);
    EXPECT_EQ(intCopy->getText(), "30");
    EXPECT_EQ(intCopy->getUnit(), "Percent");
    limiter.set(1.0f);
    EXPECT_EQ(intCopy->getInt(), 30);
}

TEST(AudioData, PresetsShareTheParameterOfASlot) {
    // The arguments are 16 presets of 8 slots each. Slots start empty, so param(2) is null until
    // setParam fills it.
    AudioData data(16, 8);
    ASSERT_EQ(data.presets.size(), 16u);
    for (std::size_t i = 0; i < data.presets.size(); ++i) {
        EXPECT_EQ(data.presets[i]->name, "Preset " + std::to_string(i));
        EXPECT_EQ(data.presets[i]->params.size(), 8u);
    }
    EXPECT_EQ(data.current, 0);
    EXPECT_EQ(data.param(2), nullptr);

    auto p = std::make_shared<AudioParamFloat>("Reverb", "dB", 0.0f, 1.0f, 0.0f, true);
    // The same object goes into slot 2 of every preset, so a value set through any preset is seen
    // through param(2).
    data.setParam(2, p);
    for (const auto& preset : data.presets)
        EXPECT_EQ(preset->params[2], p);

    data.presets[3]->params[2]->set(0.5f);
    EXPECT_FLOAT_EQ(data.param(2)->getNormalized(), 0.5f);
    EXPECT_EQ(data.sharedParam(2), p);

    // Slot 8 is past the 8 slots: setParam throws out_of_range, while param returns null.
    EXPECT_THROW(data.setParam(8, p), std::out_of_range);
    EXPECT_EQ(data.param(8), nullptr);
}
