// The hardware path's timing line in virtual time: after the first (which shows the start-up
// measurement), every frame shows the board time the three hardware functions take by their
// documented throughput (vboard/accel_timing.h), the same on every frame, and the finite frame
// rate it allows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string MENU_END = "x - exit\n";
const std::string TIMING = "Image processing time: ";

struct timing_line {
    unsigned long long ticks;
    double max_fps, total_fps;
};

std::vector<timing_line> timing_lines(const std::string& out)
{
    std::vector<timing_line> lines;
    for (size_t at = out.find(TIMING); at != std::string::npos; at = out.find(TIMING, at + 1)) {
        timing_line l{};
        const std::string line = out.substr(at, out.find('\n', at) - at);
        if (std::sscanf(line.c_str(), "Image processing time: %llu (max FPS: %lf), Total FPS: %lf",
                        &l.ticks, &l.max_fps, &l.total_fps) == 3)
            lines.push_back(l);
        else
            ADD_FAILURE() << "unreadable timing line: " << line;
    }
    return lines;
}

demo_run hardware_run(const std::string& name)
{
    return run_demo({{MENU_END, "r\n"},
                     {"Stereo calibration parameters restored\n", "h\n"},
                     {"HW accelerator ON\n", "s\n"},
                     {"Restoring passthrough mode\n", ""},
                     {TIMING, ""},
                     {TIMING, ""},
                     {TIMING, ""},
                     {TIMING, "x\n"}},
                    {{"VBOARD_MEDIA", media_with_true_calibration(name)}}, 300);
}

TEST(HwTiming, TimingLineShowsTheModelledProcessingTime)
{
    const demo_run run = hardware_run("media_hw_timing");
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(count_of(run.err, "Wait failed"), 0u) << run.err;
    const std::vector<timing_line> lines = timing_lines(run.out);
    ASSERT_GE(lines.size(), 4u) << run.out;

    // The first shows the start-up measurement; each later one the frame before it.
    // The documented throughput at 150 MHz: two grey extractions of 1080 x 4096 / 8 words of 16
    // bytes through 8-byte movers (2 clocks a word), the depth chain's 46 table words and 1920 x
    // 1080 pixels at 2 clocks each, the output conversion's 1080 x 4096 pixels at 4 a clock; in
    // ticks of the runtime's counter, 1050000000 a second (whole ticks: a frame's count may
    // differ from the next one's by one, as the frame starts at another fraction of a tick).
    const double clocks =
        2 * (1080.0 * 4096 / 8 * 2) + (46 + 1920.0 * 1080 * 2) + 1080.0 * 4096 / 4;
    const double ticks = clocks / 150e6 * 1050000000.0;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(lines[i].ticks), ticks, 1.0) << "line " << i;
        EXPECT_TRUE(std::isfinite(lines[i].max_fps)) << "line " << i;
        EXPECT_NEAR(lines[i].max_fps, 1050000000.0 / ticks, 1e-3) << "line " << i;
        EXPECT_GT(lines[i].max_fps, 10.0) << "line " << i;
        EXPECT_LT(lines[i].max_fps, 100.0) << "line " << i;
        EXPECT_LT(lines[i].total_fps, lines[i].max_fps) << "line " << i;
    }

    // Virtual time is deterministic: another run prints the same figures.
    const demo_run again = hardware_run("media_hw_timing_again");
    const std::vector<timing_line> lines_again = timing_lines(again.out);
    ASSERT_GE(lines_again.size(), 4u) << again.out;
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(lines_again[i].ticks, lines[i].ticks) << "line " << i;
        EXPECT_EQ(lines_again[i].max_fps, lines[i].max_fps) << "line " << i;
    }
}

} // namespace
