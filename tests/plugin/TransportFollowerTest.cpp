#include "plugin/TransportFollower.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace zo::plugin
