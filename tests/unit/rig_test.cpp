// The stereo rig: its pictures and the board's path against its own ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "board_fixture.h"
#include "vboard/rig.h"
#include "test_dir.h"

namespace {

constexpr int W = VB_RIG_WIDTH, H = VB_RIG_HEIGHT;
// The board in the middle and far, clear of the test points around it.
constexpr uint64_t MIDDLE_FRAME = 360;
constexpr int DETECTOR_FLAGS = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;

cv::Mat half(const cv::Mat& picture, int view)
{
    return picture.colRange(view * W, (view + 1) * W);
}

// Where board point (u, v) lies in a view, by the rig's true cameras.
std::vector<cv::Point2d> project(uint64_t frame, int view, const std::vector<cv::Vec3d>& board)
{
    cv::Matx33d rot;
    cv::Vec3d pos;
    vb_rig_board_pose(frame, &rot, &pos);
    std::vector<cv::Point3d> points;
    for (const cv::Vec3d& p : board) {
        const cv::Vec3d x = rot * p + pos;
        points.emplace_back(x[0], x[1], x[2]);
    }
    const vb_rig_truth& t = vb_rig();
    std::vector<cv::Point2d> px;
    if (view == 0)
        cv::projectPoints(points, cv::Vec3d(), cv::Vec3d(), t.M1, t.D1, px);
    else
        cv::projectPoints(points, t.R, t.T, t.M2, t.D2, px);
    return px;
}

// The outer edge of the board's white border (11 x 8 squares and one more all round), sampled
// along its sides: lens distortion bows them.
std::vector<cv::Vec3d> board_outline()
{
    std::vector<cv::Vec3d> outline;
    for (int k = 0; k <= 10; ++k) {
        const double a = k / 10.0, u = -2 + 13 * a, v = -2 + 10 * a;
        outline.insert(outline.end(), {{u, -2, 0}, {u, 8, 0}, {-2, v, 0}, {11, v, 0}});
    }
    return outline;
}

// Largest distance between detected corners and the truth (in either order: the detector may
// start from the opposite corner of the board).
double corner_error(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2f>& truth)
{
    std::vector<cv::Point2f> f = found;
    if (cv::norm(f.front() - truth.front()) > cv::norm(f.front() - truth.back()))
        std::reverse(f.begin(), f.end());
    double worst = 0;
    for (size_t k = 0; k < f.size(); ++k)
        worst = std::max(worst, static_cast<double>(cv::norm(f[k] - truth[k])));
    return worst;
}

TEST(Rig, DetectedCornersAreWhereTheTruthProjectsThem)
{
    // Near in the middle, in the top right corner, turned 32 degrees about the x axis.
    for (uint64_t frame : {0, 120, 440}) {
        const cv::Mat picture = vb_rig_render(frame);
        for (int view = 0; view < 2; ++view) {
            std::vector<cv::Point2f> found;
            const cv::Mat img = half(picture, view);
            ASSERT_TRUE(cv::findChessboardCorners(img, vb_rig().board_size, found, DETECTOR_FLAGS))
                << "frame " << frame << " view " << view;
            cv::cornerSubPix(img, found, cv::Size(7, 7), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT,
                                              40, 0.01));
            ASSERT_EQ(found.size(), 70u);
            EXPECT_LT(corner_error(found, vb_rig_corners_in_view(frame, view)), 0.3)
                << "frame " << frame << " view " << view;
        }
    }
}

// Best horizontal shift (sub-pixel) of a 21 x 21 patch of the rectified left view in the right.
double matched_shift(const cv::Mat& left, const cv::Mat& right, cv::Point p)
{
    constexpr int R = 10;
    const cv::Mat patch = left(cv::Rect(p.x - R, p.y - R, 2 * R + 1, 2 * R + 1));
    std::vector<double> cost;
    for (int d = 0; d < 128; ++d)
        cost.push_back(cv::norm(patch, right(cv::Rect(p.x - d - R, p.y - R, 2 * R + 1, 2 * R + 1)),
                                cv::NORM_L1));
    const int d = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    if (d == 0 || d == 127)
        return d;
    const double a = cost[d - 1], b = cost[d], c = cost[d + 1];
    return d + 0.5 * (a - c) / (a - 2 * b + c);
}

