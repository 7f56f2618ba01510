#include "plugin/TransportFollower.h"

#include "plugin/Lv2Messages.h"
#include "plugin/Lv2Run.h"

#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/time/time.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zo::plugin {
namespace {

HostPosition told(double tempo, bool playing, int64_t position) {
    HostPosition host;
    host.present = true;
    host.tempo = tempo;
    host.playing = playing;
    host.samplePosition = position;
    return host;
}

TEST(TransportFollower, UnknownUntilTheHostNamesATempo) {
    TransportFollower follower;
    EXPECT_FALSE(follower.next(HostPosition{}, 512).known);
    HostPosition noTempo;
    noTempo.present = true;
    noTempo.playing = true;
    EXPECT_FALSE(follower.next(noTempo, 512).known);
    EXPECT_TRUE(follower.next(told(90.0, true, 0), 512).known);
}

// A host that sends its time position only when it changes: the blocks in between continue the
// song by the frames played, and keep tempo and running state.
TEST(TransportFollower, BlocksWithoutPositionContinueTheSong) {
    TransportFollower follower;
    follower.next(told(120.0, true, 48000), 512);
    BlockTransport block = follower.next(HostPosition{}, 256);
    EXPECT_EQ(block.samplePosition, 48512);
    EXPECT_TRUE(block.playing);
    EXPECT_DOUBLE_EQ(block.tempo, 120.0);
    block = follower.next(HostPosition{}, 512);
    EXPECT_EQ(block.samplePosition, 48768);

    // Stopped: the song stays where it stopped.
    HostPosition stopped;
    stopped.present = true;
    stopped.playing = false;
    block = follower.next(stopped, 512);
    EXPECT_EQ(block.samplePosition, 49280);
    EXPECT_FALSE(block.playing);
    EXPECT_EQ(follower.next(HostPosition{}, 512).samplePosition, 49280);

    // A position given again wins over the count.
    EXPECT_EQ(follower.next(told(100.0, true, 7), 512).samplePosition, 7);
}

// The musical position goes through as the host gives it. A block without any position moves
// it on by the quarter notes the previous block held at the tempo it was played at; stopped, it
// stays. A host that answers without one gives samples only, and the follower invents none.
TEST(TransportFollower, MusicalPositionPassesThroughAndContinuesAtTheTempoPlayed) {
    TransportFollower follower;
    HostPosition host = told(120.0, true, 0);
    host.ppqPosition = 8.0;
    EXPECT_EQ(follower.next(host, 24000, 48000.0).ppqPosition, 8.0);
    // 24000 frames at 120 BPM are one quarter note.
    EXPECT_EQ(follower.next(HostPosition{}, 12000, 48000.0).ppqPosition, 9.0);
    EXPECT_EQ(follower.next(HostPosition{}, 512, 48000.0).ppqPosition, 9.5);

    // A new tempo counts from the block it was given in.
    host = told(100.0, true, 100000);
    host.ppqPosition = 10.0;
    EXPECT_EQ(follower.next(host, 28800, 48000.0).ppqPosition, 10.0);
    EXPECT_DOUBLE_EQ(*follower.next(HostPosition{}, 512, 48000.0).ppqPosition, 11.0);

    HostPosition stopped;
    stopped.present = true;
    stopped.ppqPosition = 3.0;
    EXPECT_EQ(follower.next(stopped, 512, 48000.0).ppqPosition, 3.0);
    EXPECT_EQ(follower.next(HostPosition{}, 512, 48000.0).ppqPosition, 3.0);

    const BlockTransport samplesOnly = follower.next(told(100.0, true, 7), 512, 48000.0);
    EXPECT_FALSE(samplesOnly.ppqPosition);
    EXPECT_FALSE(follower.next(HostPosition{}, 512, 48000.0).ppqPosition);
}

TEST(TransportFollower, PositionWrapsAsA32BitCounter) {
    TransportFollower follower;
    EXPECT_EQ(follower.next(told(120.0, true, 4294967296LL + 5), 512).samplePosition, 5);
}

// ---- What an LV2 host's control input says ----

class TestUridMap {
public:
    TestUridMap() {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle handle, const char* uri) {
            auto& uris = static_cast<TestUridMap*>(handle)->uris;
            for (std::size_t i = 0; i < uris.size(); ++i)
                if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
            uris.emplace_back(uri);
            return static_cast<LV2_URID>(uris.size());
        };
    }
    LV2_URID operator()(const char* uri) { return map.map(map.handle, uri); }
    LV2_URID_Map map{};

private:
    std::vector<std::string> uris;
};

// One time:Position's properties; those left empty are not sent.
struct PositionFields {
    std::optional<int64_t> frame;
    std::optional<float> speed;
    std::optional<int64_t> bar;
    std::optional<float> barBeat;
    std::optional<double> beat;
    std::optional<int32_t> beatUnit;
    std::optional<float> beatsPerBar;
    std::optional<float> beatsPerMinute;
};

