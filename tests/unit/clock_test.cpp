// The board clock: exact board time in virtual time, polls that sleep rather than spin in real
// time, and hooks that do not re-enter themselves.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_fixture.h"
#include "vboard/clock.h"

namespace {

class Clock : public ::testing::Test {
protected:
    // The tests reset the clock under the board: a fresh board for the tests that follow.
    void TearDown() override { open_board(); }
};

// Virtual time: a register access takes 1 µs of board time, a sleep exactly its length.
TEST_F(Clock, VirtualTimeMovesByPollsAndSleepsExactly)
{
    vb_clock_reset(false);
    for (int i = 0; i < 2500; ++i)
        vb_poll_tick();
    EXPECT_EQ(vb_now_ns(), 2500000u);
    vb_sleep_ns(1000000000);
    EXPECT_EQ(vb_now_ns(), 1002500000u);
}

// Real time: each poll costs 1 µs of the wall clock, as on the board, so that a poll loop waiting
// for the board sleeps until then; the polls may run at most 100 µs ahead before they sleep.
TEST_F(Clock, RealTimePollsSleepForTheirBoardTime)
{
    vb_clock_reset(true);
    for (int i = 0; i < 3000; ++i)
        vb_poll_tick();
    EXPECT_GE(vb_now_ns(), 2900000u);
}

int hook_calls = 0;

void sleeping_hook(uint64_t)
{
    ++hook_calls;
    vb_sleep_ns(1000); // a device that waits inside its hook
}

TEST_F(Clock, HookThatMovesTimeDoesNotReenterItself)
{
    vb_clock_reset(false);
    vb_clock_add_hook(sleeping_hook);
    hook_calls = 0;
    vb_poll_tick();
    vb_poll_tick();
    EXPECT_EQ(hook_calls, 2);
    EXPECT_EQ(vb_now_ns(), 4000u);
}

} // namespace
