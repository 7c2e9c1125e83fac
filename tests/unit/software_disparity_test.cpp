// The software disparity path on a rig picture, pixel for pixel against the library's
// rectification and block matcher set up here with the path's own numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration.h"
#include "fb_ctrl.h"
#include "vboard/rig.h"

namespace {

constexpr int W = VB_RIG_WIDTH, H = VB_RIG_HEIGHT;
constexpr int STORE_WORDS = 4096; // two-byte pixels per frame-store line
constexpr uint8_t OLD_BYTE = 0x3C;
constexpr u32 IN_STORE = 6, SHOWN_STORE = 3;

// Maps of the rig's true cameras and pose, rectified so that the whole camera pictures stay in
// view: the corners of the rectified views then lie outside the pictures, where the path's border
// value shows.
void whole_view_maps(cv::Mat (&rmap)[2][2])
{
    const vb_rig_truth& t = vb_rig();
    cv::Mat R[2], P[2], Q;
    cv::stereoRectify(t.M1, t.D1, t.M2, t.D2, t.image_size, t.R, t.T, R[0], R[1], P[0], P[1], Q,
                      0, 1, t.image_size);
    const cv::Mat* M[2] = {&t.M1, &t.M2};
    const cv::Mat* D[2] = {&t.D1, &t.D2};
    for (int k = 0; k < 2; ++k)
        cv::initUndistortRectifyMap(*M[k], *D[k], R[k], P[k](cv::Rect(0, 0, 3, 3)), t.image_size,
                                    CV_16SC2, rmap[k][0], rmap[k][1]);
}

// Both views rectified (bilinear, outside the camera picture 0), matched with 128 disparities in
// 23 x 23 blocks, pre-filter cap 31, uniqueness ratio 15 and texture threshold 20, and scaled by
// 0.125 to 8 bits.
cv::Mat library_disparity(const cv::Mat& left, const cv::Mat& right, const cv::Mat (&rmap)[2][2])
{
    cv::Mat rectified[2];
    const cv::Mat* views[2] = {&left, &right};
    for (int k = 0; k < 2; ++k)
        cv::remap(*views[k], rectified[k], rmap[k][0], rmap[k][1], cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Ptr<cv::StereoBM> matcher = cv::StereoBM::create(128, 23);
    matcher->setPreFilterCap(31);
    matcher->setUniquenessRatio(15);
    matcher->setTextureThreshold(20);
    cv::Mat sixteenths, levels;
    matcher->compute(rectified[0], rectified[1], sixteenths);
    sixteenths.convertTo(levels, CV_8U, 0.125, 0);
    return levels;
}

TEST(SoftwareDisparity, ShowsTheLibrarysMatchOfTheRectifiedViews)
{
    // The lower third of both views at 3 % of its contrast: blocks of little texture, where
    // the texture threshold decides (the rig's noise alone gives every block far more).
    cv::Mat picture = vb_rig_render(0).clone();
    cv::Mat faint = picture.rowRange(2 * H / 3, H);
    faint.convertTo(faint, CV_8U, 0.03, 120);
    // The input store: the rig's grey picture as luma, chroma 128.
    std::vector<uint16_t> in(static_cast<size_t>(H) * STORE_WORDS, 0x8000);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 2 * W; ++x)
            in[static_cast<size_t>(y) * STORE_WORDS + x] = 0x8000 | picture.at<uint8_t>(y, x);
    std::vector<uint16_t> out(static_cast<size_t>(H) * STORE_WORDS, OLD_BYTE * 0x101);
    UINTPTR stores[8] = {};
    stores[IN_STORE] = reinterpret_cast<UINTPTR>(in.data());
    stores[SHOWN_STORE] = reinterpret_cast<UINTPTR>(out.data());
    const fb_id_t before = fb_id;
    fb_id.inputFrame = IN_STORE;
    fb_id.readingFrame = SHOWN_STORE;

    cv::Mat rmap[2][2];
    whole_view_maps(rmap);
    const vb_rig_truth& t = vb_rig();
    cv::Mat M1 = t.M1.clone(), D1 = t.D1.clone(), M2 = t.M2.clone(), D2 = t.D2.clone();
    cv::Mat R1 = t.R1.clone(), R2 = t.R2.clone();
    cv::Mat sP1 = t.P1(cv::Rect(0, 0, 3, 3)).clone(), sP2 = t.P2(cv::Rect(0, 0, 3, 3)).clone();
    stereoBM(stores, M1, D1, M2, D2, R1, R2, sP1, sP2, rmap);
    fb_id = before;

    const cv::Mat want =
        library_disparity(picture.colRange(0, W), picture.colRange(W, 2 * W), rmap);
    ASSERT_GT(cv::countNonZero(want), W * H / 2) << "the rig's planes give matches";
    const cv::Mat shown(H, STORE_WORDS, CV_8UC2, out.data());
    cv::Mat planes[2];
    cv::split(shown.colRange(0, W), planes);
    EXPECT_EQ(cv::countNonZero(planes[0] != want), 0) << "disparity levels";
    EXPECT_EQ(cv::countNonZero(planes[1] != 128), 0) << "chroma";
    // The right half and the words past the picture keep what the store held.
    const cv::Mat rest = shown.colRange(W, STORE_WORDS).reshape(1);
    EXPECT_EQ(cv::countNonZero(rest != OLD_BYTE), 0);
}

} // namespace
