/*
 * Checks that a listener overriding only onValue gets just the value event, while the text and
 * count events sent through the same interface reach nothing.
 */
#include "support/EventListener.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace zo {
namespace {

// The destructor of IEventListener is not accessible, so a listener cannot be deleted through a
// pointer to the interface.
static_assert(!std::is_destructible_v<IEventListener>,
              "listeners are not owned through the interface");

struct TempoListener : IEventListener {
    void onValue(std::int32_t id, std::int32_t, double value) override {
        tempos.push_back({id, value});
    }
    std::vector<std::pair<std::int32_t, double>> tempos;
};

TEST(EventListenerTest, OperationsNotOverriddenIgnoreTheirEvents) {
    TempoListener listener;
    // Calls through the base reference, so onText and onCount use the interface's own empty
    // operations.
    IEventListener& sender = listener;
    sender.onText(kTempoRangeEvent, "80 - 120");
    sender.onText(kMeterEvent, "4/4");
    sender.onCount(kSampleMemoryEvent, 0, 1024);
    sender.onValue(kTempoEvent, 0, 96.5);
    ASSERT_EQ(listener.tempos.size(), 1u);
    EXPECT_EQ(listener.tempos[0].first, kTempoEvent);
    EXPECT_EQ(listener.tempos[0].second, 96.5);
}

} // namespace
} // namespace zo
