/*
 * Drives the process shell through the InstanceTest fixture, and through PluginInstance and
 * CTemplateNoUIProcessRTAS objects built directly, to check what a host sees. It covers the
 * control list with its names, IDs and texts, and how control values reach the engine's normalized
 * parameters. It covers how the controls chunk and the MIDI chunk are saved and restored, and how
 * bypass, room outputs, meters, MIDI and transport pass through render. The fixture's recorder
 * collects the events, time info and sample rate the engine receives for each block. The later
 * tests build the shell themselves to check the editor bridge, a host edit sink, a host without
 * MIDI clients and the effect type's own factory.
 */
#include "HostFixture.h"

#include "host/ChunkData.h"
#include "host/HostValue.h"
#include "host/PluginEntry.h"
#include "params/PluginAudioData.h"
#include "support/Folders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace zo;
using namespace zo::host;
using namespace zo::test;

namespace {

// The bypass, the six parameters, "Pattern", then the drum's shape and the groove.
constexpr int32_t kControls = 8 + audio::kLastShapeParam - audio::kFirstShapeParam + 1;

const int32_t kInitialValues[] = {1073741823, INT32_MIN,   -858993408,
                                  INT32_MAX,  -1503238528, INT32_MIN};

// Reads an engine parameter's normalized value by slot, so a test can check what a control change
// did to the engine and not only what the shell stored.
float normalized(PluginInstance& instance, int32_t slot) {
    return instance.engine()
        ->getAudioData()
        ->param(static_cast<std::size_t>(slot))
        ->getNormalized();
}

// Wraps a writer's entries in a complete chunk with MakeChunk; in these tests the header it adds
// is 56 bytes, so byte 56 is the first entry byte.
std::vector<uint8_t> chunkOf(const CChunkWriter& writer) {
    return MakeChunk(writer.Data());
}

} // namespace

// Control indices start at 1: 1 is the bypass, 2 to 7 the six continuous parameters, 8 "Pattern",
// and 9 onward the shape and groove controls.
TEST_F(InstanceTest, ControlsAreTheBypassTheSixParametersAndThePatternThenTheShape) {
    const char* names[] = {"Master Bypass",  "Master Volume", "Reverb",       "Limiter",
                           "Limiter On/Off", "Make Up",       "Start / Stop", "Pattern"};
    ASSERT_EQ(instance.controlCount(), kControls);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(instance.controlName(i), names[i - 1]) << i;
    // The six parameters start at their defaults, so value and default both agree with
    // kInitialValues.
    for (int i = 2; i <= 7; ++i) {
        EXPECT_EQ(instance.controlValue(i), kInitialValues[i - 2]) << i;
        EXPECT_EQ(instance.controlDefault(i), kInitialValues[i - 2]) << i;
    }
    // The text shows that 1073741823 maps to 0.75 of the range from INT32_MIN to INT32_MAX.
    EXPECT_EQ(instance.controlText(2), "+0.750");
    // Control 7 ("Start / Stop") at INT32_MIN reads "Passive".
    EXPECT_EQ(instance.controlText(7), "Passive");

    CTemplateNoUIProcessRTAS& p = instance.process();
    const CPluginControl* bypass = p.GetControl(1);
    // The bypass carries its long and short names separated by a newline, and it is a discrete
    // on/off control with its own four-character ID.
    EXPECT_EQ(bypass->GetNames(), "Master Bypass\nBypass");
    EXPECT_EQ(bypass->GetID(), FourCC("bypa"));
    EXPECT_FALSE(bypass->IsContinuous());
    EXPECT_EQ(p.GetMasterBypassControlIndex(), 1);
    EXPECT_FALSE(p.IsBypassed());
    EXPECT_EQ(instance.controlText(1), "Off");
    for (int i = 2; i <= 7; ++i) {
        // Each of the six parameters is a linear control over the whole int32 range and has no ID,
        // unlike the shape controls below, which each have one.
        const auto* c = dynamic_cast<const CPluginControl_Linear*>(p.GetControl(i));
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->GetID(), 0u);
        EXPECT_EQ(c->GetMin(), INT32_MIN);
        EXPECT_EQ(c->GetMax(), INT32_MAX);
        EXPECT_EQ(c->GetStep(), 0.1);
    }

    // After "Pattern", parameter slot 8 on, each under its own identifier.
    const struct {
        int32_t slot;
        const char* name;
        OSType id;
        const char* text;
    } shape[] = {
        {audio::kTune, "Tune", FourCC("tune"), "+0"},
        {audio::kBendRange, "Bend Range", FourCC("bend"), "2"},
        {audio::kDynamics, "Dynamics", FourCC("dyna"), "100"},
        {audio::kSwing, "Swing", FourCC("swng"), "0"},
        {audio::kHumanize, "Humanize", FourCC("humz"), "0"},
        {audio::strokeParam(0, audio::kStrokeLevel), "Dum Level", FourCC("l036"), "+0.000"},
        {audio::strokeParam(9, audio::kStrokeMute), "Open Tek Mute", FourCC("m046"), "Off"},
    };
    // Shape controls start at index 9 and follow their slot directly: the control index is the
    // slot plus one, and GetParameterSlot maps back.
    EXPECT_EQ(p.GetFirstShapeControlIndex(), 9);
    for (const auto& c : shape) {
        const int32_t index = p.GetControlIndexOfSlot(c.slot);
        EXPECT_EQ(index, c.slot + 1) << c.name;
        EXPECT_EQ(p.GetParameterSlot(index), c.slot) << c.name;
        EXPECT_EQ(instance.controlName(index), c.name);
        EXPECT_EQ(p.GetControl(index)->GetID(), c.id) << c.name;
        EXPECT_EQ(instance.controlText(index), c.text) << c.name;
    }
    // One past the last control has no control object, and setting it returns a nonzero status.
    EXPECT_EQ(p.GetControl(kControls + 1), nullptr);
    EXPECT_NE(p.SetControlValue(kControls + 1, 0), 0);
}

