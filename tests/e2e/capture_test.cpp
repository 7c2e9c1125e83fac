// Calibration capture and snapshots through the console, with chosen pictures on the HDMI input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

const std::string MENU_END = "x - exit\n";
constexpr int SQUARE = 60, BOARD_X = 600, BOARD_Y = 300;
constexpr uint8_t DARK = 30, LIGHT = 200;

enum class board_kind { plain, blank, fine_grid };

// A 1920 x 1080 camera picture: a 10 x 7-corner board, nothing, or a board whose dark squares are
// broken by a two-pixel grid every four pixels. The grid is found by the full-size detector only
// as noise, while the quarter-size preview (bilinear, sampling between pixels 4i+1 and 4i+2)
// never sees it.
cv::Mat camera_picture(board_kind kind)
{
    cv::Mat p(1080, 1920, CV_8UC1, cv::Scalar(LIGHT));
    if (kind == board_kind::blank)
        return p;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 11; ++i) {
            if ((i + j) % 2)
                continue;
            const cv::Rect square(BOARD_X + i * SQUARE, BOARD_Y + j * SQUARE, SQUARE, SQUARE);
            p(square).setTo(DARK);
            if (kind == board_kind::fine_grid)
                for (int y = square.y; y < square.br().y; ++y)
                    for (int x = square.x; x < square.br().x; ++x)
                        if (x % 4 == 3 || x % 4 == 0 || y % 4 == 3 || y % 4 == 0)
                            p.at<uint8_t>(y, x) = LIGHT;
        }
    return p;
}

