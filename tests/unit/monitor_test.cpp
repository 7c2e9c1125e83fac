// The monitor: the picture the DMA read channel shows, in colour, as monitor.png.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "board_fixture.h"
#include "hw/vdma_regs.h"
#include "vboard/clock.h"
#include "vboard/memory.h"
#include "vboard/vdma_model.h"
#include "vdma.h"

namespace {

constexpr uint32_t STRIDE = 8192;
constexpr int COLS = 3840, ROWS = 1080;
const cv::Rect PATCH(200, 100, 200, 100); // even start: whole Cb/Cr pairs

struct YCbCr {
    int y, cb, cr;
};
constexpr YCbCr GREY = {128, 128, 128};
constexpr YCbCr RED = {81, 90, 240};

// Limited-range conversion as a studio monitor shows it, computed independently of the library.
cv::Vec3b expected_bgr(YCbCr p)
{
    const double y = 1.164 * (p.y - 16);
    auto clamp = [](double v) {
        return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5)));
    };
    return {clamp(y + 2.018 * (p.cb - 128)),
            clamp(y - 0.813 * (p.cr - 128) - 0.391 * (p.cb - 128)),
            clamp(y + 1.596 * (p.cr - 128))};
}

// Grey everywhere, the red patch inside PATCH; Cb at even pixels, Cr at odd ones.
void fill_store(uint8_t* store, const YCbCr& patch_colour)
{
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c) {
            const YCbCr& p = PATCH.contains({c, r}) ? patch_colour : GREY;
            store[r * STRIDE + 2 * c] = static_cast<uint8_t>(p.y);
            store[r * STRIDE + 2 * c + 1] = static_cast<uint8_t>(c % 2 ? p.cr : p.cb);
        }
}

// One directory per test process; a death test's child, a fresh process, finds it in the
// environment that it inherits.
std::string test_dir()
{
    static const std::string dir = [] {
        const char* inherited = std::getenv("MONITOR_TEST_DIR");
        if (inherited)
            return std::string(inherited);
        const std::string d = ::testing::TempDir() + "monitor_test_" + std::to_string(getpid());
        setenv("MONITOR_TEST_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_dir();
        mkdir(dir.c_str(), 0755);
        std::remove(png().c_str());
    }

    std::string png() const { return dir + "/monitor.png"; }

    // A board with the given monitor directory and no input source, every store holding the
    // pattern and the read channel showing 3840 x 1080 pictures from them; then a tenth of a
    // second of board time.
    void run_board(const std::string& monitor_dir, const YCbCr& patch_colour)
    {
        vb_settings s;
        s.monitor = monitor_dir;
        s.source = "none"; // the stores keep the pattern
        open_board({}, s);
        for (uint64_t i = 0; i < VB_FB_COUNT; ++i)
            fill_store(vb_phys(VB_FB_PHYS_BASE + i * VB_FB_STORE_SIZE, STRIDE * ROWS),
                       patch_colour);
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

    void TearDown() override
    {
        if (base) {
            EXPECT_EQ(mem_dev_munmap(reinterpret_cast<void*>(base), 4096), 0);
        }
        std::remove(png().c_str());
        rmdir(dir.c_str());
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
    const cv::Mat picture = cv::imread(png(), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(COLS, ROWS));
    EXPECT_LE(max_difference(picture, RED), 3.0);
    struct stat st;
    EXPECT_NE(stat((png() + ".tmp").c_str(), &st), 0) << "the temporary file stays";
}

TEST_F(Monitor, WritesTheLastPictureAtExit)
{
    constexpr YCbCr BLUE = {41, 240, 110};
    // The library's worker threads do not survive a bare fork: the child starts afresh.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            run_board(dir, RED);
            std::remove(png().c_str());
            fill_store(vb_phys(vb_vdma.shown.phys, STRIDE * ROWS), BLUE);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const cv::Mat picture = cv::imread(png(), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(COLS, ROWS));
    EXPECT_LE(max_difference(picture, BLUE), 3.0);
}

TEST_F(Monitor, WritesNothingWithoutAMonitorDirectory)
{
    ASSERT_NO_FATAL_FAILURE(run_board(dir, RED));
    ASSERT_EQ(std::remove(png().c_str()), 0);
    // The next board has no monitor: nothing of the last one's may live on.
    ASSERT_NO_FATAL_FAILURE(run_board("", RED));
    struct stat st;
    EXPECT_NE(stat(png().c_str(), &st), 0);
}

} // namespace
