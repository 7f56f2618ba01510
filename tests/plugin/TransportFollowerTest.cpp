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

TEST(TransportFollower, PositionWrapsAsA32BitCounter) {
    TransportFollower follower;
    EXPECT_EQ(follower.next(told(120.0, true, 4294967296LL + 5), 512).samplePosition, 5);
}

} // namespace
} // namespace zo::plugin
