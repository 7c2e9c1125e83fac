// The console commands, fed from an in-memory stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ctrl_thread.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string MENU = "p - toggle passthrough mode\n"
                         "c - toggle capture calibration frames\n"
                         "f - capture calibration pair\n"
                         "t - capture snapshot\n"
                         "1 - compute stereo calibration from files\n"
                         "r - read calibration matrixes from files\n"
                         "s - run depth chain\n"
                         "h - Toggle hw accelerator\n"
                         "l - set scale\n"
                         "x - exit\n";
const std::string BYE = "Bye ...\n";

void reset_flags()
{
    for (std::atomic<bool>* f :
         {&ctrl_flags.capture_calibration_images, &ctrl_flags.capture_frame,
          &ctrl_flags.calibration, &ctrl_flags.hw_rectification, &ctrl_flags.hw_depthchain,
          &ctrl_flags.exit_cond, &ctrl_flags.passthrough_mode, &ctrl_flags.read_calibration,
          &ctrl_flags.run_depthChain, &ctrl_flags.capture_snapshot, &ctrl_flags.hw_accelerator})
        *f = false;
}

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_flags();
        scale = 0.125f;
    }
    void TearDown() override
    {
        reset_flags();
        scale = 0.125f;
    }

    // Runs the command loop on `input`; returns what it printed. `consumed` receives how many
    // bytes of the input were read.
    std::string run(const std::string& input, long* consumed = nullptr)
    {
        std::string buf = input + '\0'; // a valid buffer also for empty input
        FILE* in = fmemopen(&buf[0], input.size(), "r");
        EXPECT_NE(in, nullptr);
        CaptureStdout();
        ctrl_loop(in);
        const std::string out = GetCapturedStdout();
        if (consumed)
            *consumed = ftell(in);
        fclose(in);
        return out;
    }
};

TEST_F(Console, CommandsPrintTheirLinesBetweenMenus)
{
    struct Case {
        const char* input;
        std::string output; // everything after the first menu
    } cases[] = {
        {"p\np\n", "Passthrough mode ON\n" + MENU + "Passthrough mode OFF\n" + MENU + BYE},
        {"pp", "Passthrough mode ON\n" + MENU + "Passthrough mode OFF\n" + MENU + BYE},
        {"cc", "Capture mode ON\n" + MENU + "Capture mode OFF\n" + MENU + BYE},
        {"s", "Depth chain computation mode ON\n" + MENU + BYE},
        {"h", "HW accelerator ON\n" + MENU + BYE},
        {"P", MENU + BYE},                 // commands are case-sensitive
        {"\n\n  \t\n", BYE},               // white space is skipped, then input ends
        {"", BYE},                         // end of input counts as "x"
        {"x", BYE},
        {"l 0.5\n", "Get display scaling factor:\n" + MENU + BYE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
        reset_flags();
        EXPECT_EQ(run(c.input), MENU + c.output);
        EXPECT_TRUE(ctrl_flags.exit_cond);
    }
}

TEST_F(Console, EachCommandChangesOnlyItsFlag)
{
    struct Case {
        char key;
        std::atomic<bool>* flag;
    } cases[] = {
        {'p', &ctrl_flags.passthrough_mode},  {'c', &ctrl_flags.capture_calibration_images},
        {'f', &ctrl_flags.capture_frame},     {'t', &ctrl_flags.capture_snapshot},
        {'1', &ctrl_flags.calibration},       {'r', &ctrl_flags.read_calibration},
        {'s', &ctrl_flags.run_depthChain},    {'h', &ctrl_flags.hw_accelerator},
        {'l', nullptr},                       {'P', nullptr},
    };
    std::atomic<bool>* all[] = {
        &ctrl_flags.capture_calibration_images, &ctrl_flags.capture_frame,
        &ctrl_flags.calibration,                &ctrl_flags.hw_rectification,
        &ctrl_flags.hw_depthchain,              &ctrl_flags.passthrough_mode,
        &ctrl_flags.read_calibration,           &ctrl_flags.run_depthChain,
        &ctrl_flags.capture_snapshot,           &ctrl_flags.hw_accelerator};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        reset_flags();
        // The input ends without "x" so that exit_cond shows the end of input was served too.
        run(std::string(1, c.key) + (c.key == 'l' ? " 2\n" : "\n"));
        for (std::atomic<bool>* f : all)
            EXPECT_EQ(f->load(), f == c.flag);
        EXPECT_TRUE(ctrl_flags.exit_cond);
    }
    EXPECT_EQ(scale, 2.0f);
}

// A one-shot command pressed twice before it is served is still one set flag, and a request the
// main thread has served (cleared) stays cleared until the key is pressed again.
TEST_F(Console, OneShotCommandsOnlySet)
{
    run("ff");
    EXPECT_TRUE(ctrl_flags.capture_frame);
    reset_flags();
    run("t");
    EXPECT_TRUE(ctrl_flags.capture_snapshot);
    EXPECT_FALSE(ctrl_flags.capture_frame);
}

TEST_F(Console, ScaleFactor)
{
    struct Case {
        const char* input;
        float scale;
        bool passthrough; // the "p" after the scale was served
    } cases[] = {
        {"l 0.5\np\n", 0.5f, true},
        {"l\n-3e2 p", -300.0f, true},        // taken as read, no bounds
        {"l abc\np\n", 0.125f, true},        // not a number: the line is dropped, "p" served
        {"l abc p\np\n", 0.125f, true},      // the rest of the bad line goes with it
        {"l", 0.125f, false},                // input ends at the prompt
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        reset_flags();
        scale = 0.125f;
        const std::string out = run(c.input);
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(ctrl_flags.passthrough_mode.load(), c.passthrough);
        EXPECT_EQ(out.substr(0, MENU.size() + 28), MENU + "Get display scaling factor:\n");
        EXPECT_EQ(out.substr(out.size() - BYE.size()), BYE);
    }
}

TEST_F(Console, NothingIsReadAfterExit)
{
    long consumed = -1;
    EXPECT_EQ(run(" x\npfr", &consumed), MENU + BYE);
    EXPECT_EQ(consumed, 2);
    EXPECT_TRUE(ctrl_flags.exit_cond);
    EXPECT_FALSE(ctrl_flags.passthrough_mode);
    EXPECT_FALSE(ctrl_flags.capture_frame);
    EXPECT_FALSE(ctrl_flags.read_calibration);
}

TEST_F(Console, LaunchReportsTheNewThread)
{
    // With exit_cond already set the thread ends before reading anything.
    ctrl_flags.exit_cond = true;
    CaptureStdout();
    launch_ctrl_thread();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "\n Thread created successfully\n");
    join_ctrl_thread();
}

} // namespace
