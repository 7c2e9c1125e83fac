// The stereo rig: its pictures against its own ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "board_fixture.h"
#include "vboard/rig.h"

namespace {

// A frame with the board well inside both views, and a tilted one.
constexpr uint64_t FRAME = 75, TILTED_FRAME = 260;

cv::Mat half(const cv::Mat& picture, int view)
{
    return picture.colRange(view * VB_RIG_WIDTH, (view + 1) * VB_RIG_WIDTH);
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
    for (uint64_t frame : {FRAME, TILTED_FRAME}) {
        const cv::Mat picture = vb_rig_render(frame);
        for (int view = 0; view < 2; ++view) {
            std::vector<cv::Point2f> found;
            const cv::Mat img = half(picture, view);
            ASSERT_TRUE(cv::findChessboardCorners(img, vb_rig().board_size, found,
                                                  cv::CALIB_CB_ADAPTIVE_THRESH |
                                                      cv::CALIB_CB_NORMALIZE_IMAGE))
                << "frame " << frame << " view " << view;
            cv::cornerSubPix(img, found, cv::Size(7, 7), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT,
                                              40, 0.01));
            ASSERT_EQ(found.size(), 70u);
            EXPECT_LT(corner_error(found, vb_rig_corners_in_view(frame, view)), 0.5)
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
    const cv::Mat picture = vb_rig_render(FRAME);
    cv::Mat rect[2];
    for (int view = 0; view < 2; ++view) {
        cv::Mat map1, map2;
        cv::initUndistortRectifyMap(view ? t.M2 : t.M1, view ? t.D2 : t.D1, view ? t.R2 : t.R1,
                                    view ? t.P2 : t.P1, t.image_size, CV_32FC1, map1, map2);
        cv::remap(half(picture, view), rect[view], map1, map2, cv::INTER_LINEAR);
    }
    // Well away from the board at FRAME (left of, right of or below it).
    struct Case {
        cv::Point p;
        double depth;
    } cases[] = {{{1700, 200}, VB_RIG_BACKGROUND_DEPTH},
                 {{1650, 900}, VB_RIG_BACKGROUND_DEPTH},
                 {{300, 950}, VB_RIG_BACKGROUND_DEPTH},
                 {{250, 200}, VB_RIG_PANEL_DEPTH},
                 {{500, 450}, VB_RIG_PANEL_DEPTH}};
    std::vector<cv::Point2f> board = vb_rig_corners_in_view(FRAME, 0);
    const cv::Rect around = cv::boundingRect(board) + cv::Size(300, 300) - cv::Point(150, 150);
    for (const Case& c : cases) {
        ASSERT_FALSE(around.contains(c.p)) << c.p;
        const double want = vb_rig_plane_disparity(c.depth, c.p);
        EXPECT_NEAR(matched_shift(rect[0], rect[1], c.p), want, 0.3) << c.p;
    }
}

TEST(Rig, WholeSceneLiesWithinTheSearchedDisparities)
{
    const vb_rig_truth& t = vb_rig();
    for (uint64_t frame = 0; frame < VB_RIG_CYCLE_FRAMES; frame += 5) {
        cv::Matx33d rot;
        cv::Vec3d pos;
        vb_rig_board_pose(frame, &rot, &pos);
        for (const cv::Vec3d& p : {cv::Vec3d(-2, -2, 0), cv::Vec3d(11, -2, 0),
                                   cv::Vec3d(-2, 8, 0), cv::Vec3d(11, 8, 0)}) {
            const cv::Vec3d x = rot * p + pos;
            const double d = vb_rig_disparity(cv::Point3d(x[0], x[1], x[2]));
            EXPECT_GT(d, 0) << frame;
            EXPECT_LT(d, 120) << frame;
        }
        // Fully in view of both cameras.
        for (int view = 0; view < 2; ++view)
            for (const cv::Point2f& c : vb_rig_corners_in_view(frame, view))
                ASSERT_TRUE(cv::Rect2f(40, 40, t.image_size.width - 80, t.image_size.height - 80)
                                .contains(c))
                    << frame << " view " << view;
    }
    for (cv::Point p : {cv::Point(100, 100), cv::Point(1800, 1000)})
        EXPECT_GT(vb_rig_plane_disparity(VB_RIG_BACKGROUND_DEPTH, p), 0);
}

TEST(Rig, PicturesDependOnTheFrameAlone)
{
    const cv::Mat first = vb_rig_render(FRAME).clone();
    const cv::Mat next = vb_rig_render(FRAME + 1);
    EXPECT_GT(cv::norm(first, next, cv::NORM_L1), 0);
    EXPECT_EQ(cv::norm(first, vb_rig_render(FRAME), cv::NORM_L1), 0);
    EXPECT_EQ(cv::norm(first, vb_rig_render(FRAME + VB_RIG_CYCLE_FRAMES), cv::NORM_L1), 0);
}

TEST(Rig, OpeningTheBoardWritesTheTruthIntoTheMonitorDirectory)
{
    vb_settings s;
    s.monitor = ::testing::TempDir() + "rig_monitor";
    const std::string path = s.monitor + "/rig.yml";
    std::remove(path.c_str());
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
