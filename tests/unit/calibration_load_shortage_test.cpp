// A load that cannot have what it needs (here the parser's thread, whose stack is the largest
// thing it asks for) stops with a line naming the resource and keeps the calibration in force;
// it never blames the files.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "board_fixture.h"
#include "calibration_load.h"
#include "main.h"
#include "runtime/hw_runtime.h"
#include "test_dir.h"
#include "thread_start_probe.h"
#include "vboard/rig.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(CalibrationLoadShortage, AThreadThatCannotStartKeepsTheCalibrationInForce)
{
    vb_settings settings;
    settings.media = test_dir("media");
    std::filesystem::create_directories(settings.media + "/calib");
    open_board({}, settings);
    for (auto [table, words] : {std::pair{&cameraMA_l_fix, 9}, {&cameraMA_r_fix, 9}, {&irA_l_fix, 9},
                                {&irA_r_fix, 9}, {&distC_l_fix, 5}, {&distC_r_fix, 5}})
        *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(4 * words));
    const vb_rig_truth& t = vb_rig();
    cv::FileStorage in(settings.media + "/calib/intrinsics.yml", cv::FileStorage::WRITE);
    in << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2;
    in.release();
    cv::FileStorage ex(settings.media + "/calib/extrinsics.yml", cv::FileStorage::WRITE);
    ex << "R1" << t.R1 << "R2" << t.R2 << "P1" << t.P1 << "P2" << t.P2;
    ex.release();

    loop_state_t s;
    CaptureStdout();
    load_calibration(s);
    ASSERT_EQ(GetCapturedStdout(), "Stereo calibration parameters restored\n");
    const cv::Mat in_force = s.M1.clone();

    thread_start_probe = [] { return EAGAIN; };
    CaptureStdout();
    const bool loaded = load_calibration(s);
    thread_start_probe = nullptr;
    EXPECT_FALSE(loaded);
    EXPECT_EQ(GetCapturedStdout(), "Error: the calibration cannot be read: not enough memory\n");
    EXPECT_TRUE(s.have_calibration);
    EXPECT_EQ(cv::norm(s.M1, in_force, cv::NORM_INF), 0.0);
}

} // namespace
