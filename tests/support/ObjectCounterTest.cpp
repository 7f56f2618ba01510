/*
 * Checks that ObjectCounter starts at zero, counts up and down, and goes negative without any
 * check.
 */
#include "support/ObjectCounter.h"

#include <gtest/gtest.h>

namespace zo {
namespace {

TEST(ObjectCounterTest, CountsFromZeroAndGoesBelowZeroUnchecked) {
    ObjectCounter counter;
    EXPECT_EQ(counter.count(), 0);
    counter.increment();
    counter.increment();
    EXPECT_EQ(counter.count(), 2);
    counter.decrement();
    counter.decrement();
    counter.decrement();
    EXPECT_EQ(counter.count(), -1);
}

} // namespace
} // namespace zo