// Each step sets a control, then checks the stored host value, the engine's normalized value, the
// display text and the engine's internal playing flag. Control 7 drives playing: 0, which maps to
// 0.5, already reads "Active" and starts play, and INT32_MIN stops it.
TEST_F(InstanceTest, MovingAControlSetsTheEnginesParameter) {
    const struct {
        int index;
        int32_t value;
        float normalized;
        const char* text;
        bool playing;
    } steps[] = {
        {2, INT32_MAX, 1.0f, "+1.000", false},  {2, INT32_MIN, 0.0f, "+0.000", false},
        {2, 0, 0.5f, "+0.500", false},          {7, INT32_MAX, 1.0f, "Active", true},
        {7, INT32_MIN, 0.0f, "Passive", false}, {7, 0, 0.5f, "Active", true},
    };
    // Held as a reference, so each read inside the loop sees the engine's flag as it is after that
    // step.
    const AudioTimeInfo& internal = instance.engine()->getTimeInfo().internal;
    for (const auto& s : steps) {
        instance.setControlValue(s.index, s.value);
        EXPECT_EQ(instance.controlValue(s.index), s.value);
        EXPECT_EQ(normalized(instance, s.index), s.normalized) << s.index << " " << s.value;
        EXPECT_EQ(instance.controlText(s.index), s.text) << s.index << " " << s.value;
        EXPECT_EQ(internal.playing.load(), s.playing) << s.index << " " << s.value;
    }
    // The bypass reaches no parameter; render asks the library.
    instance.setControlValue(1, 1);
    EXPECT_TRUE(instance.process().IsBypassed());
    EXPECT_EQ(instance.controlText(1), "On");
    // The bypass changes no engine parameter: control 2 keeps the 0.5 from its last step.
    EXPECT_EQ(normalized(instance, 2), 0.5f);
}

// Builds the expected saved state by hand: 56 zero bytes, with bytes 2 and 3 holding the total
// length high byte first, then the six parameter entries, the pattern entries and one entry for
// each shape slot.
TEST_F(InstanceTest, ControlsChunkBeginsWithTheSixHostValuesAfterInstantiation) {
    // The six parameters as double entries, each annotated with the kInitialValues value it holds.
    const std::vector<uint8_t> data = {
        1,   1,   1, 1,                                                 //
        'd', '_', 0, 0, 0x41, 0xCF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, // 1073741823
        'd', '_', 0, 0, 0xC1, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // -2147483648
        'd', '_', 0, 0, 0xC1, 0xC9, 0x99, 0x99, 0x80, 0x00, 0x00, 0x00, // -858993408
        'd', '_', 0, 0, 0x41, 0xDF, 0xFF, 0xFF, 0xFF, 0xC0, 0x00, 0x00, // 2147483647
        'd', '_', 0, 0, 0xC1, 0xD6, 0x66, 0x66, 0x60, 0x00, 0x00, 0x00, // -1503238528
        'd', '_', 0, 0, 0xC1, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // -2147483648
    };
    // Then the pattern: "Pattern" at row 0, the row and the switch setting (an empty library
    // has no file and track to name).
    CChunkWriter pattern(data);
    // "Pattern" is saved at its initial value, INT32_MIN.
    pattern.AddDouble("ptrn", INT32_MIN);
    pattern.AddLong("Pattern Row", 0);
    pattern.AddLong("Pattern At Once", 0);
    // Then the drum's shape and the groove, each at its default, under its own key.
    for (int32_t slot = audio::kFirstShapeParam; slot <= audio::kLastShapeParam; ++slot) {
        const audio::AudioParam* param =
            instance.engine()->getAudioData()->param(static_cast<std::size_t>(slot));
        // Each shape entry is keyed by the parameter's own ID and holds the host value of its
        // current normalized value, so the expectation follows the engine's defaults and not fixed
        // numbers.
        pattern.AddDouble(ChunkKey(static_cast<OSType>(param->getId())),
                          toHostValue(param->getNormalized()));
    }
    std::vector<uint8_t> expected(56, 0);
    const auto total = static_cast<uint32_t>(56 + pattern.Data().size());
    // Only two length bytes are written, so this expectation holds only while the whole chunk
    // stays under 65536 bytes.
    expected[2] = static_cast<uint8_t>(total >> 8);
    expected[3] = static_cast<uint8_t>(total);
    expected.insert(expected.end(), pattern.Data().begin(), pattern.Data().end());

    instance.setControlValue(1, 1); // the bypass is never saved
    EXPECT_EQ(instance.saveState(), expected);

    CTemplateNoUIProcessRTAS& p = instance.process();
    // The shell offers the controls chunk and the MIDI connection chunk, in that order.
    EXPECT_EQ(p.GetChunkCodes(), (std::vector<OSType>{FourCC("elck"), FourCC("midi")}));
    EXPECT_EQ(p.GetChunkName(FourCC("elck")), "Complete Controls State");
    EXPECT_EQ(p.GetChunkName(FourCC("midi")), "MIDI Connection Data");
    int32_t size = 0;
    EXPECT_EQ(p.GetChunkSize(FourCC("elck"), &size), 0);
    EXPECT_EQ(size, 192 + 45 * 16);
}