// Builds one run's control input as a host forges it.
class ControlInput {
public:
    explicit ControlInput(TestUridMap& id) : id(id) {
        lv2_atom_forge_init(&forge, &id.map);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(buffer.data()),
                                  buffer.size() * sizeof(uint64_t));
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    }
    ControlInput& position(int64_t offset, const PositionFields& p) {
        lv2_atom_forge_frame_time(&forge, offset);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, id(LV2_TIME__Position));
        if (p.frame) lv2_atom_forge_long(key(LV2_TIME__frame), *p.frame);
        if (p.speed) lv2_atom_forge_float(key(LV2_TIME__speed), *p.speed);
        if (p.bar) lv2_atom_forge_long(key(LV2_TIME__bar), *p.bar);
        if (p.barBeat) lv2_atom_forge_float(key(LV2_TIME__barBeat), *p.barBeat);
        if (p.beat) lv2_atom_forge_double(key(LV2_TIME__beat), *p.beat);
        if (p.beatUnit) lv2_atom_forge_int(key(LV2_TIME__beatUnit), *p.beatUnit);
        if (p.beatsPerBar) lv2_atom_forge_float(key(LV2_TIME__beatsPerBar), *p.beatsPerBar);
        if (p.beatsPerMinute)
            lv2_atom_forge_float(key(LV2_TIME__beatsPerMinute), *p.beatsPerMinute);
        lv2_atom_forge_pop(&forge, &object);
        return *this;
    }
    const LV2_Atom_Sequence* done() {
        lv2_atom_forge_pop(&forge, &sequence);
        return reinterpret_cast<const LV2_Atom_Sequence*>(buffer.data());
    }

private:
    // Writes the key of a property and returns the forge for its value.
    LV2_Atom_Forge* key(const char* uri) {
        lv2_atom_forge_key(&forge, id(uri));
        return &forge;
    }
    TestUridMap& id;
    std::array<uint64_t, 512> buffer{};
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame sequence{};
};

// As Ardour and jalv send it: frame, speed, bar, barBeat, beatUnit, beatsPerBar, bpm.
PositionFields hostPosition(int64_t frame, int64_t bar, float barBeat, float beatsPerBar = 4.0f,
                            int32_t beatUnit = 4, float bpm = 120.0f) {
    return {frame, 1.0f, bar, barBeat, std::nullopt, beatUnit, beatsPerBar, bpm};
}

struct QuarterCase {
    const char* what;
    PositionFields fields;
    std::optional<double> quarters;
};

// The musical position in quarter notes from bar and beat in the time signature's own beats
// (JUCE's wrapper reads none of it from such a position), and from a running beat count.
TEST(Lv2Messages, QuarterNotesFromBarAndBeat) {
    const QuarterCase cases[] = {
        {"4/4, bar 3's downbeat", hostPosition(0, 2, 0.0f), 8.0},
        {"4/4, the middle of bar 3's second beat", hostPosition(0, 2, 1.5f), 9.5},
        {"3/4", hostPosition(0, 2, 1.0f, 3.0f), 7.0},
        {"6/8: eighth notes", hostPosition(0, 1, 3.0f, 6.0f, 8), 4.5},
        {"2/2: half notes", hostPosition(0, 1, 1.0f, 2.0f, 2), 6.0},
        {"a running beat count", {0, 1.0f, {}, {}, 10.0, 4, {}, 120.0f}, 10.0},
        {"a running count of eighth notes", {0, 1.0f, {}, {}, 10.0, 8, {}, 120.0f}, 5.0},
        {"no bar length", {0, 1.0f, 2, 0.0f, {}, 4, {}, 120.0f}, std::nullopt},
        {"no beat at all", {0, 1.0f, {}, {}, {}, 4, 4.0f, 120.0f}, std::nullopt},
    };
    TestUridMap id;
    const Lv2Urids urids = Lv2Urids::map(id.map);
    for (const QuarterCase& c : cases) {
        Lv2Messages messages;
        messages.read(ControlInput(id).position(0, c.fields).done(), 512, urids);
        ASSERT_EQ(messages.positionCount(), 1) << c.what;
        const HostPosition& host = messages.position(0).position;
        EXPECT_EQ(host.ppqPosition, c.quarters) << c.what;
        EXPECT_TRUE(host.present && host.playing) << c.what;
    }
}

TEST(Lv2Messages, TempoFrameAndRunningStateAsSent) {
    TestUridMap id;
    const Lv2Urids urids = Lv2Urids::map(id.map);
    Lv2Messages messages;
    messages.read(ControlInput(id)
                      .position(0, hostPosition(192000, 2, 0.0f, 4.0f, 4, 100.0f))
                      .position(10, {48000, 0.0f, {}, {}, {}, {}, {}, {}})
                      .done(),
                  512, urids);
    ASSERT_EQ(messages.positionCount(), 2);
    const HostPosition& rolling = messages.position(0).position;
    EXPECT_EQ(rolling.tempo, 100.0);
    EXPECT_EQ(rolling.samplePosition, 192000);
    EXPECT_TRUE(rolling.playing);
    const HostPosition& stopped = messages.position(1).position;
    EXPECT_FALSE(stopped.playing);
    EXPECT_FALSE(stopped.tempo);
    EXPECT_EQ(stopped.samplePosition, 48000);
}

