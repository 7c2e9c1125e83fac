// A calibration is judged by the view it gives: refused, by camera and share, when the rectified
// view of either camera takes less than 6.5% of its pixels from inside the picture, or takes them
// from less than 6% of the picture's area (counted in cells of 8 x 8 pixels). The shares are
// pinned on maps whose shares are known by their making; calibrations that pass every check of
// their values and still show nothing are refused by their views; the rig's true calibration, the
// library's calibration of the rig's pairs and the library's rectifications of real lenses, wide
// angle ones among them, are taken. The shares of the real lenses and of the refused views are
// recorded with the tests' properties, where the bounds were chosen from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibration_check.h"
#include "calibration_nodes.h"
#include "calibration_view.h"
#include "reference_calibration.h"
#include "vboard/rig.h"

namespace {

const cv::Size PICTURE(1920, 1080);

// A map of the picture's size whose view pixel (x, y) takes the source pixel SOURCE(x, y).
cv::Mat map_of(const std::function<cv::Point(int, int)>& source)
{
    cv::Mat map(PICTURE, CV_16SC2);
    for (int y = 0; y < map.rows; ++y)
        for (int x = 0; x < map.cols; ++x) {
            const cv::Point p = source(x, y);
            map.at<cv::Vec2s>(y, x) = cv::Vec2s(static_cast<short>(p.x), static_cast<short>(p.y));
        }
    return map;
}

// The view whose pixel (x, y) takes the source pixel (k x, k y), rounded down: the picture's
// corner K times smaller (K below 1: larger).
cv::Mat scaled(double k)
{
    return map_of([k](int x, int y) {
        return cv::Point(static_cast<int>(std::floor(k * x)), static_cast<int>(std::floor(k * y)));
    });
}

TEST(CalibrationView, SharesOfMapsKnownByTheirMaking)
{
    const double pixels = 1920 * 1080, cells = 240 * 135;
    const struct {
        const char* name;
        cv::Mat map;
        double inside, drawn;
    } cases[] = {
        {"the picture itself", scaled(1), 1, 1},
        {"shifted by half its width", map_of([](int x, int y) { return cv::Point(x + 960, y); }),
         0.5, 0.5},
        {"shifted up by a third of its height",
         map_of([](int x, int y) { return cv::Point(x, y - 360); }), 2.0 / 3, 2.0 / 3},
        // Every other pixel of every row and column: each cell is drawn on.
        {"twice smaller", scaled(2), 0.25, 1},
        // Every eighth: each cell is drawn on still, by one pixel.
        {"eight times smaller", scaled(8), 1.0 / 64, 1},
        // Every sixteenth, from 120 columns and 68 rows of the view: every other column (120) and
        // row (68) of cells.
        {"sixteen times smaller", scaled(16), 120 * 68 / pixels, 120 * 68 / cells},
        // Columns 0 to 959 and rows 0 to 539 of the picture.
        {"twice larger", scaled(0.5), 1, 120 * 68 / cells},
        {"all from one pixel", map_of([](int, int) { return cv::Point(960, 540); }), 1, 1 / cells},
        {"all from one pixel left of the picture", map_of([](int, int) { return cv::Point(-1, 0); }),
         0, 0},
        {"all from one pixel right of it", map_of([](int, int) { return cv::Point(1920, 0); }), 0, 0},
        {"all from one pixel above it", map_of([](int, int) { return cv::Point(0, -1); }), 0, 0},
        {"all from one pixel below it", map_of([](int, int) { return cv::Point(0, 1080); }), 0, 0},
        {"all from the far corner", map_of([](int, int) { return cv::Point(-32768, 32767); }), 0,
         0},
    };
    for (const auto& k : cases) {
        const view_shares_t shares = view_shares(k.map, PICTURE);
        EXPECT_DOUBLE_EQ(shares.inside, k.inside) << k.name;
        EXPECT_DOUBLE_EQ(shares.drawn, k.drawn) << k.name;
    }
}

// A view that takes 6.5% of its pixels from inside the picture, from at least 6% of its area, is
// enough; a share below its bound is told cut down to a tenth of a percent, so that it never reads
// as the bound.
TEST(CalibrationView, EachShareHasItsBound)
{
    // The view's pixels from the picture's first COLS columns and ROWS rows, spread evenly.
    const auto corner = [](int cols, int rows) {
        return map_of([cols, rows](int x, int y) {
            return cv::Point(x * cols / 1920, y * rows / 1080);
        });
    };
    const struct {
        const char* camera;
        cv::Mat map;
        std::string fault;
    } cases[] = {
        // 128 x 1053 pixels of 1920 x 1080 from inside: 6.5%; drawn on 16 x 132 cells, 6.5%.
        {"left", map_of([](int x, int y) { return cv::Point(x + 1792, y + 27); }), ""},
        // 127 x 1053: 6.45%.
        {"left", map_of([](int x, int y) { return cv::Point(x + 1793, y + 27); }),
         "the rectified view of the left camera takes 6.4% of its pixels from inside the picture "
         "(at least 6.5% needed)"},
        {"right", map_of([](int x, int y) { return cv::Point(x - 1900, y); }),
         "the rectified view of the right camera takes 1% of its pixels from inside the picture "
         "(at least 6.5% needed)"},
        // Columns 0 to 191 and rows 0 to 647: 24 x 81 of the 240 x 135 cells, 6%.
        {"right", corner(192, 648), ""},
        // Columns 0 to 183: 23 x 81 cells, 5.75%.
        {"right", corner(184, 648),
         "the rectified view of the right camera draws on 5.7% of the picture's area (at least "
         "6% needed)"},
        // Columns 0 to 191 and rows 0 to 107: 24 x 14 cells, 1.04%.
        {"left", scaled(0.1),
         "the rectified view of the left camera draws on 1% of the picture's area (at least 6% "
         "needed)"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(view_fault(k.camera, k.map, PICTURE), k.fault) << k.camera << " " << k.fault;
}

std::string text_of(const nodes_t& nodes)
{
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    for (const auto& [name, m] : nodes)
        fs << name << m;
    return fs.releaseAndGetString();
}

// The load's verdict on C, its calibration read and derived into CAM.
std::string verdict(const rig_calibration_t& c, camera_calib_t (&cam)[2])
{
    const calibration_fault_t fault =
        check_calibration(text_of(c.intrinsics), text_of(c.extrinsics), cam);
    return fault.file ? fault.file + std::string(": ") + fault.reason : "";
}

std::string verdict(const rig_calibration_t& c)
{
    camera_calib_t cam[2];
    return verdict(c, cam);
}

// SHARES as "inside N%, drawn N%", for the test's record.
std::string shares_text(const view_shares_t& shares)
{
    char text[48];
    std::snprintf(text, sizeof text, "inside %.2f%%, drawn %.2f%%", shares.inside * 100,
                  shares.drawn * 100);
    return text;
}

// The library's calibration of six of the rig's pairs spread over its cycle, as `1` makes it.
rig_calibration_t reference_of_rig_pairs()
{
    std::vector<reference_corner_list> corners[2];
    for (int k = 0; k < 6; ++k) {
        const cv::Mat picture = vb_rig_render(k * VB_RIG_CYCLE_FRAMES / 6);
        for (int view = 0; view < 2; ++view) {
            reference_corner_list found;
            EXPECT_TRUE(reference_corners(
                picture.colRange(view * VB_RIG_WIDTH, (view + 1) * VB_RIG_WIDTH), &found));
            corners[view].push_back(found);
        }
    }
    const reference_calibration r =
        reference_stereo_calibration(corners, cv::Size(VB_RIG_WIDTH, VB_RIG_HEIGHT));
    rig_calibration_t c;
    c.node("M1") = r.M[0];
    c.node("D1") = r.D[0];
    c.node("M2") = r.M[1];
    c.node("D2") = r.D[1];
    c.node("R1") = r.R1;
    c.node("R2") = r.R2;
    c.node("P1") = r.P1;
    c.node("P2") = r.P2;
    return c;
}

TEST(CalibrationView, TheRigsCalibrationsAreTaken)
{
    EXPECT_EQ(verdict(rig_calibration_t{}), "") << "the true calibration";
    EXPECT_EQ(verdict(reference_of_rig_pairs()), "") << "the library's calibration of rig pairs";
}

// A lens of two like cameras: focal length in pixels and radial coefficients, centred on the
// picture.
struct lens_t {
    double f, k1, k2, k3;
};

// How the right camera stands to the left, in the left camera's frame before its turn.
struct layout_t {
    const char* name;
    cv::Vec3d centre;     // the right camera's centre
    double verge_degrees; // each camera turned toward the other about the vertical axis
};

// From a plain lens to wide-angle ones (about 100 degrees across at 800 pixels with the strongest
// coefficients), at focal lengths from the rig's down to 600 pixels, each with k1 alone and with
// the k2 and k3 that calibrations of such lenses give.
const double FOCAL_LENGTHS[] = {600, 800, 1000, 1400};
const double RADIAL_COEFFICIENTS[][3] = {
    {0, 0, 0},           {-0.25, 0, 0},        {-0.30, 0, 0},        {-0.45, 0, 0},
    {-0.25, 0.10, -0.02}, {-0.30, 0.10, -0.02}, {-0.45, 0.25, -0.08},
};
const layout_t LAYOUTS[] = {
    {"side by side", {0.1, 0, 0}, 0},
    {"verged", {0.1, 0, 0}, 3},
    {"one above the other", {0, 0.1, 0}, 0},
};
// The library's default, which the calibration passes, and the one that keeps every source pixel.
const double ALPHAS[] = {-1, 1};

// The rig of LAYOUT with two cameras of LENS, rectified as the calibration rectifies, with ALPHA.
rig_calibration_t real_rig(const lens_t& lens, const layout_t& layout, double alpha)
{
    const cv::Mat m = (cv::Mat_<double>(3, 3) << lens.f, 0, 959.5, 0, lens.f, 539.5, 0, 0, 1);
    const cv::Mat d = (cv::Mat_<double>(1, 5) << lens.k1, lens.k2, 0, 0, lens.k3);
    // Turned toward each other: the left camera's axis toward +x, the right one's toward -x.
    cv::Mat left, right;
    cv::Rodrigues(cv::Vec3d(0, -layout.verge_degrees * CV_PI / 180, 0), left);
    cv::Rodrigues(cv::Vec3d(0, layout.verge_degrees * CV_PI / 180, 0), right);
    const cv::Mat r = right * left.t();
    const cv::Mat t = -right * cv::Mat(layout.centre);
    cv::Mat r1, r2, p1, p2, q;
    cv::stereoRectify(m, d, m, d, PICTURE, r, t, r1, r2, p1, p2, q, 0, alpha, PICTURE);
    rig_calibration_t c;
    c.node("M1") = m;
    c.node("D1") = d;
    c.node("M2") = m.clone();
    c.node("D2") = d.clone();
    c.node("R1") = r1;
    c.node("R2") = r2;
    c.node("P1") = p1;
    c.node("P2") = p2;
    return c;
}

// Every lens of the table, in every layout, rectified either way, is taken, and both its views
// with it; their shares are recorded.
TEST(CalibrationView, RealLensesAreTaken)
{
    for (const double f : FOCAL_LENGTHS)
        for (const auto& k : RADIAL_COEFFICIENTS)
            for (const layout_t& layout : LAYOUTS)
                for (const double alpha : ALPHAS) {
                    char name[96];
                    std::snprintf(name, sizeof name, "f %g, k %g %g %g, %s, alpha %g", f, k[0],
                                  k[1], k[2], layout.name, alpha);
                    camera_calib_t cam[2];
                    const std::string said =
                        verdict(real_rig({f, k[0], k[1], k[2]}, layout, alpha), cam);
                    EXPECT_EQ(said, "") << name;
                    if (!said.empty())
                        continue;
                    RecordProperty(std::string(name) + ", left",
                                   shares_text(view_shares(cam[0].map[0], PICTURE)));
                    RecordProperty(std::string(name) + ", right",
                                   shares_text(view_shares(cam[1].map[0], PICTURE)));
                }
}

// Each of these passes every check of its values and leaves the disparity output nearly all black
// (95 to 100%, where the true calibration leaves 15 to 19%).
TEST(CalibrationView, CalibrationsThatShowNothingAreRefusedByTheirViews)
{
    const struct {
        const char* name;
        std::function<void(rig_calibration_t&)> change;
        const char* camera;
        const char* share; // "takes" or "draws on"
        double at_most;    // percent; why, in the row's comment
    } cases[] = {
        // The whole view from within a pixel of the principal point: a cell or two.
        {"M1 fx = fy = 1", [](rig_calibration_t& c) { c.at("M1", 0, 0) = c.at("M1", 1, 1) = 1; },
         "left", "draws on", 0},
        // The principal point 2048 pixels left of the picture, 1.5 focal lengths; the view
        // reaches 0.7 either way of it.
        {"M1 cx = -2048", [](rig_calibration_t& c) { c.at("M1", 0, 2) = -2048; }, "left", "takes", 0},
        {"M2 cx = -2048", [](rig_calibration_t& c) { c.at("M2", 0, 2) = -2048; }, "right", "takes", 0},
        {"M1 cy = -2000", [](rig_calibration_t& c) { c.at("M1", 1, 2) = -2000; }, "left", "takes", 0},
        // The view's columns 2.2 to 3.6 focal lengths left of the axis, the picture's 0.7.
        {"P1 cx = 5000", [](rig_calibration_t& c) { c.at("P1", 0, 2) = 5000; }, "left", "takes", 0},
        // The view hundreds of focal lengths wide: only the pixel at the principal point looks
        // into the picture.
        {"P1 and P2 f = 1",
         [](rig_calibration_t& c) {
             for (const char* p : {"P1", "P2"})
                 c.at(p, 0, 0) = c.at(p, 1, 1) = 1;
         },
         "left", "takes", 0},
        // |r (1 + k1 r^2)| stays within the picture (0.69 focal lengths either way of the axis)
        // only for r below 0.07: a disk of under 98 pixels' radius, at most 1.5% of the view.
        {"D1 k1 = 2047", [](rig_calibration_t& c) { c.node("D1").at<double>(0) = 2047; }, "left",
         "takes", 1.5},
        {"D1 k1 = -2048", [](rig_calibration_t& c) { c.node("D1").at<double>(0) = -2048; }, "left",
         "takes", 1.5},
        // y moves by p1 (r^2 + 2 y^2): within the picture only for r below about 0.015, a disk of
        // about 20 pixels' radius.
        {"D1 p1 = 2047", [](rig_calibration_t& c) { c.node("D1").at<double>(2) = 2047; }, "left",
         "takes", 0.1},
        // Turned 80 degrees about the vertical axis: the view looks past the picture's edge, 35
        // degrees off the axis.
        {"R1 turned by 80 degrees",
         [](rig_calibration_t& c) {
             cv::Mat turn;
             cv::Rodrigues(cv::Vec3d(0, 80 * CV_PI / 180, 0), turn);
             c.node("R1") = turn * c.node("R1");
         },
         "left", "takes", 0},
    };
    for (const auto& k : cases) {
        rig_calibration_t c;
        k.change(c);
        camera_calib_t cam[2];
        const std::string said = verdict(c, cam);
        RecordProperty(k.name, shares_text(view_shares(
                                   cam[std::string(k.camera) == "left" ? 0 : 1].map[0], PICTURE)));
        // The line around the share, which must be at most the row's.
        const std::string before = std::string("/media/calib/extrinsics.yml: the rectified view "
                                               "of the ") +
                                   k.camera + " camera " + k.share + " ";
        const std::string after = std::string(k.share) == "takes"
                                      ? "% of its pixels from inside the picture (at least 6.5% "
                                        "needed)"
                                      : "% of the picture's area (at least 6% needed)";
        ASSERT_GT(said.size(), before.size() + after.size()) << k.name << ": " << said;
        EXPECT_EQ(said.substr(0, before.size()), before) << k.name << ": " << said;
        EXPECT_EQ(said.substr(said.size() - after.size()), after) << k.name << ": " << said;
        const std::string share =
            said.substr(before.size(), said.size() - before.size() - after.size());
        EXPECT_EQ(share.find_first_not_of("0123456789."), std::string::npos) << k.name << ": " << said;
        EXPECT_LE(std::stod(share), k.at_most) << k.name << ": " << said;
    }
}

} // namespace
