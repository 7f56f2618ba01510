/*
 * Tests the host library layer: stem-format codes as channel counts, identification paths built
 * from a group's names, a shared group kept alive by an open count, group creation failures turned
 * into error codes, transport queries gated by interface version, and the buffered MIDI node's
 * records. The open and creation tests check PlugInGroup and PlugInOpenCount after every call.
 */
#include "host/PluginLibrary.h"
#include "host/PluginEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zo::host;

namespace {

// Has names and no effect types, so only the group's identity is under test.
class NamedGroup : public CEffectGroup {
public:
    NamedGroup(const std::string& maker, const std::string& product, int32_t number) {
        DefineManufacturer(maker, FourCC("TEST"));
        DefineProduct(product, number);
    }

protected:
    void CreateEffectTypes() override {}
};

// A group whose type creation fails the way the test says.
class FailingGroup : public CEffectGroup {
public:
    explicit FailingGroup(int kind) : kind(kind) {}

protected:
    // Kind 0 defines stem format code 42, which lies outside the 0 to 12 codes that map to
    // channels; kind 1 throws a library error with its own code; kind 2 throws a standard
    // exception.
    void CreateEffectTypes() override {
        auto type = std::make_unique<CEffectTypeRTAS>(FourCC("SIns"), FourCC("TmBl"), 0x800);
        if (kind == 0) type->DefineStemFormats(1, 42);
        if (kind == 1) throw CPluginError(-7050);
        if (kind == 2) throw std::runtime_error("no");
    }

private:
    int kind;
};

} // namespace

TEST(PluginLibrary, StemFormatCodesMapToChannelCounts) {
    // Indexed by code. Codes 0 to 12 map to these counts, and any other code throws CPluginError
    // -7401.
    const int32_t channels[] = {1, 2, 3, 4, 4, 5, 6, 6, 7, 7, 8, 7, 8};
    for (int32_t code = 0; code <= 12; ++code)
        EXPECT_EQ(StemFormatChannels(code), channels[code]) << "code " << code;
    for (int32_t code : {-1, 13, 100}) {
        try {
            StemFormatChannels(code);
            ADD_FAILURE() << "code " << code << " was accepted";
        } catch (const CPluginError& e) {
            EXPECT_EQ(e.Code(), -7401);
        }
    }
}

TEST(PluginLibrary, IdentificationPathUsesTheFirstNameThatFits) {
    // Maker and product may each hold several names separated by newlines. The path uses the first
    // name under 128 characters, or an empty name when none is short enough, as the "//" in the
    // third case shows.
    const std::string longName(128, 'x');
    const struct {
        std::string maker, product;
        int32_t number;
        std::string path;
    } cases[] = {
        {"Pelmora Audio", "tombelo", 1, "Plug-Ins/Pelmora Audio/tombelo/1"},
        {longName + "\nPelmora\nPA", "tombelo\ntb", 12, "Plug-Ins/Pelmora/tombelo/12"},
        {std::string(127, 'y'), longName, 3, "Plug-Ins/" + std::string(127, 'y') + "//3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NamedGroup(c.maker, c.product, c.number).GetIdentificationPath(), c.path);

    // 9 + 127 + 1 + 127 + 1 + 6 = 271 characters, cut to 255.
    const std::string capped =
        NamedGroup(std::string(127, 'a'), std::string(127, 'b'), 123456).GetIdentificationPath();
    EXPECT_EQ(capped.size(), 255u);
}

TEST(PluginLibrary, OpeningCreatesTheGroupWithTheInstrumentsIdentity) {
    // Only the value 73 opens, and the first open creates the group.
    ASSERT_EQ(WinPlugInOpen(73), 0);
    const CEffectGroup* group = PlugInGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetManufacturerNames(), "Pelmora Audio");
    EXPECT_EQ(group->GetManufacturerCode(), FourCC("ZOPA"));
    EXPECT_EQ(group->GetProductNames(), "tombelo");
    EXPECT_EQ(group->GetProductNumber(), 1);
    EXPECT_EQ(group->GetIdentificationPath(), "Plug-Ins/Pelmora Audio/tombelo/1");
    ASSERT_EQ(group->GetEffectTypeCount(), 1);
    const CEffectType* type = group->GetEffectType(0);
    EXPECT_TRUE(type->IsEffectType());
    EXPECT_EQ(type->GetTypeCode(), FourCC("SIns"));
    EXPECT_EQ(type->GetProductCode(), FourCC("TmBl"));
    EXPECT_EQ(type->GetCategory(), 2048);
    EXPECT_EQ(type->GetTypeNames(), "tombelo\nPgNm");
    EXPECT_EQ(type->GetAttribute(), 6);
    EXPECT_EQ(type->GetCapabilitySelectors(), (std::vector<int32_t>{7, 61, 8, 29, 48}));
    EXPECT_EQ(type->GetInputStemFormat(), 1);
    EXPECT_EQ(type->GetOutputStemFormat(), 1);
    EXPECT_EQ(type->GetNumInputs(), 2);
    EXPECT_EQ(type->GetNumOutputs(), 2);

    // A second user shares the group; the last close releases it.
    EXPECT_EQ(WinPlugInOpen(73), 0);
    EXPECT_EQ(PlugInGroup(), group);
    EXPECT_EQ(PlugInOpenCount(), 2);
    EXPECT_EQ(WinPlugInClose(), 0);
    EXPECT_EQ(PlugInGroup(), group);
    EXPECT_EQ(WinPlugInClose(), 0);
    EXPECT_EQ(PlugInGroup(), nullptr);
    // With nothing left open, a close returns -1.
    EXPECT_EQ(WinPlugInClose(), -1);
}

TEST(PluginLibrary, OpeningWithAnotherValueFails) {
    for (int32_t value : {0, 72, 74, -73}) {
        EXPECT_EQ(WinPlugInOpen(value), -1) << value;
        EXPECT_EQ(PlugInGroup(), nullptr);
        EXPECT_EQ(PlugInOpenCount(), 0);
    }
}

// Whatever fails, no group is left behind. A library error keeps its own code, an invalid stem
// format and any other exception give -7401, and a null group gives -7003.
TEST(PluginLibrary, NewPlugInTurnsEveryFailureIntoACode) {
    const struct {
        const char* name;
        std::function<CEffectGroup*()> create;
        int16_t code;
    } cases[] = {
        {"no group", [] { return static_cast<CEffectGroup*>(nullptr); }, -7003},
        {"library error", [] { return new FailingGroup(0); }, -7401},
        {"library error with its own code", [] { return new FailingGroup(1); }, -7050},
        {"other failure", [] { return new FailingGroup(2); }, -7401},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewPlugInWith(c.create), c.code) << c.name;
        EXPECT_EQ(PlugInGroup(), nullptr) << c.name;
    }
}