// A state saved before the shape and groove controls existed still restores everything it holds,
// and gives every new control its default (the sound the state was saved with); a state with
// them gives them back and saves again as it was.
TEST_F(InstanceTest, ShapeControlsRestoreFromOldAndNewStates) {
    CTemplateNoUIProcessRTAS& p = instance.process();
    const int32_t swing = p.GetControlIndexOfSlot(audio::kSwing);
    const int32_t kaLevel = p.GetControlIndexOfSlot(audio::strokeParam(4, audio::kStrokeLevel));
    const int32_t dumMute = p.GetControlIndexOfSlot(audio::strokeParam(0, audio::kStrokeMute));
    const int32_t tune = p.GetControlIndexOfSlot(audio::kTune);
    // Defaults are read before any change, so they can be compared with the values after the old
    // state is restored.
    const int32_t defaults[] = {instance.controlDefault(swing), instance.controlDefault(kaLevel),
                                instance.controlDefault(dumMute), instance.controlDefault(tune)};

    // Old: the six parameters, "Pattern" and the pattern's entries, as saved before.
    CChunkWriter old;
    // The old layout: six unnamed double entries and the pattern entries, with no shape keys at
    // all.
    for (int32_t v : {10, 20, 30, 40, 50, 60})
        old.AddDouble("", v);
    old.AddDouble("ptrn", INT32_MIN);
    old.AddLong("Pattern Row", 0);
    old.AddLong("Pattern At Once", 0);
    const auto oldState = chunkOf(old);

    // INT32_MAX reads as "75" for swing and as "On" for the Dum mute; the other two values only
    // need to come back unchanged.
    const int32_t changed[] = {INT32_MAX, -1000000, INT32_MAX, 123456789};
    const int32_t indices[] = {swing, kaLevel, dumMute, tune};
    for (int i = 0; i < 4; ++i)
        instance.setControlValue(indices[i], changed[i]);
    // Saved with the changed shape values, for the second restore below.
    const std::vector<uint8_t> newState = instance.saveState();
    EXPECT_EQ(instance.controlText(swing), "75");
    EXPECT_EQ(instance.controlText(dumMute), "On");

    // The old state sets controls 2 to 7 to 10 through 60 in order, and puts every shape control
    // it lacks back to its default, both in the host value and in the engine parameter.
    ASSERT_TRUE(instance.restoreState(oldState.data(), oldState.size()));
    for (int i = 2; i <= 7; ++i)
        EXPECT_EQ(instance.controlValue(i), 10 * (i - 1)) << i;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(instance.controlValue(indices[i]), defaults[i]) << indices[i];
        EXPECT_EQ(normalized(instance, p.GetParameterSlot(indices[i])), fromHostValue(defaults[i]))
            << indices[i];
    }

    // Restoring the new state brings the changed values back, and saving again at once gives the
    // same chunk byte for byte.
    ASSERT_TRUE(instance.restoreState(newState.data(), newState.size()));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(instance.controlValue(indices[i]), changed[i]) << indices[i];
    EXPECT_EQ(instance.controlText(swing), "75");
    EXPECT_EQ(instance.saveState(), newState);

    // A value that means nothing (not a number) gives the control its default too.
    CChunkWriter nan;
    // A NaN under the swing key counts as no value: swing goes back to its default instead of
    // keeping INT32_MAX.
    nan.AddDouble("swng", std::nan(""));
    const auto nanState = chunkOf(nan);
    // Swing is moved off its default first, so the restore has a change to undo.
    instance.setControlValue(swing, changed[0]);
    ASSERT_TRUE(instance.restoreState(nanState.data(), nanState.size()));
    EXPECT_EQ(instance.controlValue(swing), defaults[0]);
}

TEST_F(InstanceTest, RestoringSetsTheControlsBackAndLeavesTheBypass) {
    // Saved with the initial values and the bypass off.
    const std::vector<uint8_t> saved = instance.saveState();
    instance.setControlValue(2, INT32_MAX);
    instance.setControlValue(4, INT32_MIN);
    // Bypass is switched on only after saving; the restore must leave it on.
    instance.setControlValue(1, 1);

    ASSERT_TRUE(instance.restoreState(saved.data(), saved.size()));
    for (int i = 2; i <= 7; ++i)
        EXPECT_EQ(instance.controlValue(i), kInitialValues[i - 2]) << i;
    // 0.75 and 0.3 are the engine's readings of the initial host values of controls 2 and 4.
    EXPECT_EQ(normalized(instance, 2), 0.75f);
    EXPECT_EQ(normalized(instance, 4), 0.3f);
    EXPECT_EQ(instance.controlText(4), "30");
    EXPECT_TRUE(instance.process().IsBypassed());

    // Even a chunk that names the bypass does not switch it.
    CChunkWriter withBypass;
    // An entry under the bypass's own ID still leaves the bypass as it is.
    withBypass.AddLong("bypa", 0);
    const auto chunk = chunkOf(withBypass);
    ASSERT_TRUE(instance.restoreState(chunk.data(), chunk.size()));
    EXPECT_TRUE(instance.process().IsBypassed());
}

