// The virtual board around build/stereo_demo: its monitor directory, and the colour of what
// passes from the HDMI input to the monitor.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "harness.h"

namespace {

const std::string MENU_END = "x - exit\n";

// A monitor directory that cannot be made is a bad setting: the runtime does not open.
TEST(VboardMonitor, DirectoryThatCannotBeMadeIsRefusedAtStart)
{
    const std::string base = fresh_dir("vboard_monitor_refused");
    const std::string monitor = base + "/missing/monitor";
    for (const char* source : {"none", "rig"}) {
        const demo_run run = run_demo({{MENU_END, "x\n"}},
                                      {{"VBOARD_SOURCE", source}, {"VBOARD_MONITOR", monitor}}, 20);
        ASSERT_FALSE(run.timed_out) << source;
        EXPECT_EQ(run.err, "VBOARD_MONITOR=" + monitor + ": cannot create " + monitor +
                               ": No such file or directory\nERROR: unable to open xlnk\n")
            << source;
        EXPECT_EQ(run.out, "") << source;
        EXPECT_EQ(run.status, 255) << source;
    }
}

// A monitor picture that cannot be written is reported once; the system runs on.
TEST(VboardMonitor, FailingWriteIsReportedOnce)
{
    const std::string monitor = fresh_dir("vboard_monitor_blocked");
    std::filesystem::create_directory(monitor + "/monitor.png.tmp");
    const demo_run run = run_demo({{MENU_END, "p\n"}, {"Passthrough mode ON\n", "x\n"}},
                                  {{"VBOARD_SOURCE", "none"}, {"VBOARD_MONITOR", monitor}}, 60);
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(count_of(run.err, "VBOARD_MONITOR: cannot write " + monitor + "/monitor.png"), 1u)
        << run.err;
    EXPECT_EQ(run.status, 0);
}

// A frame-number pipe that nobody reads does not stop the board: with the pipe full from the
// start, a snapshot is still taken and the system ends as asked.
TEST(VboardFrameNumbers, APipeNobodyReadsDoesNotStopTheBoard)
{
    int unread[2];
    ASSERT_EQ(pipe(unread), 0);
    fcntl(unread[1], F_SETPIPE_SZ, 4096);
    const int flags = fcntl(unread[1], F_GETFL);
    fcntl(unread[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '\n');
    while (write(unread[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(unread[1], F_SETFL, flags); // the board gets the descriptor as a blocking one
    const std::string media = fresh_dir("media_unread_frames");
    const demo_run run = run_demo({{MENU_END, "t\n"}, {"written to /media/snapshot\r\n", "x\n"}},
                                  {{"VBOARD_MEDIA", media},
                                   {"VBOARD_FRAME_FD", std::to_string(unread[1])}},
                                  60);
    close(unread[0]);
    close(unread[1]);
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* side : {"left00.png", "right00.png"}) {
        const cv::Mat view = cv::imread(media + "/snapshot/" + side, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(view.size(), cv::Size(1920, 1080)) << side;
    }
}

// A grey ramp sent as a side-by-side file comes back on the monitor within one level in
// passthrough; the monitor directory is made at start.
TEST(VboardColour, GreyRampPassesThroughWithinOneLevel)
{
    const std::string dir = fresh_dir("vboard_ramp");
    cv::Mat ramp(1080, 3840, CV_8UC1);
    for (int x = 0; x < ramp.cols; ++x)
        ramp.col(x).setTo(x * 256 / ramp.cols);
    ASSERT_TRUE(cv::imwrite(dir + "/ramp.png", ramp));
    const std::string monitor = dir + "/monitor";
    const demo_run run = run_demo(
        {{MENU_END, "p\n"}, {"Passthrough mode ON\n", "x\n"}},
        {{"VBOARD_SOURCE", "sbs:" + dir + "/ramp.png"}, {"VBOARD_MONITOR", monitor}}, 60);
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.err;
    const cv::Mat shown = cv::imread(monitor + "/monitor.png", cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(shown.size(), ramp.size());
    cv::Mat diff;
    cv::absdiff(shown, ramp, diff);
    double max = 0;
    cv::minMaxLoc(diff, nullptr, &max);
    EXPECT_LE(max, 1.0);
    EXPECT_EQ(shown.at<uint8_t>(540, 0), 0);
    EXPECT_EQ(shown.at<uint8_t>(540, 3839), 255);
}

} // namespace
