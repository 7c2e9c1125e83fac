// The monitor: the picture the DMA read channel shows, in colour, as monitor.png.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "allocation_probe.h"
#include "board_fixture.h"
#include "hw/vdma_regs.h"
#include "vboard/clock.h"
#include "vboard/input_picture.h"
#include "vboard/memory.h"
#include "vboard/monitor.h"
#include "vboard/vdma_model.h"
#include "vdma.h"
#include "test_dir.h"

namespace {

constexpr uint32_t STRIDE = 8192;
constexpr int COLS = 3840, ROWS = 1080;
const cv::Rect PATCH(200, 100, 200, 100); // even start: whole Cb/Cr pairs

struct YCbCr {
    int y, cb, cr;
};
constexpr YCbCr GREY = {128, 128, 128};
constexpr YCbCr RED = {63, 102, 240};
constexpr YCbCr BLUE = {32, 240, 118};

// Limited-range BT.709 as a studio monitor shows it, computed independently of the board.
cv::Vec3b expected_bgr(YCbCr p)
{
    const double y = 1.16438 * (p.y - 16);
    auto clamp = [](double v) {
        return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5)));
    };
    return {clamp(y + 2.11240 * (p.cb - 128)),
            clamp(y - 0.21325 * (p.cb - 128) - 0.53291 * (p.cr - 128)),
            clamp(y + 1.79274 * (p.cr - 128))};
}

// Grey everywhere, the patch inside PATCH; Cb at even pixels, Cr at odd ones.
void fill_store(uint8_t* store, const YCbCr& patch_colour)
{
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c) {
            const YCbCr& p = PATCH.contains({c, r}) ? patch_colour : GREY;
            store[r * STRIDE + 2 * c] = static_cast<uint8_t>(p.y);
            store[r * STRIDE + 2 * c + 1] = static_cast<uint8_t>(c % 2 ? p.cr : p.cb);
        }
}

uint8_t* store(uint64_t i)
{
    return vb_phys(VB_FB_PHYS_BASE + i * VB_FB_STORE_SIZE, STRIDE * ROWS);
}

void fill_stores(const YCbCr& patch_colour)
{
    for (uint64_t i = 0; i < VB_FB_COUNT; ++i)
        fill_store(store(i), patch_colour);
}

class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_dir("monitor");
    }

    std::string png() const { return dir + "/monitor.png"; }

    // A board with the given monitor directory and no input source, every store filled by FILL
    // and the read channel showing 3840 x 1080 pictures from them; then a tenth of a second of
    // board time.
    void run_board(const std::string& monitor_dir, const std::function<void()>& fill)
    {
        vb_settings s;
        s.monitor = monitor_dir;
        s.source = "none"; // the stores keep what FILL put there
        open_board({}, s);
        fill();
        base = map_device_window(VDMA_PHYS_BASE);
        ASSERT_NE(base, 0u);
        XAxiVdma_Config* cfg = XAxiVdma_LookupConfig(0);
        ASSERT_NE(cfg, nullptr);
        v = vdma_t{};
        ASSERT_EQ(XAxiVdma_CfgInitialize(&v.inst, cfg, base), VDMA_RESULT_OK);
        v.fb_base = VB_FB_PHYS_BASE;
        v.fb_num = 8;
        v.storage_res = {3840, 1200};
        v.tx_pix_bytes = 2;
        v.tx_timing.res = {COLS, ROWS};
        ASSERT_EQ(vdma_tx_init(&v), 0);
        vb_sleep_ns(VB_NS_PER_S / 10);
        ASSERT_TRUE(vb_vdma.shown.valid);
    }

    void run_board(const std::string& monitor_dir, const YCbCr& patch_colour)
    {
        run_board(monitor_dir, [&] { fill_stores(patch_colour); });
    }

    void TearDown() override
    {
        vb_monitor_flush();
        if (base) {
            EXPECT_EQ(mem_dev_munmap(reinterpret_cast<void*>(base), 4096), 0);
        }
        open_board(); // no monitor: nothing is written into the directory at exit
    }

    std::string dir;
    UINTPTR base = 0;
    vdma_t v{};
};

// Largest channel difference between the picture and the expected grey frame with its patch.
double max_difference(const cv::Mat& picture, const YCbCr& patch_colour)
{
    cv::Mat want(ROWS, COLS, CV_8UC3, expected_bgr(GREY));
    want(PATCH).setTo(expected_bgr(patch_colour));
    cv::Mat diff;
    cv::absdiff(picture, want, diff);
    double max = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &max);
    return max;
}

TEST_F(Monitor, ShowsTheReadChannelsPictureInColour)
{
    ASSERT_NO_FATAL_FAILURE(run_board(dir, RED));
    vb_monitor_flush();
    const cv::Mat picture = cv::imread(png(), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(COLS, ROWS));
    EXPECT_LE(max_difference(picture, RED), 1.0);
    struct stat st;
    EXPECT_NE(stat((png() + ".tmp").c_str(), &st), 0) << "the temporary file stays";
}

