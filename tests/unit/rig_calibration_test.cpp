// The reference stereo calibration (the library calls and settings the system's calibration is to
// use) on 15 pairs of the rig's pictures 40 frames apart over one cycle, judged against the rig's
// truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reference_calibration.h"
#include "rig_row_errors.h"
#include "vboard/rig.h"

namespace {

constexpr int W = VB_RIG_WIDTH, H = VB_RIG_HEIGHT;

reference_calibration calibrate(const std::vector<uint64_t>& frames)
{
    std::vector<reference_corner_list> corners[2];
    for (uint64_t frame : frames) {
        const cv::Mat picture = vb_rig_render(frame);
        for (int view = 0; view < 2; ++view) {
            reference_corner_list found;
            EXPECT_TRUE(reference_corners(picture.colRange(view * W, (view + 1) * W), &found))
                << "frame " << frame << " view " << view;
            corners[view].push_back(found);
        }
    }
    return reference_stereo_calibration(corners, cv::Size(W, H));
}

TEST(RigCalibration, FifteenPairsOverOneCycleRecoverTheRig)
{
    std::vector<uint64_t> frames;
    for (uint64_t frame = 0; frame < VB_RIG_CYCLE_FRAMES; frame += 40)
        frames.push_back(frame);
    ASSERT_EQ(frames.size(), 15u);
    const reference_calibration c = calibrate(frames);
    ASSERT_FALSE(HasFailure());
    const vb_rig_truth& t = vb_rig();
    const cv::Mat* truth[2] = {&t.M1, &t.M2};

    // The corners are found to a few hundredths of a pixel (their error is that of sampling
    // sharp edges; the noise adds little), and the model fits them as well.
    EXPECT_GT(c.rms, 0.03);
    EXPECT_LT(c.rms, 0.2);
    for (int view = 0; view < 2; ++view) {
        for (int axis = 0; axis < 2; ++axis) {
            const double f = c.M[view].at<double>(axis, axis);
            EXPECT_NEAR(f / truth[view]->at<double>(axis, axis), 1.0, 0.004)
                << "view " << view << " axis " << axis;
            EXPECT_NEAR(c.M[view].at<double>(axis, 2), truth[view]->at<double>(axis, 2), 3.0)
                << "view " << view << " axis " << axis;
        }
    }
    EXPECT_NEAR(cv::norm(c.T) / cv::norm(t.T), 1.0, 0.001);
    const std::vector<double> rows =
        rig_row_errors({{c.M[0], c.M[1]}, {c.D[0], c.D[1]}, c.R1, c.R2, c.P1, c.P2});
    ASSERT_GT(rows.size(), 3000u);
    EXPECT_LT(rows[rows.size() * 9 / 10], 0.16);

    RecordProperty("rms", std::to_string(c.rms));
    RecordProperty("focal", std::to_string(c.M[0].at<double>(0, 0)));
    RecordProperty("baseline", std::to_string(cv::norm(c.T)));
    RecordProperty("row_error_p90", std::to_string(rows[rows.size() * 9 / 10]));
}

} // namespace