TEST(Rig, RectifiedViewsAreShiftedByThePlanesDisparity)
{
    const vb_rig_truth& t = vb_rig();
    const cv::Mat picture = vb_rig_render(MIDDLE_FRAME);
    cv::Mat rect[2];
    for (int view = 0; view < 2; ++view) {
        cv::Mat map1, map2;
        cv::initUndistortRectifyMap(view ? t.M2 : t.M1, view ? t.D2 : t.D1, view ? t.R2 : t.R1,
                                    view ? t.P2 : t.P1, t.image_size, CV_32FC1, map1, map2);
        cv::remap(half(picture, view), rect[view], map1, map2, cv::INTER_LINEAR);
    }
    // Well away from the board (left of, right of or below it).
    struct Case {
        cv::Point p;
        double depth;
    } cases[] = {{{1700, 200}, VB_RIG_BACKGROUND_DEPTH},
                 {{1650, 900}, VB_RIG_BACKGROUND_DEPTH},
                 {{300, 950}, VB_RIG_BACKGROUND_DEPTH},
                 {{250, 200}, VB_RIG_PANEL_DEPTH},
                 {{500, 450}, VB_RIG_PANEL_DEPTH}};
    std::vector<cv::Point2f> board = vb_rig_corners_in_view(MIDDLE_FRAME, 0);
    const cv::Rect around = cv::boundingRect(board) + cv::Size(300, 300) - cv::Point(150, 150);
    for (const Case& c : cases) {
        ASSERT_FALSE(around.contains(c.p)) << c.p;
        EXPECT_EQ(vb_rig_plane_depth_at(c.p), c.depth) << c.p;
        const double want = vb_rig_plane_disparity(c.depth, c.p);
        EXPECT_NEAR(matched_shift(rect[0], rect[1], c.p), want, 0.3) << c.p;
    }
}

TEST(Rig, BoardStaysInFullViewWithinTheSearchedDisparities)
{
    const std::vector<cv::Vec3d> outline = board_outline();
    for (uint64_t frame = 0; frame < VB_RIG_CYCLE_FRAMES; ++frame) {
        cv::Matx33d rot;
        cv::Vec3d pos;
        vb_rig_board_pose(frame, &rot, &pos);
        for (const cv::Vec3d& p : outline) {
            const cv::Vec3d x = rot * p + pos;
            const double d = vb_rig_disparity(cv::Point3d(x[0], x[1], x[2]));
            ASSERT_GT(d, 0) << frame;
            ASSERT_LT(d, 120) << frame;
        }
        // The white border included, in both views.
        for (int view = 0; view < 2; ++view)
            for (const cv::Point2d& px : project(frame, view, outline))
                ASSERT_TRUE(cv::Rect2d(0, 0, W - 1, H - 1).contains(px))
                    << "frame " << frame << " view " << view << " " << px;
    }
    for (cv::Point p : {cv::Point(100, 100), cv::Point(1800, 1000)})
        EXPECT_GT(vb_rig_plane_disparity(VB_RIG_BACKGROUND_DEPTH, p), 0);
}

TEST(Rig, BoardMovesSmoothlyAndRepeatsEveryCycle)
{
    double fastest = 0;
    for (uint64_t frame = 0; frame < VB_RIG_CYCLE_FRAMES; ++frame)
        for (int view = 0; view < 2; ++view) {
            const std::vector<cv::Point2f> now = vb_rig_corners_in_view(frame, view);
            const std::vector<cv::Point2f> next = vb_rig_corners_in_view(frame + 1, view);
            for (size_t k = 0; k < now.size(); ++k)
                fastest = std::max(fastest, static_cast<double>(cv::norm(next[k] - now[k])));
        }
    // About a second from one end of the picture to the other, never a jump (not even where
    // the cycle starts again).
    EXPECT_LT(fastest, 40);
    EXPECT_EQ(vb_rig_corners_in_view(7, 0), vb_rig_corners_in_view(7 + VB_RIG_CYCLE_FRAMES, 0));
}