// Each position keeps its frame in the run; two at one frame are one, the later; a position
// sent out of order acts no earlier than the one before it; the frames stay inside the run.
TEST(Lv2Messages, PositionsKeepTheirFramesInTheRun) {
    TestUridMap id;
    const Lv2Urids urids = Lv2Urids::map(id.map);
    Lv2Messages messages;
    messages.read(ControlInput(id)
                      .position(0, hostPosition(0, 0, 0.0f))
                      .position(512, hostPosition(512, 0, 0.1f))
                      .position(512, hostPosition(512, 0, 0.2f))
                      .position(300, hostPosition(9, 0, 0.3f))
                      .position(5000, hostPosition(9, 0, 0.4f))
                      .done(),
                  1024, urids);
    ASSERT_EQ(messages.positionCount(), 3);
    EXPECT_EQ(messages.position(0).offset, 0);
    EXPECT_EQ(messages.position(1).offset, 512);
    EXPECT_EQ(messages.position(1).position.samplePosition, 9);
    EXPECT_EQ(messages.position(2).offset, 1023);

    // The next run starts empty.
    messages.read(ControlInput(id).done(), 1024, urids);
    EXPECT_EQ(messages.positionCount(), 0);
    // Anything but a sequence reads as nothing.
    messages.read(nullptr, 1024, urids);
    EXPECT_EQ(messages.positionCount(), 0);
}

// Two 3-byte MIDI events at body offsets 8 and 32 (each 8 bytes of time stamp, 8 of atom header
// and 3 of body, padded to 24), the second with a body of `secondBody` bytes; the sequence's size
// as given.
struct TwoEvents {
    explicit TwoEvents(uint32_t size, uint32_t secondBody = 3) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
        sequence->atom.size = size;
        sequence->atom.type = 1;
        for (const uint32_t at : {8u, 32u}) {
            auto* event =
                reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&sequence->body) + at);
            event->time.frames = at;
            event->body.size = at == 8 ? 3 : secondBody;
            event->body.type = 2;
        }
    }
    LV2_Atom_Sequence& sequence() { return *reinterpret_cast<LV2_Atom_Sequence*>(buffer.data()); }
    std::array<uint64_t, 16> buffer{};
};

// Readers of a control input stop before an event that does not lie whole within the sequence:
// JUCE's LV2 host, out of room, counts the time stamp of an event it could not write.
TEST(Lv2Messages, OnlyWholeEventsAreRead) {
    struct Case {
        const char* what;
        uint32_t size;
        uint32_t secondBody;
        uint32_t limit;
        uint32_t whole;
    };
    const uint32_t none = UINT32_MAX;
    const Case cases[] = {
        {"whole, the last event's padding left out", 51, 3, none, 51},
        {"whole, with the padding", 56, 3, none, 56},
        {"a time stamp after the events", 64, 3, none, 56},
        {"the second event cut short", 50, 3, none, 32},
        {"the second event's body past the sequence", 56, 1000, none, 32},
        {"a body size that would wrap", 56, UINT32_MAX - 4, none, 32},
        {"room for the first event only", 56, 3, 40, 32},
        {"no events", 8, 3, none, 8},
        {"not even a sequence body", 4, 3, none, 4},
    };
    for (const Case& c : cases) {
        TwoEvents events(c.size, c.secondBody);
        EXPECT_EQ(wholeEventsSize(events.sequence(), c.limit), c.whole) << c.what;
    }

    // What the instance's readers get: the host's own buffer when it is whole, else a copy that
    // ends before the first event that is not.
    TestUridMap id;
    Lv2Run run(id.map);
    EXPECT_EQ(run.controlInputToRead(), nullptr);
    run.setControlInputPort(3);
    TwoEvents whole(56);
    run.connect(3, &whole.sequence());
    EXPECT_EQ(run.controlInputToRead(), &whole.sequence());
    TwoEvents overfull(64);
    run.connect(3, &overfull.sequence());
    const auto* read = static_cast<const LV2_Atom_Sequence*>(run.controlInputToRead());
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read, &overfull.sequence());
    EXPECT_EQ(read->atom.size, 56u);
    EXPECT_EQ(read->atom.type, overfull.sequence().atom.type);
    EXPECT_EQ(std::memcmp(&read->body, &overfull.sequence().body, 56), 0);
    EXPECT_EQ(&overfull.sequence(), run.port(3)) << "the host's buffer stays connected";
}

} // namespace
} // namespace zo::plugin
