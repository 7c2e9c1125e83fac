// A requested calibration pair at the end of the numbering: the 999th pair of a run is the last
// one stored, as a calibration run takes at most 999.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "board_fixture.h"
#include "calibration.h"
#include "ctrl_thread.h"
#include "fb_ctrl.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr int STORE_WORDS = 4096; // two-byte pixels per frame-store line
constexpr u32 IN_STORE = 5, SHOWN_STORE = 1;
const std::string BOUND_LINE =
    "Error: a calibration takes at most 999 pairs: this capture stores no more\n";

// A side-by-side input picture with a clean 10 x 7-corner board in both views (luma; chroma 128).
std::vector<uint16_t> board_in_both_views()
{
    std::vector<uint16_t> store(static_cast<size_t>(NUMROWS) * STORE_WORDS, 0x8000 | 200);
    for (int view = 0; view < 2; ++view)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 11; ++i)
                if ((i + j) % 2 == 0)
                    for (int y = 200 + j * 60; y < 260 + j * 60; ++y)
                        for (int x = 300 + i * 60; x < 360 + i * 60; ++x)
                            store[static_cast<size_t>(y) * STORE_WORDS + view * 1920 + x] =
                                0x8000 | 30;
    return store;
}

TEST(CalibrationCapture, TheLastPairACalibrationTakesEndsTheStoring)
{
    vb_settings settings;
    settings.media = test_dir("capture_bound_media");
    ASSERT_NO_FATAL_FAILURE(open_board({}, settings));
    fs::create_directories(settings.media + "/calib");

    std::vector<uint16_t> in = board_in_both_views();
    std::vector<uint16_t> shown(static_cast<size_t>(NUMROWS) * STORE_WORDS, 0);
    UINTPTR stores[8] = {};
    stores[IN_STORE] = reinterpret_cast<UINTPTR>(in.data());
    stores[SHOWN_STORE] = reinterpret_cast<UINTPTR>(shown.data());
    const fb_id_t before = fb_id;
    fb_id.inputFrame = IN_STORE;
    fb_id.readingFrame = SHOWN_STORE;
    std::vector<cv::Point2f> lcorners, rcorners;

    u32 img_cap = 998;
    ctrl_flags.capture_frame = true;
    CaptureStdout();
    attempt_capture(stores, lcorners, rcorners, img_cap);
    EXPECT_EQ(GetCapturedStdout(),
              "Capturing stereo pair ... success \nStereo pair /media/calib/left998.png "
              "/media/calib/right998.png written to /media/calib\r\n" +
                  BOUND_LINE);
    EXPECT_EQ(img_cap, 999u);
    EXPECT_FALSE(ctrl_flags.capture_frame);
    EXPECT_TRUE(fs::exists(settings.media + "/calib/right998.png"));

    // A further request is answered and dropped: nothing is attempted, stored or counted.
    ctrl_flags.capture_frame = true;
    CaptureStdout();
    attempt_capture(stores, lcorners, rcorners, img_cap);
    EXPECT_EQ(GetCapturedStdout(), BOUND_LINE);
    EXPECT_EQ(img_cap, 999u);
    EXPECT_FALSE(ctrl_flags.capture_frame);
    EXPECT_FALSE(fs::exists(settings.media + "/calib/left999.png"));
    fb_id = before;
}

} // namespace
