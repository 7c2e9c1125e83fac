// The board time of the hardware functions (vboard/accel_timing.h): the three functions of a
// 1920 x 1080 frame, run through the system's call entries on the board's models, take the board
// time that their documented throughput gives, in virtual time (exactly, and the same on every
// run) and in real time (at least). The expected figures are computed here from the documented
// numbers themselves, not from the models' constants.
#include <chrono>
#include <functional>

#include "common/bm_params.h"
#include "hw_calls.h"
#include "hw_path_fixture.h"
#include "vboard/clock.h"
#include "xf_depth_chain_accel.h"
#include "test_dir.h"

namespace {

// The documented throughput (vboard/accel_models.h, vboard/accel_timing.h): every function and
// data mover at 150 MHz; a data mover moves one word a clock, at most 8 bytes (64 bits); tables
// are read one 32-bit word a clock.
constexpr double CLOCK_HZ = 150e6;

// Grey extraction of a frame-store half: 1080 lines of 4096 pixels in 16-byte words of 8
// pixels; the pipeline takes 8 pixels a clock, the 8-byte mover 2 clocks a word.
constexpr double GREY_CLOCKS = 1080.0 * 4096 / 8 * (16 / 8);
// Depth chain: 1920 x 1080 pixels, one a clock in each of 128 / 64 = 2 sweep passes, after its
// six tables of 9, 9, 5, 5, 9 and 9 words.
constexpr double DEPTH_CLOCKS = (9 + 9 + 5 + 5 + 9 + 9) + 1920.0 * 1080 * (128 / 64);
// Output conversion: 1080 lines of 4096 output pixels, 4 a clock.
constexpr double CONVERT_CLOCKS = 1080.0 * 4096 / 4;

constexpr double FRAME_CLOCKS = 2 * GREY_CLOCKS + DEPTH_CLOCKS + CONVERT_CLOCKS;

double ns_of(double clocks)
{
    return clocks / CLOCK_HZ * 1e9;
}

// Camera tables of an ideal camera (no distortion, no rotation), so the model rectifies sanely.
void fill_tables()
{
    const double camera[9] = {1000, 0, 960, 0, 1000, 540, 0, 0, 1};
    const double inverse[9] = {1e-3, 0, -0.96, 0, 1e-3, -0.54, 0, 0, 1};
    for (int k = 0; k < 9; ++k) {
        cameraMA_l_fix[k] = camera[k];
        cameraMA_r_fix[k] = camera[k];
        irA_l_fix[k] = inverse[k];
        irA_r_fix[k] = inverse[k];
    }
    for (int k = 0; k < 5; ++k) {
        distC_l_fix[k] = 0.0;
        distC_r_fix[k] = 0.0;
    }
}

void grey_left()
{
    _p0_w2_zkycrcb2y_1_async_0(inFrameLeft, imgY_left);
    sds_wait(0);
}

void grey_both()
{
    _p0_w2_zkycrcb2y_1_async_0(inFrameLeft, imgY_left);
    _p0_w2_zkycrcb2y_1_async_1(inFrameRight, imgY_right);
    sds_wait(0);
    sds_wait(1);
}

void depth_chain()
{
    sbm_state_t bm = BM_PARAMS;
    depthchain_accel(imgY_left1, imgY_right1, dispMat, bm, cameraMA_l_fix, cameraMA_r_fix,
                     distC_l_fix, distC_r_fix, irA_l_fix, irA_r_fix, CM_SIZE, DC_SIZE);
}

void output_conversion()
{
    _p0_w1_zky2ycrcb_1_noasync(dispMat1, imgY_left4, outFrame);
}

// The hardware path's board with the board's own models, its three buffers taken by a first
// frame.
class AccelTiming : public HwPathTest {
protected:
    void SetUp() override
    {
        HwPathTest::SetUp();
        fill_tables();
        vb_accel_register_board_models();
        one_frame();
        ASSERT_NE(dispMat.data, nullptr);
        ASSERT_EQ(cf_failed_waits(), failed_at_start);
    }
    const unsigned long long failed_at_start = cf_failed_waits();
};

TEST_F(AccelTiming, EachFunctionTakesItsDocumentedBoardTime)
{
    struct Case {
        const char* what;
        std::function<void()> run;
        double clocks;
    } cases[] = {
        {"grey extraction of one half", grey_left, GREY_CLOCKS},
        {"grey extraction of both halves, one after the other", grey_both, 2 * GREY_CLOCKS},
        {"depth chain", depth_chain, DEPTH_CLOCKS},
        {"output conversion", output_conversion, CONVERT_CLOCKS},
        {"whole frame", one_frame, FRAME_CLOCKS},
    };
    for (const Case& c : cases)
        for (int run = 0; run < 2; ++run) { // the same board time every time
            const uint64_t start = vb_now_ns();
            c.run();
            const double elapsed = static_cast<double>(vb_now_ns() - start);
            EXPECT_NEAR(elapsed, ns_of(c.clocks), 1.0) << c.what << ", run " << run;
            EXPECT_EQ(cf_failed_waits(), failed_at_start) << c.what;
        }
}

// Two calls queued at once on the grey extraction run one after the other: the first is waited
// after one extraction's time, the second after two.
TEST_F(AccelTiming, QueuedCallsOnOneAcceleratorRunOneAfterTheOther)
{
    const uint64_t start = vb_now_ns();
    _p0_w2_zkycrcb2y_1_async_0(inFrameLeft, imgY_left);
    _p0_w2_zkycrcb2y_1_async_1(inFrameRight, imgY_right);
    EXPECT_EQ(vb_now_ns(), start) << "queueing takes no board time";
    sds_wait(0);
    EXPECT_NEAR(static_cast<double>(vb_now_ns() - start), ns_of(GREY_CLOCKS), 1.0);
    sds_wait(1);
    EXPECT_NEAR(static_cast<double>(vb_now_ns() - start), ns_of(2 * GREY_CLOCKS), 1.0);

    // A call that starts after the accelerator has finished starts at once.
    vb_sleep_ns(VB_NS_PER_S);
    const uint64_t later = vb_now_ns();
    grey_left();
    EXPECT_NEAR(static_cast<double>(vb_now_ns() - later), ns_of(GREY_CLOCKS), 1.0);
}

// What the hardware path's timing line shows for a frame: the tick count of the runtime's
// counter (1050000000 a second) around img_filters, and the frame rate it allows.
TEST_F(AccelTiming, TimingLineShowsTheModelledFrame)
{
    const unsigned long long start = sds_clock_counter();
    one_frame();
    const unsigned long long ticks = sds_clock_counter() - start;
    const double expected_ticks = ns_of(FRAME_CLOCKS) * 1.05;
    EXPECT_NEAR(static_cast<double>(ticks), expected_ticks, 2.0);
    const float max_fps = 1050000000.0f / static_cast<float>(ticks);
    EXPECT_NEAR(max_fps, CLOCK_HZ / FRAME_CLOCKS, 1e-3);
    EXPECT_GT(max_fps, 10.0f);
    EXPECT_LT(max_fps, 100.0f);
}

// In real time a frame takes at least its modelled time, of the wall clock and of the board's.
TEST(AccelTimingRealTime, FrameTakesAtLeastItsModelledTime)
{
    vb_settings s;
    s.realtime = true;
    s.source = "none";
    s.media = test_dir("vboard_media");
    std::string error;
    ASSERT_TRUE(vboard_open(s, &error)) << error;
    for (ap_fixed<32, 12>** table : {&cameraMA_l_fix, &cameraMA_r_fix, &irA_l_fix, &irA_r_fix})
        *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    for (ap_fixed<32, 12>** table : {&distC_l_fix, &distC_r_fix})
        *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(20));
    fill_tables();
    ASSERT_NE(store(IN_STORE), nullptr);
    forget_records();
    const unsigned long long failed = cf_failed_waits();

    for (int frame = 0; frame < 2; ++frame) { // the first takes the buffers
        const auto wall = std::chrono::steady_clock::now();
        const uint64_t board = vb_now_ns();
        one_frame();
        const double wall_ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall)
                .count();
        EXPECT_GE(wall_ns, ns_of(FRAME_CLOCKS)) << "frame " << frame;
        EXPECT_GE(static_cast<double>(vb_now_ns() - board), ns_of(FRAME_CLOCKS) - 1.0)
            << "frame " << frame;
    }
    EXPECT_EQ(cf_failed_waits(), failed);
    forget_records();
    open_board(); // back to virtual time for the tests that follow
}

} // namespace
