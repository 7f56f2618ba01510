/*
 * Checks PluginAudioData's parameters as built. It checks each listed parameter's name, unit, text
 * and values on creation. It checks that all sixteen presets share the engine's parameter objects,
 * so a change made through any preset is seen by the engine. It checks where the Limiter On/Off
 * switch flips, and that the shape and stroke controls carry identifiers of their own.
 */
#include "params/PluginAudioData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zo::audio;

TEST(PluginAudioData, InitialParameters) {
    struct Row {
        int32_t index;
        const char* name;
        const char* unit;
        const char* text;
        float normalized;
        int32_t asInt;
    };
    const Row rows[] = {
        {kMasterVolume, "Master Volume", "dB", "+0.750", 0.75f, 1},
        {kReverb, "Reverb", "dB", "+0.000", 0.0f, 0},
        {kLimiter, "Limiter", "Percent", "30", 0.3f, 30},
        {kLimiterOnOff, "Limiter On/Off", "", "Active", 1.0f, 1},
        {kMakeUp, "Make Up", "Percent", "15", 0.15f, 15},
        {kStartStop, "Start / Stop", "", "Passive", 0.0f, 0},
        {kTune, "Tune", "cents", "+0", 0.5f, 0},
        {kBendRange, "Bend Range", "st", "2", 2.0f / 12.0f, 2},
        {kDynamics, "Dynamics", "%", "100", 0.5f, 100},
        {kSwing, "Swing", "%", "0", 0.0f, 0},
        {kHumanize, "Humanize", "%", "0", 0.0f, 0},
        {strokeParam(0, kStrokeLevel), "Dum Level", "dB", "+0.000", 60.0f / 66.0f, 0},
        {strokeParam(0, kStrokePan), "Dum Pan", "", "+0", 0.5f, 0},
        {strokeParam(9, kStrokeTune), "Open Tek Tune", "cents", "+0", 0.5f, 0},
        {strokeParam(9, kStrokeMute), "Open Tek Mute", "", "Off", 0.0f, 0},
    };
    const PluginAudioData data;
    for (const auto& row : rows) {
        // Tags every failure in the loop with the row's parameter name, so a failing expectation
        // names its parameter.
        SCOPED_TRACE(row.name);
        const AudioParam* p = data.param(static_cast<std::size_t>(row.index));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(), row.name);
        EXPECT_EQ(p->getUnit(), row.unit);
        EXPECT_EQ(p->getText(), row.text);
        EXPECT_FLOAT_EQ(p->getNormalized(), row.normalized);
        EXPECT_EQ(p->getInt(), row.asInt);
    }
    // The plain values differ from getInt: Limiter at normalized 0.3 reads 30 as an integer but
    // 30.3 as plain, and Make Up at 0.15 reads 15 and 15.15.
    EXPECT_NEAR(data.param(kLimiter)->getPlain(), 30.3f, 1e-4f);
    EXPECT_NEAR(data.param(kMakeUp)->getPlain(), 15.15f, 1e-4f);
    EXPECT_FLOAT_EQ(data.param(kLimiterOnOff)->getPlain(), 1.0f);
}

TEST(PluginAudioData, SharedParametersInSixteenPresets) {
    const PluginAudioData data;
    ASSERT_EQ(data.presets.size(), 16u);
    EXPECT_EQ(data.presets.back()->name, "Preset 15");
    for (const auto& preset : data.presets) {
        ASSERT_EQ(preset->params.size(), 53u);
        // The first two slots of every preset hold no parameter.
        EXPECT_EQ(preset->params[0], nullptr);
        EXPECT_EQ(preset->params[1], nullptr);
        // Compares pointers, so each preset must hold the very object the engine reads, not a
        // copy.
        for (int32_t i = kFirstPluginParam; i <= kLastShapeParam; ++i)
            EXPECT_EQ(preset->params[static_cast<std::size_t>(i)].get(),
                      data.param(static_cast<std::size_t>(i)));
    }

    // A change made through another preset is what the engine (preset 0) reads.
    data.presets[3]->params[kLimiter]->set(0.5f);
    EXPECT_EQ(data.param(kLimiter)->getInt(), 50);
}

TEST(PluginAudioData, LimiterSwitchFollowsItsBands) {
    PluginAudioData data;
    AudioParam* onOff = data.param(kLimiterOnOff);
    // The switch reads 0 ("Passive") at 0.4 and 1 at 0.5, so it flips at half way.
    onOff->set(0.4f);
    EXPECT_EQ(onOff->getInt(), 0);
    EXPECT_EQ(onOff->getText(), "Passive");
    onOff->set(0.5f);
    EXPECT_EQ(onOff->getInt(), 1);
}

// The state finds a control by its identifier: the new controls need identifiers of their own, or
// an older state would hand them the values of the six first parameters (whose identifiers are
// empty).
TEST(PluginAudioData, ShapeControlsHaveDistinctIdentifiers) {
    const PluginAudioData data;
    std::vector<int32_t> ids;
    for (int32_t i = kFirstShapeParam; i <= kLastShapeParam; ++i) {
        const int32_t id = data.param(static_cast<std::size_t>(i))->getId();
        EXPECT_NE(id, 0) << i;
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    // After sorting, any repeated identifier would sit next to its twin, and adjacent_find would
    // find it.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // The identifier packs four characters into one int32, one byte each, with the first character
    // in the top byte.
    EXPECT_EQ(data.param(static_cast<std::size_t>(strokeParam(0, kStrokeLevel)))->getId(),
              int32_t(('l' << 24) | ('0' << 16) | ('3' << 8) | '6'));
}
