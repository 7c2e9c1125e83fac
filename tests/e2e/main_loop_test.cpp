// The main loop and the console, driven through standard input of build/stereo_demo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.h"

namespace {

const std::string MENU_END = "x - exit\n";

struct Scenario {
    const char* name;
    std::vector<demo_step> steps;
    std::vector<std::string> expected; // each in this order in the output
};

TEST(MainLoop, ConsoleScenarios)
{
    const Scenario cases[] = {
        {"passthrough on and off",
         {{MENU_END, "p\n"}, {"Passthrough mode ON\n", "p\n"}, {"Passthrough mode OFF\n", "x\n"}},
         {"Passthrough mode ON\n", "Passthrough mode OFF\n", "Bye ...\n"}},
        {"disparity without calibration",
         {{MENU_END, "s\n"}, {"Error: can not open \"/media/calib/intrinsics.yml\"\n", "x\n"}},
         {"Depth chain computation mode ON\n",
          "You must read stereo calibration parameters first\n",
          "Error: can not open \"/media/calib/intrinsics.yml\"\n"}},
        {"hardware disparity without calibration",
         {{MENU_END, "h\n"}, {"HW accelerator ON\n", "s\n"},
          {"Error: can not open \"/media/calib/intrinsics.yml\"\n", "x\n"}},
         {"HW accelerator ON\n", "You must read stereo calibration parameters first\n"}},
        {"calibration capture",
         {{MENU_END, "c\n"}, {"Capture mode ON\n", "c\n", 5},
          {"Captured 0 left-right image pairs\n", "x\n"}},
         {"Capture mode ON\n", "Capture mode OFF\n", "Captured 0 left-right image pairs\n"}},
        {"snapshot", {{MENU_END, "t\n"}, {"written to /media/snapshot\r\n", "x\n"}},
         {"Snapshots /media/snapshot/left00.png /media/snapshot/right00.png written to "
          "/media/snapshot\r\n"}},
        {"read calibration", {{MENU_END, "r\n"}, {"Error: can not open \"/media/calib/intrinsics.yml\"\n", "x\n"}},
         {"Error: can not open \"/media/calib/intrinsics.yml\"\n"}},
        {"calibration without pair count",
         {{MENU_END, "1\n"}, {"Images for calibration not found\n", "x\n"}},
         {"Images for calibration not found\n"}},
    };
    for (const Scenario& c : cases) {
        const demo_run run = run_demo(c.steps);
        ASSERT_FALSE(run.timed_out) << c.name << "\n" << run.out;
        size_t at = 0;
        for (const std::string& text : c.expected) {
            const size_t found = run.out.find(text, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << text << "\n" << run.out;
            at = found == std::string::npos ? at : found + text.size();
        }
        EXPECT_EQ(run.status, 0) << c.name;
    }
}

// A picture with a 10 x 7-corner chessboard in the middle, as a capture would store it.
cv::Mat board_picture()
{
    cv::Mat picture(1080, 1920, CV_8UC1, cv::Scalar(200));
    constexpr int SQUARE = 60, X0 = 630, Y0 = 300;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 11; ++i)
            if ((i + j) % 2 == 0)
                cv::rectangle(picture, cv::Rect(X0 + i * SQUARE, Y0 + j * SQUARE, SQUARE, SQUARE),
                              cv::Scalar(30), cv::FILLED);
    return picture;
}

// The pair count file names the pairs the calibration reads: left then right of each pair.
// Each left picture shows a board, so its right partner is read too (and shows none).
TEST(MainLoop, PairCountGivesTheAlternatingNames)
{
    const std::string media = fresh_dir("media_pairs");
    std::filesystem::create_directories(media + "/calib");
    std::ofstream(media + "/calib/info.txt") << "3\n";
    for (const char* pair : {"00", "01", "02"}) {
        cv::imwrite(media + "/calib/left" + pair + ".png", board_picture());
        cv::imwrite(media + "/calib/right" + pair + ".png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(90)));
    }
    const demo_run run = run_demo({{MENU_END, "1\n"}, {"to run the calibration\n", "x\n"}},
                                  {{"VBOARD_MEDIA", media}});
    EXPECT_TRUE(contains(run.out, "/media/calib/left00.png\n/media/calib/right00.png\n"
                                  "/media/calib/left01.png\n/media/calib/right01.png\n"
                                  "/media/calib/left02.png\n/media/calib/right02.png\n"
                                  "0 pairs have been successfully detected.\n"
                                  "Error: too little pairs to run the calibration\n"))
        << run.out;
    EXPECT_EQ(run.status, 0);
}

// A pair count that is not a whole number from 0 to 70 is reported with what was found, and
// the calibration is not run.
TEST(MainLoop, BadPairCountsAreRefused)
{
    const struct {
        const char* content;
        const char* message;
    } cases[] = {
        {"abc\n", "Pair count \"abc\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        // Single characters next to the digits: one taken as a digit would be a count of 0 to 999.
        {"a\n", "Pair count \"a\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {"/\n", "Pair count \"/\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {":\n", "Pair count \":\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {"-1\n", "Pair count \"-1\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {"+3\n", "Pair count \"+3\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {"1 2\n", "Pair count \"1 2\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {"71\n", "Pair count \"71\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {"99999999999999999999\n", "Pair count \"9999999999999999...\" in /media/calib/info.txt is not a whole number from 0 to 70\n"},
        {"", "No pair count in /media/calib/info.txt\n"},
    };
    for (const auto& c : cases) {
        const std::string media = fresh_dir("media_bad_count");
        std::filesystem::create_directories(media + "/calib");
        std::ofstream(media + "/calib/info.txt") << c.content;
        const demo_run run =
            run_demo({{MENU_END, "1\n"}, {c.message, "x\n"}}, {{"VBOARD_MEDIA", media}});
        EXPECT_TRUE(contains(run.out, c.message)) << c.content << "\n" << run.out;
        EXPECT_FALSE(contains(run.out, "pairs have been successfully detected")) << c.content;
        EXPECT_EQ(run.status, 0);
    }
}

// Without video the loop reports it once, and the console, "x" included, keeps working.
TEST(MainLoop, NoVideoReportedOnceAndExitStillWorks)
{
    const demo_run run = run_demo(
        {{"No video is arriving on the HDMI input\r\n", "p\n"}, {"Passthrough mode ON\n", "x\n"}},
        {{"VBOARD_SOURCE", "none"}});
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(count_of(run.out, "No video is arriving on the HDMI input"), 1u) << run.out;
    EXPECT_EQ(run.status, 0);
}

// End of standard input is the exit command.
TEST(MainLoop, EndOfInputExits)
{
    const demo_run run = run_demo({});
    ASSERT_FALSE(run.timed_out);
    // The console thread may say goodbye before the main thread has said the thread started.
    EXPECT_TRUE(in_order(run.out, {"Bye ...\n", "Memory device closed\r\nExiting ...\r\n"})) << run.out;
    EXPECT_EQ(run.status, 0);
}

// The input check at start-up.
TEST(InputCheck, RejectedInputs)
{
    const struct {
        const char* signal;
        const char* message;
    } cases[] = {
        {"interlaced", "\n\r\tERROR : Interlaced video signal is not supported!\n\r"},
        {"hdcp", "\n\r\tERROR : HDCP encrypted video signal is not supported!\n\r"},
        {"nolock", "HDMII timing could not be read (no lock)\n\r"},
        {"1920x2160", "\n\tERROR: Frame store is not big enaugh!\n"},
    };
    for (const auto& c : cases) {
        const demo_run run = run_demo({{MENU_END, "x\n"}}, {{"VBOARD_SIGNAL", c.signal}});
        ASSERT_FALSE(run.timed_out) << c.signal;
        EXPECT_TRUE(contains(run.out, c.message)) << c.signal << "\n" << run.out;
        EXPECT_FALSE(contains(run.out, "RX Init ... OK")) << c.signal;
        EXPECT_TRUE(contains(run.out, "Starting VDMA parking mode ...\r\n")) << c.signal;
        EXPECT_EQ(run.status, 0) << c.signal;
    }
}

} // namespace