// A grey ramp sent into the board comes back on the monitor within one level: the input and the
// monitor keep one colour convention. Black and white come back exactly.
TEST_F(Monitor, GreyRampRoundTripsWithinOneLevel)
{
    const std::string ramp_file = dir + "/ramp.png";
    cv::Mat ramp(ROWS, COLS, CV_8UC1);
    for (int x = 0; x < COLS; ++x)
        ramp.col(x).setTo(x * 256 / COLS);
    ASSERT_TRUE(cv::imwrite(ramp_file, ramp));
    ASSERT_NO_FATAL_FAILURE(run_board(dir, [&] {
        vb_settings ramp_source;
        ramp_source.source = "sbs:" + ramp_file;
        std::string error;
        ASSERT_TRUE(vb_input_picture_open(ramp_source, &error)) << error;
        for (uint64_t i = 0; i < VB_FB_COUNT; ++i)
            vb_input_picture_draw(store(i), 2 * COLS, ROWS, STRIDE, 0);
    }));
    std::remove(ramp_file.c_str());
    vb_monitor_flush();
    const cv::Mat picture = cv::imread(png(), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(COLS, ROWS));
    cv::Mat want;
    cv::cvtColor(ramp, want, cv::COLOR_GRAY2BGR);
    cv::Mat diff;
    cv::absdiff(picture, want, diff);
    double max = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &max);
    EXPECT_LE(max, 1.0);
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, COLS - 1), cv::Vec3b(255, 255, 255));
    const int level_32 = 32 * COLS / 256;
    EXPECT_NEAR(picture.at<cv::Vec3b>(500, level_32)[1], 32, 1);
}

// The clock hook only copies the picture out of its store; the writer thread encodes the copy.
TEST_F(Monitor, HookCopiesThePictureAndTheWriterEncodesIt)
{
    vb_monitor_hold(true);
    ASSERT_NO_FATAL_FAILURE(run_board(dir, RED));
    vb_monitor_stats stats = vb_monitor_stats_now();
    EXPECT_EQ(stats.taken, 1u);
    EXPECT_EQ(stats.written, 0u) << "the hook itself wrote the picture";
    fill_stores(BLUE); // what the hook copied stays as it was
    vb_monitor_hold(false);
    vb_monitor_flush();
    stats = vb_monitor_stats_now();
    EXPECT_EQ(stats.written, 1u);
    const cv::Mat picture = cv::imread(png(), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(COLS, ROWS));
    EXPECT_LE(max_difference(picture, RED), 1.0);
}

// A picture that cannot be written is reported once and paces the monitor like a written one:
// the frames after it are not taken at every poll.
TEST_F(Monitor, FailingWriteIsReportedOnceAndKeepsThePace)
{
    const std::string blocker = png() + ".tmp";
    ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0); // the temporary file cannot be made
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(run_board(dir, RED));
    for (int frame = 0; frame < 10; ++frame)
        vb_sleep_ns(VB_NS_PER_S / 30);
    vb_monitor_flush();
    const std::string err = testing::internal::GetCapturedStderr();
    const vb_monitor_stats stats = vb_monitor_stats_now();
    EXPECT_EQ(stats.taken, 1u);
    EXPECT_EQ(stats.failed, 1u);
    EXPECT_EQ(stats.written, 0u);
    EXPECT_EQ(err, "VBOARD_MONITOR: cannot write " + png() + ": Is a directory\n");
}

// The hook works on the host's memory during the system's own calls: a picture it cannot have
// the memory to copy is missed, as a screen misses one, and paces the monitor like a taken one;
// the board's time goes on. In a process of its own, where the hook holds no buffer yet from
// earlier pictures.
TEST_F(Monitor, APictureWithoutMemoryToCopyIsMissed)
{
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            run_board(dir, [] {
                fill_stores(RED);
                refuse_allocation_of_at_least(size_t{2} * COLS * ROWS); // the first copy's
            });
            refuse_allocation_of_at_least(NO_ALLOCATION);
            vb_sleep_ns(VB_NS_PER_S / 10);
            vb_monitor_flush();
            const vb_monitor_stats stats = vb_monitor_stats_now();
            std::exit(stats.taken == 0 && stats.written == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Monitor, WritesTheLastPictureAtExit)
{
    // The library's worker threads do not survive a bare fork: the child starts afresh.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            run_board(dir, RED);
            vb_monitor_flush();
            std::remove(png().c_str());
            fill_store(vb_phys(vb_vdma.shown.phys, STRIDE * ROWS), BLUE);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const cv::Mat picture = cv::imread(png(), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(COLS, ROWS));
    EXPECT_LE(max_difference(picture, BLUE), 1.0);
}

TEST_F(Monitor, WritesNothingWithoutAMonitorDirectory)
{
    ASSERT_NO_FATAL_FAILURE(run_board(dir, RED));
    vb_monitor_flush();
    ASSERT_EQ(std::remove(png().c_str()), 0);
    // The next board has no monitor: nothing of the last one's may live on.
    ASSERT_NO_FATAL_FAILURE(run_board("", RED));
    vb_monitor_flush();
    struct stat st;
    EXPECT_NE(stat(png().c_str(), &st), 0);
}

// The board makes the monitor's directory when it opens, or refuses to open naming the setting.
TEST(MonitorDirectory, MadeWhenTheBoardOpensOrRefused)
{
    const std::string base = test_dir("monitor_dir") + "/monitor"; // made by the board
    vb_settings s;
    s.realtime = false;
    s.source = "none";
    s.media = test_dir("vboard_media");
    s.monitor = base;
    std::string error;
    ASSERT_TRUE(vboard_open(s, &error)) << error;
    struct stat st;
    EXPECT_TRUE(stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode));

    s.monitor = base + "/missing/monitor";
    EXPECT_FALSE(vboard_open(s, &error));
    EXPECT_EQ(error, "VBOARD_MONITOR=" + s.monitor + ": cannot create " + s.monitor +
                         ": No such file or directory");
    open_board();
}

} // namespace
