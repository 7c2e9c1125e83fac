// The main loop when the input is missing or refused, and what reaches the HDMI output with and
// without passthrough, through build/stereo_demo.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "harness.h"

namespace {

const std::string MENU_END = "x - exit\n";
const std::string NO_VIDEO = "No video is arriving on the HDMI input\r\n";
const std::string SHUTDOWN = "Bye ...\nMemory device closed\r\nExiting ...\r\n";

// A refused input is reported once, by the start-up check. The look at the input after the
// first frame-synchronisation time-out (the one that says "No video ...") finds the same input
// and says nothing of it.
TEST(LoopRobustness, RefusedInputIsReportedOnce)
{
    const struct {
        const char* setting;
        const char* value;
        const char* refusal;
    } cases[] = {
        {"VBOARD_SIGNAL", "interlaced", "\n\r\tERROR : Interlaced video signal is not supported!\n\r"},
        {"VBOARD_SIGNAL", "hdcp", "\n\r\tERROR : HDCP encrypted video signal is not supported!\n\r"},
        {"VBOARD_SIGNAL", "1920x2160", "\n\tERROR: Frame store is not big enaugh!\n"},
        {"VBOARD_FAULTS", "vdma-halted:s2mm", "Cannot start VDMA RX transfer ... FAILED\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const demo_run run = run_demo({{NO_VIDEO, "x\n"}}, {{c.setting, c.value}});
        ASSERT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(count_of(run.out, "ADV7611 Video Input Information"), 1u) << run.out;
        EXPECT_EQ(count_of(run.out, c.refusal), 1u) << run.out;
        EXPECT_EQ(count_of(run.out, NO_VIDEO), 1u);
        EXPECT_EQ(run.status, 0);
    }
}

// "x" while the loop waits for video that does not come (no cable, a source that never locks):
// the loop ends at the end of that wait, before it looks at the input again, so nothing of an
// input check follows "Bye ...".
TEST(LoopRobustness, ExitEndsTheWaitWithoutAnotherInputCheck)
{
    const struct {
        const char* setting;
        const char* value;
    } cases[] = {{"VBOARD_SOURCE", "none"}, {"VBOARD_SIGNAL", "nolock"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // After the main thread's last start-up line, so that "Bye ..." cannot come before it.
        const demo_run run = run_demo({{"Thread created successfully\n", "x\n"}}, {{c.setting, c.value}});
        ASSERT_FALSE(run.timed_out) << run.out;
        const size_t bye = run.out.find("Bye ...\n");
        ASSERT_NE(bye, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(bye), SHUTDOWN);
        EXPECT_LE(count_of(run.out, "HDMII timing could not be read (no lock)"), 1u) << run.out;
        EXPECT_EQ(run.status, 0);
    }
}

// Three pairs of grey pictures, every picture different, one pair a frame.
struct pairs_source {
    std::string dir;
    std::vector<cv::Mat> left, right;
};

pairs_source make_pairs(const std::string& name)
{
    pairs_source p{fresh_dir(name), {}, {}};
    for (int k = 0; k < 3; ++k) {
        cv::Mat l(1080, 1920, CV_8UC1), r(1080, 1920, CV_8UC1);
        for (int y = 0; y < l.rows; ++y)
            for (int x = 0; x < l.cols; ++x) {
                const int ramps[] = {x * 255 / 1919, y * 255 / 1079, (x + y) * 255 / 2998};
                l.at<uint8_t>(y, x) = static_cast<uint8_t>(k == 1 ? 255 - ramps[0] : ramps[k]);
                r.at<uint8_t>(y, x) = static_cast<uint8_t>(((x / 60 + y / 60 + k) % 2) * 160 + k * 40);
            }
        cv::imwrite(p.dir + "/left" + std::to_string(k) + ".png", l);
        cv::imwrite(p.dir + "/right" + std::to_string(k) + ".png", r);
        p.left.push_back(l);
        p.right.push_back(r);
    }
    return p;
}

double correlation(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat fa, fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    const cv::Scalar ma = cv::mean(fa), mb = cv::mean(fb);
    fa -= ma;
    fb -= mb;
    return fa.dot(fb) / std::sqrt(fa.dot(fa) * fb.dot(fb));
}

// The pair whose pictures the monitor picture's halves show (both halves the same pair, each
// correlating with its picture far better than the colour conversion could spoil), or -1.
int pair_shown(const cv::Mat& monitor, const pairs_source& p)
{
    if (monitor.cols != 3840 || monitor.rows != 1080)
        return -1;
    const cv::Mat left = monitor.colRange(0, 1920), right = monitor.colRange(1920, 3840);
    for (int k = 0; k < static_cast<int>(p.left.size()); ++k)
        if (correlation(left, p.left[k]) > 0.98 && correlation(right, p.right[k]) > 0.98)
            return k;
    return -1;
}

// Without "p" the output channel keeps the store it was parked on: the monitor shows the same
// input picture however long the input goes on. With "p" it shows the live input, left and right
// picture of one pair side by side.
TEST(LoopRobustness, PassthroughMakesTheMonitorFollowTheInput)
{
    const pairs_source p = make_pairs("loop_pairs");
    const std::string monitor = p.dir + "/monitor";
    const std::map<std::string, std::string> settings = {{"VBOARD_SOURCE", "pairs:" + p.dir},
                                                         {"VBOARD_MONITOR", monitor}};
    const auto shown = [&](const std::vector<demo_step>& steps) {
        const demo_run run = run_demo(steps, settings);
        EXPECT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(run.status, 0) << run.err;
        return cv::imread(monitor + "/monitor.png", cv::IMREAD_GRAYSCALE);
    };

    // One frame served first: the console may take "x" before the frame loop has begun.
    const cv::Mat frozen = shown({{MENU_END, "\n"}, {"", "x\n", 1}});
    EXPECT_GE(pair_shown(frozen, p), 0) << "the start-up's input picture";
    for (unsigned frames : {10u, 11u}) {
        // A blank line is no command; it marks the frame from which the wait counts.
        const cv::Mat later = shown({{MENU_END, "\n"}, {"", "x\n", frames}});
        ASSERT_EQ(later.size(), frozen.size());
        EXPECT_EQ(cv::norm(later, frozen, cv::NORM_INF), 0.0) << frames << " input frames later";
    }

    const cv::Mat live = shown({{MENU_END, "p\n"}, {"Passthrough mode ON\n", "x\n", 10}});
    EXPECT_GE(pair_shown(live, p), 0);
}

} // namespace
