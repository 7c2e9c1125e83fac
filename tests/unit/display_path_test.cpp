// What reaches the HDMI output on the board: in passthrough the pictures the source sent, in
// video mode the store the software paths draw into.
#include <algorithm>
#include <vector>

#include "calibration.h"
#include "fb_ctrl.h"
#include "system_fixture.h"
#include "vboard/input_picture.h"
#include "vboard/memory.h"
#include "vboard/vdma_model.h"

namespace {

// A source line is 3840 pixels of 2 bytes; stores are laid out with an 8192-byte row pitch, so
// comparisons cover only the first LINE_BYTES of each row.
constexpr u32 LINE_BYTES = 3840 * 2, LINES = 1080, STRIDE = 8192;

class DisplayPath : public ::testing::Test {
protected:
    // Each test starts from a system with a valid HDMI input and both channels parked on the
    // initial record; the setup's console output is captured and dropped.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(bring_up_system());
        testing::internal::CaptureStdout();
        check_hdmii_cable_plugged(&adv7611_hp);
        set_valid_hdmii_video_signal(&adv7611_hp, &vdma, &adv7611_tm);
        fb_id = {7, 6, 5, 4, 3, 2, 1, 0};
        StartFBParking(vdma);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(adv7611_hp.is_video_valid, 1);
    }
    // fb_id is global, so it is put back to its initial order for the tests that follow.
    void TearDown() override { fb_id = {7, 6, 5, 4, 3, 2, 1, 0}; }

    static uint8_t* store(u32 index) { return vb_phys(VB_FB_PHYS_BASE + index * VB_FB_STORE_SIZE, VB_FB_STORE_SIZE); }

    // The source's picture that the shown store holds, searched among the last frames; -1 if none.
    static long shown_source_frame()
    {
        const uint8_t* shown = vb_phys(vb_vdma.shown.phys, LINES * STRIDE);
        std::vector<uint8_t> want(LINES * STRIDE, 0);
        // Goes back at most 12 frames and stops at frame 0 so the subtraction cannot wrap; with
        // shown.frame 5 it tries frames 5 down to 0.
        for (uint64_t back = 0; back < 12 && back <= vb_vdma.shown.frame; ++back) {
            const uint64_t frame = vb_vdma.shown.frame - back;
            vb_input_picture_draw(want.data(), LINE_BYTES, LINES, STRIDE, frame);
            bool same = true;
            for (u32 y = 0; y < LINES && same; ++y)
                same = std::equal(want.begin() + y * STRIDE, want.begin() + y * STRIDE + LINE_BYTES,
                                  shown + y * STRIDE);
            if (same)
                return static_cast<long>(frame);
        }
        return -1;
    }
};

TEST_F(DisplayPath, PassthroughShowsWhatTheSourceSent)
{
    RestoreFBPassthroughMode(vdma);
    for (int frame = 0; frame < 10; ++frame) {
        ASSERT_TRUE(SyncFB(vdma));
        AdvanceFBPassthroughMode(vdma);
    }
    ASSERT_TRUE(SyncFB(vdma));
    EXPECT_EQ(vb_vdma.shown.store, fb_id.readingFrame);
    const long frame = shown_source_frame();
    ASSERT_GE(frame, 0) << "the output shows no picture of the source";
    // The matched source frame must be older than the shown frame number, so the output shows a
    // finished picture, never the one still being written.
    EXPECT_LT(static_cast<uint64_t>(frame), vb_vdma.shown.frame); // a delayed, complete picture
}

TEST_F(DisplayPath, VideoModeShowsTheStoreBeingDrawn)
{
    // Random grey values make an accidental match with what the store held before unlikely.
    cv::Mat picture(LINES, 1920, CV_8UC1);
    cv::randu(picture, 0, 256);
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_TRUE(SyncFB(vdma));
        AdvanceFBVideoMode(vdma);
        imshow_fb(picture, reinterpret_cast<unsigned short*>(store(fb_id.readingFrame)));
    }
    ASSERT_TRUE(SyncFB(vdma));
    EXPECT_EQ(vb_vdma.shown.store, 1u);
    const uint8_t* shown = vb_phys(vb_vdma.shown.phys, LINES * STRIDE);
    // Sampled every 97 lines and 31 pixels; the test expects each grey byte followed by a byte of
    // 128.
    for (u32 y = 0; y < LINES; y += 97)
        for (u32 x = 0; x < 1920; x += 31) {
            ASSERT_EQ(shown[y * STRIDE + 2 * x], picture.at<uint8_t>(y, x)) << y << " " << x;
            ASSERT_EQ(shown[y * STRIDE + 2 * x + 1], 128) << y << " " << x;
        }
}

} // namespace
