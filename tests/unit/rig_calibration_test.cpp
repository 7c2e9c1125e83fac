// The system's stereo calibration, step by step with the same library calls and settings, on 15
// pairs of the rig's pictures 40 frames apart over one cycle, judged against the rig's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "rig_row_errors.h"
#include "vboard/rig.h"

namespace {

constexpr int W = VB_RIG_WIDTH, H = VB_RIG_HEIGHT;
constexpr int DETECTOR_FLAGS = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
constexpr int CALIBRATION_FLAGS = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                                  cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3 |
                                  cv::CALIB_SAME_FOCAL_LENGTH | cv::CALIB_FIX_K4 |
                                  cv::CALIB_FIX_K5 | cv::CALIB_RATIONAL_MODEL;
static_assert(CALIBRATION_FLAGS == 0x5A8B, "the system's calibration flags");

// The board's corners at full size or, when that fails, on a copy enlarged twice; refined.
bool find_corners(const cv::Mat& img, std::vector<cv::Point2f>* corners)
{
    const cv::Size board(VB_RIG_BOARD_COLS, VB_RIG_BOARD_ROWS);
    bool found = cv::findChessboardCorners(img, board, *corners, DETECTOR_FLAGS);
    if (!found) {
        cv::Mat big;
        cv::resize(img, big, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
        found = cv::findChessboardCorners(big, board, *corners, DETECTOR_FLAGS);
        for (cv::Point2f& c : *corners)
            c *= 0.5f;
    }
    if (found)
        cv::cornerSubPix(img, *corners, cv::Size(11, 11), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30,
                                          0.01));
    return found;
}

struct calibration {
    cv::Mat M[2], D[2], R, T, R1, R2, P1, P2;
    double rms = 0;
};

calibration calibrate(const std::vector<uint64_t>& frames)
{
    std::vector<std::vector<cv::Point2f>> corners[2];
    for (uint64_t frame : frames) {
        const cv::Mat picture = vb_rig_render(frame);
        std::vector<cv::Point2f> pair[2];
        for (int view = 0; view < 2; ++view)
            EXPECT_TRUE(find_corners(picture.colRange(view * W, (view + 1) * W), &pair[view]))
                << "frame " << frame << " view " << view;
        for (int view = 0; view < 2; ++view)
            corners[view].push_back(pair[view]);
    }
    std::vector<cv::Point3f> board;
    for (int j = 0; j < VB_RIG_BOARD_ROWS; ++j)
        for (int i = 0; i < VB_RIG_BOARD_COLS; ++i)
            board.emplace_back(static_cast<float>(i), static_cast<float>(j), 0.0f);
    const std::vector<std::vector<cv::Point3f>> objects(frames.size(), board);
    const cv::Size size(W, H);
    calibration c;
    for (int view = 0; view < 2; ++view)
        c.M[view] = cv::initCameraMatrix2D(objects, corners[view], size, 0);
    cv::Mat E, F;
    c.rms = cv::stereoCalibrate(
        objects, corners[0], corners[1], c.M[0], c.D[0], c.M[1], c.D[1], size, c.R, c.T, E, F,
        CALIBRATION_FLAGS,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-5));
    cv::Mat Q;
    cv::stereoRectify(c.M[0], c.D[0], c.M[1], c.D[1], size, c.R, c.T, c.R1, c.R2, c.P1, c.P2, Q,
                      0, -1, size);
    return c;
}

TEST(RigCalibration, FifteenPairsOverOneCycleRecoverTheRig)
{
    std::vector<uint64_t> frames;
    for (uint64_t frame = 0; frame < VB_RIG_CYCLE_FRAMES; frame += 40)
        frames.push_back(frame);
    ASSERT_EQ(frames.size(), 15u);
    const calibration c = calibrate(frames);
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