TEST(Rig, PosesCoverThePictureNearAndFarTurnedAboutBothAxes)
{
    // Which cells of a 4 x 4 grid over the picture the board's corners reach, per view.
    constexpr int CELLS = 4;
    bool reached[2][CELLS][CELLS] = {};
    cv::Rect spread[2];
    double turn_x = 0, turn_y = 0, nearest = 1e9, farthest = 0;
    for (uint64_t frame = 0; frame < VB_RIG_CYCLE_FRAMES; ++frame) {
        for (int view = 0; view < 2; ++view) {
            const std::vector<cv::Point2f> corners = vb_rig_corners_in_view(frame, view);
            const cv::Rect box = cv::boundingRect(corners);
            spread[view] = frame == 0 ? box : (spread[view] | box);
            for (const cv::Point2f& c : corners) {
                const int row = std::clamp(static_cast<int>(c.y) * CELLS / H, 0, CELLS - 1);
                const int col = std::clamp(static_cast<int>(c.x) * CELLS / W, 0, CELLS - 1);
                reached[view][row][col] = true;
            }
        }
        cv::Matx33d rot;
        cv::Vec3d pos;
        vb_rig_board_pose(frame, &rot, &pos);
        // The board's normal, and the depth of its middle.
        const cv::Vec3d n(rot(0, 2), rot(1, 2), rot(2, 2));
        turn_x = std::max(turn_x, std::atan2(std::abs(n[1]), std::abs(n[2])) * 180 / CV_PI);
        turn_y = std::max(turn_y, std::atan2(std::abs(n[0]), std::abs(n[2])) * 180 / CV_PI);
        const double depth = (rot * cv::Vec3d(4.5, 3, 0) + pos)[2];
        nearest = std::min(nearest, depth);
        farthest = std::max(farthest, depth);
    }
    for (int view = 0; view < 2; ++view) {
        // Within a tenth of the picture of every edge.
        EXPECT_LT(spread[view].x, 0.1 * W) << view;
        EXPECT_GT(spread[view].br().x, 0.9 * W) << view;
        EXPECT_LT(spread[view].y, 0.1 * H) << view;
        EXPECT_GT(spread[view].br().y, 0.9 * H) << view;
        for (int row = 0; row < CELLS; ++row)
            for (int col = 0; col < CELLS; ++col)
                EXPECT_TRUE(reached[view][row][col]) << view << ": " << row << ", " << col;
    }
    EXPECT_GE(turn_x, 25);
    EXPECT_GE(turn_y, 25);
    EXPECT_LE(nearest, 28);
    EXPECT_GE(farthest, 35);
}

TEST(Rig, QuarterSizePreviewsFindTheBoardInBothViewsInMostFrames)
{
    int both = 0, frames = 0;
    for (uint64_t frame = 0; frame < VB_RIG_CYCLE_FRAMES; frame += 10, ++frames) {
        const cv::Mat picture = vb_rig_render(frame);
        bool found = true;
        for (int view = 0; view < 2 && found; ++view) {
            cv::Mat preview;
            cv::resize(half(picture, view), preview, cv::Size(), 0.25, 0.25, cv::INTER_LINEAR);
            std::vector<cv::Point2f> corners;
            found = cv::findChessboardCorners(preview, vb_rig().board_size, corners, DETECTOR_FLAGS);
        }
        both += found;
    }
    EXPECT_GE(both, frames * 8 / 10) << both << " of " << frames;
}

TEST(Rig, SameFrameRendersTheSamePicture)
{
    const cv::Mat first = vb_rig_render(MIDDLE_FRAME);
    const cv::Mat copy = first.clone();
    EXPECT_EQ(vb_rig_render(MIDDLE_FRAME).data, first.data) << "the last picture is kept";
    EXPECT_GT(cv::norm(copy, vb_rig_render(MIDDLE_FRAME + 1), cv::NORM_L1), 0);
    EXPECT_EQ(cv::norm(first, copy, cv::NORM_L1), 0) << "a picture handed out never changes";
    EXPECT_EQ(cv::norm(copy, vb_rig_render(MIDDLE_FRAME), cv::NORM_L1), 0) << "drawn anew";
}

