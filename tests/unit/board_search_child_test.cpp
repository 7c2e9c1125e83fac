// The search's child runs on the system's memory until its program runs (vfork), and so must run
// none of the system's signal handlers: a handler would run there with the system's data and
// locks as the waiting thread left them. The child puts every handler back to its default before
// it unblocks the signals, so a signal that comes before the program runs does what it does to a
// fresh process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "board_search_process.h"
#include "execve_probe.h"

namespace {

volatile sig_atomic_t handled = 0;

void note_signal(int)
{
    handled = 1;
}

// The test's process handles SIGUSR1 as the system might; the probe sends the child that signal
// right before its program starts, when its signals are no longer blocked. The handler, had it run
// in the child, would have noted the signal in the memory the child shares with the test.
TEST(BoardSearchChild, RunsNoHandlerOfTheSystemsBeforeItsProgram)
{
    struct sigaction noting {}, kept {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &noting, &kept), 0);
    volatile bool probed = false; // written by the child, in the memory it shares with the test
    execve_probe = [&probed] {
        probed = true;
        kill(getpid(), SIGUSR1);
    };
    search_board_apart(cv::Mat(40, 50, CV_8UC1, cv::Scalar(90)), cv::Size(10, 7),
                       {{"/bin/sh", "-c", "cat >/dev/null"}, std::chrono::seconds(60)});
    execve_probe = nullptr;
    sigaction(SIGUSR1, &kept, nullptr);
    EXPECT_TRUE(probed);
    EXPECT_EQ(handled, 0);
}

} // namespace