// Each query returns 0 and writes its output only when the interface version allows it: tempo and
// running state from version 2, and sample position from version 7. Otherwise it returns -9145 and
// leaves the output untouched.
TEST(PluginLibrary, TransportQueriesNeedANewEnoughInterface) {
    const struct {
        int32_t version;
        bool tempo, running, position;
    } cases[] = {
        {0, false, false, false}, {1, false, false, false}, {2, true, true, false},
        {6, true, true, false},   {7, true, true, true},    {9, true, true, true},
    };
    CHostTransportState host{0, 133.5, true, 4800};
    const CTransportAccessor accessor(&host);
    for (const auto& c : cases) {
        host.interfaceVersion = c.version;
        double tempo = -1.0;
        bool running = false;
        int32_t position = -1;
        EXPECT_EQ(accessor.GetCurrentTempo(&tempo), c.tempo ? 0 : -9145) << c.version;
        EXPECT_EQ(accessor.IsTransportRunning(&running), c.running ? 0 : -9145) << c.version;
        EXPECT_EQ(accessor.GetCurrentSamplePosition(&position), c.position ? 0 : -9145)
            << c.version;
        EXPECT_EQ(tempo, c.tempo ? 133.5 : -1.0) << c.version;
        EXPECT_EQ(running, c.running) << c.version;
        EXPECT_EQ(position, c.position ? 4800 : -1) << c.version;
    }
}

namespace {

class MIDIProcess : public CEffectProcessMIDI {
    void RenderAudio(float**, float**, int32_t) override {}
};

} // namespace

TEST(PluginLibrary, MIDINodeBuffersFourteenByteRecordsUpToItsCapacity) {
    MIDIProcess process;
    // Room for three records.
    CEffectMIDIRTASBufferedNode node(&process, "tombelo", 3);
    const uint8_t noteOn[] = {0x99, 36, 100};
    // A node refuses events until connected, and it cannot connect until its process has
    // registered as a MIDI client.
    EXPECT_FALSE(node.PostEvent(0, noteOn, 3)) << "not connected";
    EXPECT_NE(node.Connect(0xFFFF), 0) << "not a MIDI client";
    ASSERT_EQ(process.RegisterMIDIClient(), 0);
    ASSERT_EQ(node.Connect(0x0001), 0);
    // The connect argument is a channel mask: 0x0001 passes only the first channel, and status
    // 0x99 is on channel 10.
    EXPECT_FALSE(node.PostEvent(0, noteOn, 3)) << "channel 10 is masked out";
    ASSERT_EQ(node.Connect(0xFFFF), 0);

    const uint8_t four[] = {0xB0, 64, 127, 0x55};
    // Offsets are stored as given, negative or large. A one-byte event keeps only its status byte,
    // and the rest of the record is zero.
    EXPECT_TRUE(node.PostEvent(-5, noteOn, 3));
    EXPECT_TRUE(node.PostEvent(70000, four, 4));
    EXPECT_TRUE(node.PostEvent(2, four, 1));
    // All three records are used, so the fourth event fails and is counted as dropped.
    EXPECT_FALSE(node.PostEvent(3, four, 4)) << "full";
    EXPECT_EQ(node.GetDroppedCount(), 1);
    ASSERT_EQ(node.GetEventCount(), 3);

    // Each 14-byte record holds the offset in native byte order in bytes 0-3, the message in bytes
    // 8-11, and zeros in bytes 4-7 and 12-13.
    const uint8_t* r = node.GetBuffer();
    const struct {
        int32_t offset;
        uint8_t bytes[4];
    } expected[] = {{-5, {0x99, 36, 100, 0}}, {70000, {0xB0, 64, 127, 0x55}}, {2, {0xB0, 0, 0, 0}}};
    for (const auto& e : expected) {
        int32_t offset = 0;
        std::memcpy(&offset, r, 4);
        EXPECT_EQ(offset, e.offset);
        EXPECT_EQ(std::memcmp(r + 8, e.bytes, 4), 0) << e.offset;
        for (std::size_t unused : {4u, 5u, 6u, 7u, 12u, 13u})
            EXPECT_EQ(r[unused], 0) << "byte " << unused;
        r += 14;
    }
    // EndBlock empties the buffer, so posting works again.
    node.EndBlock();
    EXPECT_EQ(node.GetEventCount(), 0);
    EXPECT_TRUE(node.PostEvent(0, noteOn, 3));
}