TEST_F(InstanceTest, RestoreTakesEntriesOfTheControlsKindInWrittenOrder) {
    // Six double entries mixed with entries of other kinds and one double under a different key;
    // only the unnamed doubles land on controls 2 to 7, in written order.
    CChunkWriter six;
    six.AddLong("", 5); // discrete: no continuous control takes it
    for (int32_t v : {10, 20, 30}) {
        six.AddDouble("", v);
        // Float entries take no control either.
        six.AddFloat("", 1.0f);
    }
    six.AddDouble("other", 99.0);
    for (int32_t v : {40, 50, 60})
        six.AddDouble("", v);
    CChunkWriter two;
    // Fewer entries than controls wrap around: the two values repeat over all six controls, and
    // 8.4 lands as 8.
    two.AddDouble("", -7.0);
    two.AddDouble("", 8.4);
    CChunkWriter clamped;
    // Values beyond the int32 range clamp to its ends, and the short between them takes no
    // control, so the clamped pair alternates over the six controls.
    clamped.AddDouble("", 1e12);
    clamped.AddDouble("", -1e12);
    clamped.AddShort("", 3);

    auto noMarker = chunkOf(six);
    // Zeroing byte 56, the first byte after the header, keeps restore reporting success, but no
    // control changes.
    noMarker[56] = 0;
    auto truncated = chunkOf(six);
    // Dropping the last byte makes restore fail, and again no control changes.
    truncated.pop_back();

    const int32_t unchanged[] = {1, 2, 3, 4, 5, 6};
    const struct {
        const char* name;
        std::vector<uint8_t> chunk;
        bool accepted;
        int32_t values[6];
    } cases[] = {
        {"six in order", chunkOf(six), true, {10, 20, 30, 40, 50, 60}},
        {"two, wrapping", chunkOf(two), true, {-7, 8, -7, 8, -7, 8}},
        {"out of range",
         chunkOf(clamped),
         true,
         {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
        {"no marker", noMarker, true, {1, 2, 3, 4, 5, 6}},
        {"truncated", truncated, false, {1, 2, 3, 4, 5, 6}},
    };
    // Each case starts from controls 2 to 7 at 1 to 6, so any control the restore did not touch is
    // visible, and the engine's normalized values must agree with the host values.
    for (const auto& c : cases) {
        for (int i = 2; i <= 7; ++i)
            instance.setControlValue(i, unchanged[i - 2]);
        EXPECT_EQ(instance.restoreState(c.chunk.data(), c.chunk.size()), c.accepted) << c.name;
        for (int i = 2; i <= 7; ++i) {
            EXPECT_EQ(instance.controlValue(i), c.values[i - 2]) << c.name << ", control " << i;
            EXPECT_EQ(normalized(instance, i), fromHostValue(c.values[i - 2]))
                << c.name << ", control " << i;
        }
    }
}

TEST_F(InstanceTest, MIDIChunkRecordsTheInstanceAndRestoresTheConnection) {
    CTemplateNoUIProcessRTAS& p = instance.process();
    // The shell registers a MIDI node at setup, and the midi chunk records its positive instance
    // ID as a single long entry.
    const int32_t id = p.GetMIDIInstanceID();
    ASSERT_GT(id, 0);
    std::vector<uint8_t> chunk;
    ASSERT_EQ(p.GetChunk(FourCC("midi"), chunk), 0);
    CChunkWriter expected;
    expected.AddLong("Instance ID", id);
    EXPECT_EQ(chunk, MakeChunk(expected.Data()));
    EXPECT_EQ(chunk.size(), 56u + 24u);

    // The cases run in sequence on the same node, so a rejected chunk leaves the source from the
    // case before. Instance ID outranks Node ID, which outranks OMS Node ID, whatever the written
    // order. A chunk with none of the three returns -7082 and keeps source 6.
    const struct {
        std::vector<std::pair<std::string, int32_t>> entries;
        int32_t status;
        int32_t source;
    } cases[] = {
        {{{"Instance ID", 11}}, 0, 11},
        {{{"Node ID", 12}}, 0, 12},
        {{{"OMS Node ID", 13}}, 0, 13},
        {{{"OMS Node ID", 3}, {"Node ID", 4}, {"Instance ID", 5}}, 0, 5},
        {{{"OMS Node ID", 3}, {"Node ID", 6}}, 0, 6},
        {{{"Other", 14}}, -7082, 6},
        {{}, -7082, 6},
    };
    for (const auto& c : cases) {
        CChunkWriter w;
        for (const auto& [key, value] : c.entries)
            w.AddLong(key, value);
        const auto restore = MakeChunk(w.Data());
        EXPECT_EQ(p.SetChunk(FourCC("midi"), restore.data(), restore.size()), c.status);
        EXPECT_EQ(p.GetMIDINode()->GetSource(), c.source);
    }
}

TEST_F(InstanceTest, BypassCopiesInputsAndLeavesTheEngineAlone) {
    // A sample rate, a transport and a note-on are all offered while bypassed; none of them may
    // reach the engine.
    instance.setSampleRate(48000.0);
    instance.setTransport(140.0, true, 9600);
    instance.setControlValue(1, 1);
    const uint8_t noteOn[] = {0x99, 36, 100};
    instance.addMidi(0, noteOn, 3);

    Block b(64);
    for (std::size_t i = 0; i < 64; ++i) {
        b.inL[i] = 0.01f * static_cast<float>(i);
        b.inR[i] = -0.02f * static_cast<float>(i);
    }
    render(b);
    // Bypass copies each input channel exactly to its output.
    EXPECT_EQ(b.outL, b.inL);
    EXPECT_EQ(b.outR, b.inR);
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_TRUE(recorder->eventsPerBlock.empty());
    const AudioTimeInfoDouble& t = recorder->getTimeInfo();
    EXPECT_EQ(t.host.tempo, 0.0);
    EXPECT_EQ(t.internal.tempo, 0.0);
    EXPECT_FALSE(t.host.playing.load());
    EXPECT_EQ(t.host.samplePosition, 0);
    // The engine is still at 44100, not the 48000 set above, because no setup passed to it during
    // the bypassed block.
    EXPECT_EQ(recorder->getSampleRate(), 44100.0f);

    // The bypassed block's MIDI is gone; the engine runs again.
    instance.setControlValue(1, INT32_MIN);
    Block next(64, 0.25f);
    render(next);
    EXPECT_TRUE(recorder->events.empty());
    // One block reached the engine with no events: the note-on queued during the bypass was
    // dropped, not carried over.
    EXPECT_EQ(recorder->eventsPerBlock.size(), 1u);
    // The host tempo set before the bypass now reaches the engine, so transport is read again on
    // the first block after it.
    EXPECT_EQ(t.host.tempo, 140.0);
    EXPECT_EQ(next.outL, std::vector<float>(64, 0.0f)) << "no kit: silence";
}

// A host that takes the "Room" outputs renders four channels: the engine is given all four, the
// meters count them, and bypass silences the room pair. Back at two, the shell hands on two.
TEST_F(InstanceTest, RoomOutputsFollowTheHostsOutputCount) {
    CTemplateNoUIProcessRTAS& p = instance.process();
    // Renders with four output buffers but tells the shell how many the host uses, so buffers 3
    // and 4 show whether they were written.
    auto renderWith = [&](Block& b, std::vector<float>& roomL, std::vector<float>& roomR,
                          int32_t outputCount) {
        const float* in[2] = {b.inL.data(), b.inR.data()};
        float* out[4] = {b.outL.data(), b.outR.data(), roomL.data(), roomR.data()};
        instance.render(in, out, static_cast<int32_t>(b.outL.size()), outputCount);
    };
    int32_t values[4] = {};
    bool clips[4] = {};
    // -9.0 marks a buffer the shell never wrote.
    const std::vector<float> untouched(16, -9.0f);
    const std::vector<float> silence(16, 0.0f);

    for (const bool bypass : {false, true}) {
        SCOPED_TRACE(bypass);
        instance.setControlValue(1, bypass ? 1 : INT32_MIN);
        Block b(16, 0.5f);
        std::vector<float> roomL = untouched, roomR = untouched;
        // With four outputs the room pair is cleared to silence in both modes; the main pair holds
        // the input under bypass and the engine's silence otherwise, with no kit loaded.
        renderWith(b, roomL, roomR, 4);
        EXPECT_TRUE(p.HasRoomOutputs());
        EXPECT_EQ(p.GetNumRenderOutputs(), 4);
        EXPECT_EQ(roomL, silence);
        EXPECT_EQ(roomR, silence);
        EXPECT_EQ(b.outL, bypass ? b.inL : silence);
        // GetMeters returns the number of metered channels, which follows the render output count.
        EXPECT_EQ(p.GetMeters(values, clips), 4);

        Block stereo(16, 0.5f);
        roomL = roomR = untouched;
        // Going back to two outputs drops the room pair, so its buffers keep the -9.0 marker.
        renderWith(stereo, roomL, roomR, 2);
        EXPECT_FALSE(p.HasRoomOutputs());
        EXPECT_EQ(roomL, untouched);
        EXPECT_EQ(roomR, untouched);
        EXPECT_EQ(p.GetMeters(values, clips), 2);
    }
}

TEST_F(InstanceTest, HostMIDIReachesTheEngineInOrderBeforeItRenders) {
    // The offsets are given out of order, two events share offset 17, and one event has four
    // bytes.
    const struct {
        int32_t offset;
        std::vector<uint8_t> bytes;
    } events[] = {
        {63, {0x99, 38, 90}}, {0, {0x99, 36, 127}},      {17, {0xB0, 64, 127}},
        {17, {0xC0, 5}},      {20, {0x89, 38, 0, 0x7F}},
    };
    for (const auto& e : events)
        instance.addMidi(e.offset, e.bytes.data(), static_cast<int>(e.bytes.size()));
    Block b(64);
    render(b);

    // All events arrive in a single block, in the order they were added, with offset and bytes
    // intact.
    ASSERT_EQ(recorder->events.size(), std::size(events));
    EXPECT_EQ(recorder->eventsPerBlock, (std::vector<std::size_t>{std::size(events)}));
    for (std::size_t i = 0; i < std::size(events); ++i) {
        MidiEvent expected;
        expected.offset = events[i].offset;
        std::copy(events[i].bytes.begin(), events[i].bytes.end(), expected.data.begin());
        // Each event is compared whole, byte by byte, with offset and data together.
        EXPECT_EQ(std::memcmp(&recorder->events[i], &expected, sizeof expected), 0) << i;
    }

    // A second render delivers nothing new but still counts as a block for the engine.
    render(b);
    EXPECT_EQ(recorder->events.size(), std::size(events)) << "each event is delivered once";
    EXPECT_EQ(recorder->eventsPerBlock.size(), 2u);
}

TEST_F(InstanceTest, TransportReachesTheEngineOnlyWhereTheHostAnswers) {
    const AudioTimeInfoDouble& t = recorder->getTimeInfo();
    const std::optional<double> none;
    // The musical position is not kept from an earlier block: without one, the engine has none.
    const struct {
        const char* name;
        int32_t interfaceVersion;
        double tempo;
        bool playing;
        int32_t position;
        std::optional<double> quarters;
        double engineTempo;
        bool enginePlaying;
        int32_t enginePosition;
        std::optional<double> engineQuarters;
    } steps[] = {
        {"current host", 7, 100.0, true, 4800, 2.5, 100.0, true, 4800, 2.5},
        {"too old for anything", 1, 50.0, false, 96, 3.0, 100.0, true, 4800, none},
        {"too old for the position", 3, 80.0, false, 960, 3.0, 80.0, false, 4800, none},
        {"current again", 7, 90.0, true, 0, -0.25, 90.0, true, 0, -0.25},
        {"samples only", 7, 90.0, true, 480, none, 90.0, true, 480, none},
    };
    instance.setSampleRate(48000.0);
    // Each step sets the host transport and then the interface version the shell sees. Version 1
    // gives the engine nothing, so it keeps the previous block's tempo, play state and sample
    // position. Version 3 passes tempo and play state but not the position. Version 7 passes
    // everything, including the quarter-note position when one is offered. The quarter-note
    // position is never kept from block to block.
    for (const auto& s : steps) {
        instance.setTransport(s.tempo, s.playing, s.position, true, s.quarters);
        instance.process().HostTransport().interfaceVersion = s.interfaceVersion;
        Block b(32);
        render(b);
        EXPECT_EQ(t.host.tempo, s.engineTempo) << s.name;
        EXPECT_EQ(t.internal.tempo, s.engineTempo) << s.name;
        EXPECT_EQ(t.host.playing.load(), s.enginePlaying) << s.name;
        EXPECT_EQ(t.host.samplePosition, s.enginePosition) << s.name;
        EXPECT_EQ(t.host.hasPpqPosition, s.engineQuarters.has_value()) << s.name;
        if (s.engineQuarters) {
            EXPECT_EQ(t.host.ppqPosition, *s.engineQuarters) << s.name;
        }
        // The sample rate reaches the engine whatever the version.
        EXPECT_EQ(recorder->getSampleRate(), 48000.0f) << s.name;
    }

    // The facade's way of saying the host cannot tell.
    instance.setTransport(60.0, false, 1, false, 4.0);
    Block b(32);
    render(b);
    EXPECT_EQ(t.host.tempo, 90.0);
    EXPECT_TRUE(t.host.playing.load());
    EXPECT_EQ(t.host.samplePosition, 480);
    EXPECT_FALSE(t.host.hasPpqPosition);
}

TEST_F(InstanceTest, MetersHoldAndDecayPeaksAndLatchClips) {
    CTemplateNoUIProcessRTAS& p = instance.process();
    instance.setControlValue(1, 1); // the outputs are then exactly the inputs
    int32_t values[2] = {};
    // The clip flags start true, so the test can see GetMeters clear them.
    bool clips[2] = {true, true};
    auto query = [&] { return p.GetMeters(values, clips); };

    Block half(16, 0.5f);
    half.inR.assign(16, -0.25f);
    half.inR[9] = -0.5f;
    render(half);
    // A peak of 0.5 reads as 1073741824, half of 2^31. Each later query without a render
    // multiplies the held value by about 0.7, giving 751619264 and then 526133472.
    const struct { int32_t value; } decay[] = {{1073741824}, {751619264}, {526133472}};
    for (const auto& d : decay) {
        ASSERT_EQ(query(), 2);
        EXPECT_EQ(values[0], d.value);
        EXPECT_EQ(values[1], d.value);
        EXPECT_FALSE(clips[0]);
        EXPECT_FALSE(clips[1]);
    }
    EXPECT_FALSE(p.IsClipLatched());

    // A 1.2 sample on the left clips: the next query reports -1 with the clip flag set, and
    // latches the clip on the process.
    Block loud(16, 0.1f);
    loud.inL[3] = 1.2f;
    render(loud);
    query();
    EXPECT_EQ(values[0], -1);
    EXPECT_TRUE(clips[0]);
    EXPECT_FALSE(clips[1]);
    EXPECT_TRUE(p.IsClipLatched());
    // The clip flag is reported only once, but the held peak decays from 1.2 to 0.84 (1.2 × 0.7),
    // and the latch stays set.
    query();
    EXPECT_EQ(values[0], 1803886336) << "the held 0.84";
    EXPECT_FALSE(clips[0]);
    EXPECT_TRUE(p.IsClipLatched());

    Block full(16, 1.0f);
    // Eight more decays bring the held 0.84 down to about 0.05.
    for (int i = 0; i < 8; ++i)
        query(); // let the held peak decay below the next block's
    render(full);
    query();
    EXPECT_EQ(values[0], INT32_MAX) << "full scale is the top value, not a clip";
    EXPECT_FALSE(clips[0]);
}

namespace {

// Records what the fake bridge is told, and outlives the bridge so its destruction can be checked.
struct BridgeLog {
    std::vector<std::pair<int32_t, int32_t>> changes;
    int idles = 0;
    bool destroyed = false;
};

// An editor bridge that only logs control changes and idle calls; its window and drawing calls do
// nothing.
class FakeBridge : public ITemplateCustomUI {
public:
    FakeBridge(ITemplateProcess* owner, BridgeLog& log) : ITemplateCustomUI(owner), log(log) {}
    ~FakeBridge() override { log.destroyed = true; }
    bool Open(NativeWindow, int32_t, int32_t) override { return false; }
    bool Close() override { return false; }
    int32_t SetControlValue(int32_t index, int32_t value) override {
        log.changes.emplace_back(index, value);
        return 0;
    }
    void Idle() override { ++log.idles; }
    void Draw(int32_t, int32_t, int32_t, int32_t) override {}
    void GetRect(int16_t*, int16_t*, int16_t*, int16_t*) override {}
    void SetRect(int16_t, int16_t, int16_t, int16_t) override {}
    void GetControlIndexFromPoint(int32_t, int32_t, int32_t* index) override { *index = 0; }

private:
    BridgeLog& log;
};

} // namespace

TEST(ProcessShell, EditorBridgeHearsChangesAndIdleAndGoesWithTheProcess) {
    QuietMessages quiet;
    TempDir data;
    BridgeLog log;
    int hostIdles = 0;
    int made = 0;
    {
        PluginInstance instance(data.str());
        CTemplateNoUIProcessRTAS& p = instance.process();
        ITemplateProcess& editorSide = p;
        // Counts factory calls to show that editorBridge creates the bridge once and hands back
        // that same bridge afterwards.
        const CustomUIFactory make = [&](ITemplateProcess& owner) {
            ++made;
            return std::make_unique<FakeBridge>(&owner, log);
        };
        ITemplateCustomUI* bridge = instance.editorBridge(make);
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(instance.editorBridge(make), bridge) << "one bridge per instance";
        EXPECT_EQ(made, 1);
        // The host idle handler is what the editor side's DoIdle calls.
        p.SetHostIdleHandler([&] { ++hostIdles; });

        // A change from the editor side and one from the host both reach the bridge; the host's 77
        // on the bypass is stored and passed on as INT32_MAX.
        EXPECT_EQ(editorSide.SetControlValue(3, 5), 0);
        instance.setControlValue(1, 77); // stored as "on"
        EXPECT_EQ(log.changes, (std::vector<std::pair<int32_t, int32_t>>{{3, 5}, {1, INT32_MAX}}));
        int32_t value = 0;
        // With no host edit sink attached, the editor's change is applied to the control itself.
        EXPECT_EQ(editorSide.GetControlValue(3, &value), 0);
        EXPECT_EQ(value, 5);

        // Idle from the host drives the bridge, while DoIdle from the editor drives the host
        // handler, so neither call comes back to its caller.
        p.Idle();
        EXPECT_EQ(log.idles, 1);
        EXPECT_EQ(hostIdles, 0);
        EXPECT_EQ(editorSide.DoIdle(), 0);
        EXPECT_EQ(log.idles, 1) << "DoIdle comes from the editor itself";
        EXPECT_EQ(hostIdles, 1);

        // Control surfaces only get to mark the bypass.
        EXPECT_EQ(p.SetControlHighlight(1, true, 3), 0);
        EXPECT_EQ(p.SetControlHighlight(2, true, 3), 0);
        EXPECT_TRUE(p.GetControl(1)->IsHighlighted());
        EXPECT_FALSE(p.GetControl(2)->IsHighlighted());

        EXPECT_FALSE(log.destroyed);
    }
    // The bridge belongs to the instance and is destroyed when the instance leaves scope.
    EXPECT_TRUE(log.destroyed);
}

TEST(ProcessShell, WithAHostAttachedTheEditorsChangesGoToTheHostOnly) {
    QuietMessages quiet;
    TempDir data;
    PluginInstance instance(data.str());
    CTemplateNoUIProcessRTAS& p = instance.process();
    ITemplateProcess& editorSide = p;
    RecordingHost host;
    // With an edit sink attached, the editor's touches, sets and releases go to the host as begin,
    // set and end calls.
    instance.setControlEditSink(&host);
    const int32_t before = instance.controlValue(2);

    EXPECT_EQ(editorSide.TouchControl(2), 0);
    EXPECT_EQ(editorSide.SetControlValue(2, 1000), 0);
    EXPECT_EQ(editorSide.ReleaseControl(2), 0);
    // An unknown control index fails and sends the host nothing.
    EXPECT_NE(editorSide.SetControlValue(99, 1), 0) << "no such control";
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin 2", "set 2 1000", "end 2"}));
    EXPECT_EQ(instance.controlValue(2), before) << "the host applies it, not the editor";

    // The host's answer goes in without coming back to the host.
    instance.setControlValue(2, 1000);
    EXPECT_EQ(instance.controlValue(2), 1000);
    // No fourth host call: a set coming from the host is not echoed back to the sink.
    EXPECT_EQ(host.calls.size(), 3u);

    // Once the sink is detached, the editor's set applies to the control directly.
    instance.setControlEditSink(nullptr);
    EXPECT_EQ(editorSide.SetControlValue(2, 7), 0);
    EXPECT_EQ(instance.controlValue(2), 7);
}

TEST(ProcessShell, WithoutMIDIClientThereIsNoMIDIInputAndNoTransport) {
    QuietMessages quiet;
    TempDir data;
    // The plug-in group must be open before a shell is built by hand and closed after the shell is
    // gone, which is why the shell lives in the inner scope.
    ASSERT_EQ(WinPlugInOpen(73), 0);
    {
        CTemplateNoUIProcessRTAS p(engineInFolder(data.str()));
        p.SetEffectType(PlugInGroup()->GetEffectType(0));
        // Told before Initialize that the host takes no MIDI clients, the shell creates no MIDI
        // node and no transport accessor, and offers only the controls chunk.
        p.SetHostAcceptsMIDIClients(false);
        p.Initialize();
        EXPECT_EQ(p.GetMIDINode(), nullptr);
        EXPECT_EQ(p.GetTransportAccessor(), nullptr);
        EXPECT_EQ(p.GetNumControls(), kControls);
        EXPECT_EQ(p.GetChunkCodes(), (std::vector<OSType>{FourCC("elck")}));
        CChunkWriter w;
        w.AddLong("Instance ID", 3);
        const auto chunk = MakeChunk(w.Data());
        // The midi chunk is then refused with the same status as a MIDI chunk holding no usable
        // key.
        EXPECT_EQ(p.SetChunk(FourCC("midi"), chunk.data(), chunk.size()), -7082);

        // Neither this sample rate nor this host transport reaches the engine, which stays at
        // 44100 with tempo 0 and not playing.
        p.SetSampleRate(96000);
        p.HostTransport() = {7, 100.0, true, 480};
        std::vector<float> l(32), r(32);
        float* out[2] = {l.data(), r.data()};
        p.RenderAudio(nullptr, out, 32);
        PluginProcess& engine = *p.GetPluginProcess();
        EXPECT_EQ(engine.getSampleRate(), 44100.0f);
        EXPECT_EQ(engine.getTimeInfo().host.tempo, 0.0);
        EXPECT_FALSE(engine.getTimeInfo().host.playing.load());
    }
    EXPECT_EQ(WinPlugInClose(), 0);
}

TEST(ProcessShell, TheTypesFactoryBuildsTheEngineOfTheInstalledDataFolder) {
    QuietMessages quiet;
    TempDir config;
    TempDir data;
    // The data folder is found through an ini file under XDG_CONFIG_HOME, so the test points that
    // variable at a temporary config and restores it afterwards.
    config.write("PelmoraAudio/tombelo/tombelo.ini", "DataFolder=" + data.str() + "\n");
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = previous ? previous : "";
    setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
    // The data folder is cached, and resetting the cache before and after keeps other tests from
    // seeing this folder.
    resetDataFolderCache();
    {
        PluginInstance instance;
        EXPECT_EQ(instance.engine()->getDataFolder(), data.str());
        EXPECT_EQ(instance.controlCount(), kControls);
        // One live instance holds the plug-in group open once, and it closes when the instance
        // goes.
        EXPECT_EQ(PlugInOpenCount(), 1);

        // What a host gets from the type itself: a shell bound to the type.
        CEffectType* type = PlugInGroup()->GetEffectType(0);
        // A process created from the effect type is bound to that type, has two inputs and two
        // outputs, and lists its controls only after Initialize.
        std::unique_ptr<CEffectProcess> made = type->CreateProcess();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetEffectType(), type);
        EXPECT_EQ(made->GetNumInputs(), 2);
        EXPECT_EQ(made->GetNumOutputs(), 2);
        made->Initialize();
        EXPECT_EQ(made->GetNumControls(), kControls);
        EXPECT_EQ(made->GetControl(8)->GetLongName(), "Pattern");
    }
    EXPECT_EQ(PlugInOpenCount(), 0);
    if (previous)
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    resetDataFolderCache();
}