// One cycle later the board is where it was, so the difference of the two pictures is the noise
// of two frames: about 2 grey levels in each, so 2 x sqrt(2) in the difference, and independent
// between the views, between neighbouring lines and between neighbouring pixels.
TEST(Rig, SensorNoiseIsNewEveryFrameAndIndependentInTheViews)
{
    cv::Mat a, b, diff;
    vb_rig_render(MIDDLE_FRAME).convertTo(a, CV_32F);
    vb_rig_render(MIDDLE_FRAME + VB_RIG_CYCLE_FRAMES).convertTo(b, CV_32F);
    diff = a - b;
    cv::Scalar mean, sd;
    cv::meanStdDev(diff, mean, sd);
    EXPECT_NEAR(mean[0], 0, 0.05);
    EXPECT_NEAR(sd[0], 2 * std::sqrt(2.0), 0.3);
    auto correlation = [](const cv::Mat& p, const cv::Mat& q) {
        cv::Scalar mp, sp, mq, sq;
        cv::meanStdDev(p, mp, sp);
        cv::meanStdDev(q, mq, sq);
        return (cv::mean(p.mul(q))[0] - mp[0] * mq[0]) / (sp[0] * sq[0]);
    };
    const cv::Mat left = half(diff, 0), right = half(diff, 1);
    struct Case {
        const char* what;
        cv::Mat p, q;
    } cases[] = {
        {"the views", left, right},
        {"neighbouring lines", left.rowRange(0, H - 1), left.rowRange(1, H)},
        {"neighbouring pixels", left.colRange(0, W - 1), left.colRange(1, W)},
    };
    for (const Case& c : cases)
        EXPECT_LT(std::abs(correlation(c.p, c.q)), 0.02) << c.what;
}

TEST(Rig, RightCameraIsThreePercentDarker)
{
    // The middle of the white square next to the board's top-left corner, and of the black one
    // diagonal to it, averaged over 7 x 7 pixels against the noise.
    const cv::Mat picture = vb_rig_render(MIDDLE_FRAME);
    const std::vector<cv::Vec3d> squares = {{0.5, -0.5, 0}, {0.5, 0.5, 0}};
    const double want[2][2] = {{VB_RIG_WHITE, VB_RIG_BLACK},
                               {0.97 * VB_RIG_WHITE, 0.97 * VB_RIG_BLACK}};
    for (int view = 0; view < 2; ++view) {
        const std::vector<cv::Point2d> px = project(MIDDLE_FRAME, view, squares);
        for (size_t k = 0; k < px.size(); ++k) {
            const cv::Point c(cvRound(px[k].x), cvRound(px[k].y));
            const double level = cv::mean(half(picture, view)(cv::Rect(c.x - 3, c.y - 3, 7, 7)))[0];
            EXPECT_NEAR(level, want[view][k], 1.0) << "view " << view << " square " << k;
        }
    }
}

TEST(Rig, OpeningTheBoardWritesTheTruthIntoTheMonitorDirectory)
{
    vb_settings s;
    s.monitor = test_dir("rig_monitor");
    const std::string path = s.monitor + "/rig.yml";
    ASSERT_NO_FATAL_FAILURE(open_board({}, s));
    cv::FileStorage fs(path, cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    const vb_rig_truth& t = vb_rig();
    const char* names[] = {"M1", "D1", "M2", "D2", "R", "T", "R1", "R2", "P1", "P2", "Q"};
    const cv::Mat* values[] = {&t.M1, &t.D1, &t.M2, &t.D2, &t.R, &t.T,
                               &t.R1, &t.R2, &t.P1, &t.P2, &t.Q};
    for (size_t k = 0; k < std::size(names); ++k) {
        cv::Mat m;
        fs[names[k]] >> m;
        ASSERT_EQ(m.size(), values[k]->size()) << names[k];
        EXPECT_EQ(cv::norm(m, *values[k], cv::NORM_INF), 0) << names[k];
    }
    cv::Size image, board;
    double square = 0;
    std::vector<double> depths;
    fs["image_size"] >> image;
    fs["board_size"] >> board;
    fs["square_size"] >> square;
    fs["plane_depths"] >> depths;
    EXPECT_EQ(image, cv::Size(1920, 1080));
    EXPECT_EQ(board, cv::Size(10, 7));
    EXPECT_EQ(square, 1.0);
    EXPECT_EQ(depths, (std::vector<double>{VB_RIG_BACKGROUND_DEPTH, VB_RIG_PANEL_DEPTH}));
}

} // namespace