// A pairs: source of one pair.
std::string source_of(const std::string& name, board_kind left, board_kind right)
{
    const std::string dir = fresh_dir(name);
    cv::imwrite(dir + "/left.png", camera_picture(left));
    cv::imwrite(dir + "/right.png", camera_picture(right));
    return "pairs:" + dir;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs that store nothing: the count file says 0 and no picture is written.
TEST(Capture, RunsThatStoreNothing)
{
    const struct {
        const char* name;
        board_kind left, right;
        bool request;
        size_t attempts_at_least;
    } cases[] = {
        {"no request", board_kind::plain, board_kind::plain, false, 0},
        {"board in one half only", board_kind::plain, board_kind::blank, true, 0},
        {"board lost at full size", board_kind::fine_grid, board_kind::fine_grid, true, 2},
    };
    for (const auto& c : cases) {
        const std::string media = fresh_dir("media_capture_nothing");
        std::vector<demo_step> steps{{MENU_END, "c\n"}};
        steps.push_back({"Capture mode ON\n", c.request ? "f\n" : ""});
        steps.push_back({"", "c\n", 8});
        steps.push_back({"Captured 0 left-right image pairs\n", "x\n"});
        const demo_run run = run_demo(
            steps, {{"VBOARD_MEDIA", media}, {"VBOARD_SOURCE", source_of("pics", c.left, c.right)}});
        ASSERT_FALSE(run.timed_out) << c.name << "\n" << run.out;
        EXPECT_EQ(file_text(media + "/calib/info.txt"), "0\n") << c.name;
        EXPECT_FALSE(fs::exists(media + "/calib/left00.png")) << c.name;
        EXPECT_EQ(run.out.find("success \n"), std::string::npos) << c.name;
        if (c.attempts_at_least == 0) {
            EXPECT_EQ(run.out.find("Capturing stereo pair"), std::string::npos) << c.name;
        } else {
            // Every attempt continues the same console line.
            std::string repeated;
            for (size_t k = 0; k < c.attempts_at_least; ++k)
                repeated += "Capturing stereo pair ... ";
            EXPECT_NE(without_menus(run.out).find(repeated), std::string::npos) << c.name << "\n" << run.out;
        }
        EXPECT_EQ(run.status, 0) << c.name;
    }
}

// "x" ends a capture run; the count file is written as at the end of any run.
TEST(Capture, ExitEndsARun)
{
    const std::string media = fresh_dir("media_capture_exit");
    const demo_run run =
        run_demo({{MENU_END, "c\n"}, {"Capture mode ON\n", "x\n", 3}}, {{"VBOARD_MEDIA", media}}, 60);
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_TRUE(in_order(run.out, {"Bye ...\n", "Captured 0 left-right image pairs\n",
                                   "Exiting ...\r\n"}))
        << run.out;
    EXPECT_EQ(file_text(media + "/calib/info.txt"), "0\n");
    EXPECT_EQ(run.status, 0);
}

// The stored pictures are the plain grey views: two levels, the board where the source has it.
void expect_plain_view(const std::string& path, const cv::Mat& source)
{
    const cv::Mat stored = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(stored.type(), CV_8UC1) << path;
    ASSERT_EQ(stored.size(), source.size()) << path;
    std::set<uint8_t> levels(stored.begin<uint8_t>(), stored.end<uint8_t>());
    EXPECT_EQ(levels.size(), 2u) << path << ": drawn markers would add levels";
    cv::Mat stored_dark = stored < (*levels.begin() + *levels.rbegin()) / 2;
    cv::Mat source_dark = source < (DARK + LIGHT) / 2;
    EXPECT_EQ(cv::countNonZero(stored_dark != source_dark), 0) << path;
}

// Pairs are numbered 00 up to 69, the last pair a calibration takes, after which the capture
// says it stores no more; a second run starts again at 00 and counts only its own.
TEST(Capture, NumberingAndASecondRun)
{
    constexpr int FIRST_RUN = 70;
    const std::string media = fresh_dir("media_capture_numbering");
    const std::string written = "written to /media/calib\r\n";
    const std::string bound = "Error: a calibration takes at most 70 pairs: this capture stores no more\n";
    std::vector<demo_step> steps{{MENU_END, "c\n"}, {"Capture mode ON\n", "f\n"}};
    for (int pair = 1; pair < FIRST_RUN; ++pair)
        steps.push_back({written, "f\n"});
    steps.push_back({bound, "c\n"});
    steps.push_back({"Captured 70 left-right image pairs\n", "c\n"});
    steps.push_back({"Capture mode ON\n", "f\n"});
    steps.push_back({written, "c\n"});
    steps.push_back({"Captured 1 left-right image pairs\n", "x\n"});
    const demo_run run = run_demo(
        steps, {{"VBOARD_MEDIA", media},
                {"VBOARD_SOURCE", source_of("pics", board_kind::plain, board_kind::plain)}});
    ASSERT_FALSE(run.timed_out) << run.out;
    // The console thread's menu, printed after it sets the capture flag, may come anywhere
    // among a pair's writes.
    EXPECT_TRUE(in_order(without_menus(run.out), {"/media/calib/left08.png /media/calib/right08.png written",
                                   "Capturing stereo pair ... success \n",
                                   "Stereo pair /media/calib/left09.png /media/calib/right09.png "
                                   "written to /media/calib\r\n"}));
    EXPECT_TRUE(in_order(run.out, {"Stereo pair /media/calib/left69.png /media/calib/right69.png "
                                   "written to /media/calib\r\n",
                                   bound, "Captured 70 left-right image pairs\n"}));
    EXPECT_EQ(count_of(run.out, "/media/calib/left00.png /media/calib/right00.png written"), 2u);
    EXPECT_EQ(file_text(media + "/calib/info.txt"), "1\n");
    EXPECT_TRUE(fs::exists(media + "/calib/right69.png"));
    EXPECT_FALSE(fs::exists(media + "/calib/left70.png"));
    expect_plain_view(media + "/calib/left00.png", camera_picture(board_kind::plain));
    expect_plain_view(media + "/calib/right69.png", camera_picture(board_kind::plain));
    EXPECT_EQ(run.status, 0);
}

// A medium that cannot take the files: each failure is reported with its /media path, nothing is
// counted, and a failed pair is not attempted again every frame. A count file that cannot be set
// to 0 before the first picture keeps the pair from being stored: the earlier count could cover it.
TEST(Capture, UnwritableMedium)
{
    const std::string count_failed = "Error: can not write /media/calib/info.txt\n";
    const struct {
        const char* name;
        const char* blocked;       // a directory where this file should go
        std::string first_failure; // the line after the request's success
        size_t count_failures;     // lines saying the count file was not written
        const char* count;         // the count file afterwards; nullptr: not a file
    } cases[] = {
        {"the count file", "/calib/info.txt", count_failed, 2, nullptr},
        {"the first picture", "/calib/left00.png", "Error: can not write /media/calib/left00.png\n",
         0, "0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string media = fresh_dir("media_capture_unwritable");
        // Directories where the files should go: they cannot be written (whoever runs the test).
        for (const char* name : {c.blocked, "/snapshot/left00.png"})
            fs::create_directories(media + name);
        const demo_run run = run_demo(
            {{MENU_END, "c\n"},
             {"Capture mode ON\n", "f\n"},
             {c.first_failure, "c\n", 8},
             {"Captured 0 left-right image pairs\n", "t\n"},
             {"Error: can not write /media/snapshot/left00.png\n", "t\n"},
             {"Error: can not write /media/snapshot/left00.png\n", "x\n"}},
            {{"VBOARD_MEDIA", media},
             {"VBOARD_SOURCE", source_of("pics", board_kind::plain, board_kind::plain)}});
        ASSERT_FALSE(run.timed_out) << run.out;
        EXPECT_TRUE(in_order(without_menus(run.out), {"Capturing stereo pair ... success \n" + c.first_failure,
                                       "Captured 0 left-right image pairs\n"}))
            << run.out;
        EXPECT_EQ(count_of(run.out, count_failed), c.count_failures) << run.out;
        EXPECT_EQ(count_of(run.out, "Capturing stereo pair"), 1u);
        EXPECT_EQ(count_of(run.out, "Error: can not write /media/snapshot/left00.png\n"), 2u);
        EXPECT_EQ(run.out.find("written to"), std::string::npos);
        EXPECT_FALSE(fs::is_regular_file(media + "/calib/left00.png"));
        EXPECT_FALSE(fs::exists(media + "/calib/right00.png"));
        if (c.count) {
            EXPECT_EQ(file_text(media + "/calib/info.txt"), c.count);
        } else {
            EXPECT_TRUE(fs::is_directory(media + "/calib/info.txt"));
        }
        EXPECT_EQ(run.status, 0);
    }
}

// Snapshots are numbered from 00 and show both views in the output.
TEST(Snapshot, NumberedPairs)
{
    const std::string media = fresh_dir("media_snapshots");
    const demo_run run = run_demo(
        {{MENU_END, "t\n"},
         {"written to /media/snapshot\r\n", "t\n"},
         {"written to /media/snapshot\r\n", "x\n"}},
        {{"VBOARD_MEDIA", media},
         {"VBOARD_SOURCE", source_of("pics", board_kind::plain, board_kind::blank)}});
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_TRUE(in_order(run.out, {"Snapshots /media/snapshot/left00.png /media/snapshot/right00.png "
                                   "written to /media/snapshot\r\n",
                                   "Snapshots /media/snapshot/left01.png "
                                   "/media/snapshot/right01.png written to /media/snapshot\r\n"}))
        << run.out;
    expect_plain_view(media + "/snapshot/left01.png", camera_picture(board_kind::plain));
    const cv::Mat right = cv::imread(media + "/snapshot/right01.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(right.size(), cv::Size(1920, 1080));
    EXPECT_EQ(run.status, 0);
}

} // namespace
