// Both disparity paths on the stereo rig, with the rig's true calibration stored on the medium:
// what the output shows, judged against the rig's planes and against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.h"
#include "rig_planes.h"
#include "vboard/rig.h"

namespace {

const std::string MENU_END = "x - exit\n";
constexpr int W = 1920, H = 1080;
constexpr int NO_MATCH = -1;

// The luma the output carries where the monitor shows grey level g (limited-range video: black
// 16, white 235).
int luma_of(int g)
{
    return static_cast<int>(std::lround(16 + g * 219.0 / 255.0));
}

struct shown {
    cv::Mat disparity; // CV_32F pixels of disparity, NO_MATCH where the path found none
    cv::Mat right;     // luma of the output's right half, CV_32S
    uint64_t frame;    // the last picture the board stored before the end
};

// The output at the end of a run: the left half holds twice the disparity as its level.
shown read_monitor(const std::string& monitor, uint64_t frame)
{
    const cv::Mat picture = cv::imread(monitor + "/monitor.png", cv::IMREAD_COLOR);
    EXPECT_EQ(picture.size(), cv::Size(2 * W, H));
    shown s{cv::Mat(H, W, CV_32F), cv::Mat(H, W, CV_32S), frame};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // No match is level 0, below black: the monitor shows it, like any level up to 16
            // (8 pixels, farther than anything the rig shows), as black.
            const int g = picture.at<cv::Vec3b>(y, x)[1];
            s.disparity.at<float>(y, x) = g == 0 ? NO_MATCH : luma_of(g) / 2.0f;
            s.right.at<int>(y, x) = luma_of(picture.at<cv::Vec3b>(y, x + W)[1]);
        }
    return s;
}

shown run_path(const std::string& name, const std::vector<demo_step>& choose_path)
{
    const std::string monitor = fresh_dir("monitor_" + name);
    std::vector<demo_step> steps{{MENU_END, "r\n"}};
    steps.insert(steps.end(), choose_path.begin(), choose_path.end());
    const demo_run run = run_demo(
        steps, {{"VBOARD_MEDIA", media_with_true_calibration("media_" + name)},
                {"VBOARD_MONITOR", monitor}},
        300);
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Stereo calibration parameters restored\n"), std::string::npos);
    return read_monitor(monitor, run.last_frame);
}

// Rectified left pixels where the board of the last few frames may be, or hide a plane in the
// right view: its corner hull, widened by a square on every side and by the largest disparity.
cv::Mat board_mask(uint64_t frame)
{
    const vb_rig_truth& t = vb_rig();
    cv::Mat mask(H, W, CV_8UC1, cv::Scalar(0));
    for (uint64_t f = frame > 12 ? frame - 12 : 0; f <= frame; ++f) {
        std::vector<cv::Point2f> rect;
        cv::undistortPoints(vb_rig_corners_in_view(f, 0), rect, t.M1, t.D1, t.R1, t.P1);
        std::vector<cv::Point> hull;
        cv::convexHull(std::vector<cv::Point>(rect.begin(), rect.end()), hull);
        cv::fillConvexPoly(mask, hull, cv::Scalar(255));
    }
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * 200 + 1, 2 * 120 + 1)));
    return mask;
}

struct score {
    int truth = 0, found = 0, right = 0;
};

// Against the planes' true disparity, away from the board and from the planes' edges.
score against_truth(const shown& s)
{
    const cv::Mat mask = board_mask(s.frame);
    score sc;
    constexpr int STEP = 3, CLEAR = 30;
    for (int y = 30; y < H - 30; y += STEP)
        for (int x = 170; x < W - 30; x += STEP) {
            if (mask.at<uint8_t>(y, x))
                continue;
            const double depth = rig_plane_clear_of_edges(cv::Point2d(x, y), CLEAR);
            if (depth == 0)
                continue;
            ++sc.truth;
            const float d = s.disparity.at<float>(y, x);
            if (d == NO_MATCH)
                continue;
            ++sc.found;
            sc.right += std::abs(d - vb_rig_plane_disparity(depth, cv::Point2d(x, y))) <= 1.0;
        }
    return sc;
}

// Mean luma difference between a shown half and the rig's VIEW of the best-matching frame in
// [first, last], away from the board.
double view_difference(const cv::Mat& shown_luma, int view, uint64_t first, uint64_t last)
{
    double best = 1e9;
    for (uint64_t f = first; f <= last; f += 2) {
        const cv::Mat picture = vb_rig_render(f).colRange(view * W, (view + 1) * W);
        cv::Mat expected(H, W, CV_32S);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                expected.at<int>(y, x) = luma_of(picture.at<uint8_t>(y, x));
        cv::Mat diff;
        cv::absdiff(shown_luma, expected, diff);
        best = std::min(best, cv::mean(diff, ~board_mask(f))[0]);
    }
    return best;
}

TEST(Disparity, BothPathsShowTheRigsPlanes)
{
    const shown software = run_path("software", {{"Stereo calibration parameters restored\n", "s\n"},
                                                 {"Depth chain computation mode ON\n", "x\n", 6}});
    const std::string timing = "Image processing time: ";
    const shown hardware = run_path(
        "hardware", {{"Stereo calibration parameters restored\n", "h\n"},
                     {"HW accelerator ON\n", "s\n"},
                     {"Restoring passthrough mode\n", ""},
                     {timing, ""},
                     {timing, ""},
                     {timing, "x\n"}});

    for (const shown* s : {&software, &hardware}) {
        const score sc = against_truth(*s);
        const char* path = s == &software ? "software" : "hardware";
        ASSERT_GT(sc.truth, 20000) << path;
        EXPECT_GT(sc.found, 0.9 * sc.truth) << path;
        EXPECT_GT(sc.right, 0.9 * sc.truth) << path;
    }

    // The two paths agree wherever both found a disparity, away from both boards.
    const cv::Mat masks = board_mask(software.frame) | board_mask(hardware.frame);
    int both = 0, agree = 0;
    for (int y = 0; y < H; y += 2)
        for (int x = 0; x < W; x += 2) {
            const float a = software.disparity.at<float>(y, x), b = hardware.disparity.at<float>(y, x);
            if (masks.at<uint8_t>(y, x) || a == NO_MATCH || b == NO_MATCH)
                continue;
            ++both;
            agree += std::abs(a - b) <= 1.0f;
        }
    ASSERT_GT(both, 100000);
    EXPECT_GT(agree, 0.9 * both);

    // Software: the right half of the shown store is untouched: it keeps the right camera's
    // picture that the input channel left there at start-up. Hardware: it shows the left
    // camera's grey picture of the frame being processed.
    EXPECT_LT(view_difference(software.right, 1, 0, 60), 6.0);
    EXPECT_LT(view_difference(hardware.right, 0, hardware.frame - 8, hardware.frame), 6.0);
    EXPECT_GT(view_difference(software.right, 0, 0, 60), 6.0);
}

} // namespace
