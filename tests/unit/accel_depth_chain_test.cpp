// The depth chain model on the rig's pictures, through its ports: against the library's matcher
// (cv::StereoBM) on the same pictures and parameters, against the software path as the system
// runs it, against the rig's true disparity, and with tables that are wrong.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "accel_port_list.h"
#include "board_fixture.h"
#include "hls/ap_fixed.h"
#include "vboard/memory.h"
#include "rig_planes.h"
#include "vboard/rig.h"

namespace {

const char DEPTH[] = "w4_xFDepthChain_1";
constexpr uint64_t FRAME = 75;
constexpr int ROWS = 1080, COLS = 1920;
constexpr int SUBPIXELS = 16; // disparities in sixteenths of a pixel

// The eleven parameters in port order: preFilterType, preFilterSize, preFilterCap,
// SADWindowSize, minDisparity, numberOfDisparities, textureThreshold, uniquenessRatio,
// ndisp_unit, sweepFactor, remainder.
struct bm_params {
    int v[11];
};
const bm_params SYSTEM_PARAMS = {{0, 23, 31, 23, 0, 128, 20, 15, 64, 2, 0}};

// One camera's tables as table words, and the quantised matrices the software path uses.
struct camera_tables {
    int32_t camera[9], distortion[5], inverse[9];
};

int32_t word(double x)
{
    return ap_fixed<32, 12>(x).raw();
}

double value(int32_t w)
{
    return std::ldexp(static_cast<double>(w), -20);
}

// Tables of camera matrix M, distortion D and rectification R, P (3 x 3) as the system fills
// them: the inverse of P x R, every element truncated to a table word.
camera_tables tables_of(const cv::Mat& m, const cv::Mat& d, const cv::Mat& r, const cv::Mat& p)
{
    camera_tables t;
    const cv::Mat inverse = (p * r).inv(cv::DECOMP_LU);
    for (int i = 0; i < 9; ++i) {
        t.camera[i] = word(m.at<double>(i / 3, i % 3));
        t.inverse[i] = word(inverse.at<double>(i / 3, i % 3));
    }
    for (int i = 0; i < 5; ++i)
        t.distortion[i] = word(d.at<double>(i));
    return t;
}

// Tables that leave a picture as it is.
camera_tables identity_tables()
{
    camera_tables t = {};
    for (int i : {0, 4, 8})
        t.camera[i] = t.inverse[i] = word(1.0);
    return t;
}

// The rig's calibration as the system loads it.
struct rig_calibration {
    camera_tables tables[2];
    cv::Mat m[2], d[2], r[2], p[2]; // m, d quantised; p the 3 x 3 part
};

rig_calibration rig_calibration_of(const vb_rig_truth& t)
{
    rig_calibration c;
    for (int k = 0; k < 2; ++k) {
        c.r[k] = (k ? t.R2 : t.R1).clone();
        c.p[k] = (k ? t.P2 : t.P1)(cv::Rect(0, 0, 3, 3)).clone();
        c.tables[k] = tables_of(k ? t.M2 : t.M1, k ? t.D2 : t.D1, c.r[k], c.p[k]);
        c.m[k] = cv::Mat(3, 3, CV_64F);
        c.d[k] = cv::Mat(1, 5, CV_64F);
        for (int i = 0; i < 9; ++i)
            c.m[k].at<double>(i / 3, i % 3) = value(c.tables[k].camera[i]);
        for (int i = 0; i < 5; ++i)
            c.d[k].at<double>(i) = value(c.tables[k].distortion[i]);
    }
    return c;
}

template <typename T>
T* buffer_with(const T* data, size_t count)
{
    auto* p = static_cast<T*>(vb_buffer_alloc(count * sizeof(T)));
    EXPECT_NE(p, nullptr);
    if (p && data)
        std::memcpy(p, data, count * sizeof(T));
    return p;
}

// The model's disparity (CV_16U) of two grey pictures, through its ports.
cv::Mat depth_chain(const cv::Mat& left, const cv::Mat& right, const bm_params& params,
                    const camera_tables (&tables)[2])
{
    open_board();
    depth_call call;
    call.rows = left.rows;
    call.cols = left.cols;
    std::copy(params.v, params.v + 11, call.params);
    const cv::Mat l = left.clone(), r = right.clone();
    call.left = buffer_with(l.ptr<uint8_t>(), l.total());
    call.right = buffer_with(r.ptr<uint8_t>(), r.total());
    call.disp = buffer_with<uint16_t>(nullptr, l.total());
    for (int k = 0; k < 2; ++k) {
        call.tables[k] = buffer_with(tables[k].camera, 9);
        call.tables[2 + k] = buffer_with(tables[k].distortion, 5);
        call.tables[4 + k] = buffer_with(tables[k].inverse, 9);
    }
    EXPECT_EQ(deliver_all(DEPTH, call.ports().ports), -1);
    return cv::Mat(left.rows, left.cols, CV_16U, call.disp).clone();
}

// The library matcher's disparity with the same parameters, no match as 0.
cv::Mat library_matcher(const cv::Mat& left, const cv::Mat& right, const bm_params& params)
{
    const int* v = params.v;
    cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(v[5], v[3]);
    bm->setPreFilterType(v[0] == 0 ? cv::StereoBM::PREFILTER_XSOBEL
                                   : cv::StereoBM::PREFILTER_NORMALIZED_RESPONSE);
    bm->setPreFilterSize(v[1]);
    bm->setPreFilterCap(v[2]);
    bm->setMinDisparity(v[4]);
    bm->setTextureThreshold(v[6]);
    bm->setUniquenessRatio(v[7]);
    cv::Mat disparity;
    bm->compute(left, right, disparity);
    const int no_match = (v[4] - 1) * SUBPIXELS; // the library's mark
    cv::Mat out(disparity.size(), CV_16U);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const int d = disparity.at<int16_t>(y, x);
            out.at<uint16_t>(y, x) = static_cast<uint16_t>(d == no_match || d < 0 ? 0 : d);
        }
    return out;
}

// The software path's rectified pictures: maps of the quantised camera matrices, distortion and
// the rotation R with the new camera matrix P.
void rectify(const cv::Mat& picture, const rig_calibration& c, const cv::Mat (&r)[2],
             const cv::Mat (&p)[2], cv::Mat (&out)[2])
{
    for (int k = 0; k < 2; ++k) {
        cv::Mat map1, map2;
        cv::initUndistortRectifyMap(c.m[k], c.d[k], r[k], p[k], cv::Size(COLS, ROWS), CV_16SC2,
                                    map1, map2);
        cv::remap(picture.colRange(k * COLS, (k + 1) * COLS), out[k], map1, map2,
                  cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    }
}

struct agreement {
    int both = 0;   // pixels with a disparity in both pictures
    int within = 0; // of those, within one pixel
    double share() const { return both ? static_cast<double>(within) / both : 0; }
};

agreement compare(const cv::Mat& a, const cv::Mat& b)
{
    agreement g;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            const int da = a.at<uint16_t>(y, x), db = b.at<uint16_t>(y, x);
            if (da && db) {
                ++g.both;
                g.within += std::abs(da - db) <= SUBPIXELS;
            }
        }
    return g;
}

// What the tests share: the rig's frame and calibration, and the model's result with them.
struct rig_case {
    cv::Mat picture;
    rig_calibration calibration;
    cv::Mat model;
};

const rig_case& rig_frame()
{
    static const rig_case c = [] {
        rig_case r;
        r.picture = vb_rig_render(FRAME).clone();
        r.calibration = rig_calibration_of(vb_rig());
        r.model = depth_chain(r.picture.colRange(0, COLS), r.picture.colRange(COLS, 2 * COLS),
                              SYSTEM_PARAMS, r.calibration.tables);
        return r;
    }();
    return c;
}

TEST(DepthChain, MatchesTheLibraryMatcherOnTheSamePictures)
{
    const rig_case& rig = rig_frame();
    cv::Mat rect[2];
    rectify(rig.picture, rig.calibration, rig.calibration.r, rig.calibration.p, rect);
    const cv::Rect crop(0, 120, COLS, 121); // across the board and its flat squares; odd
    const cv::Mat left = rect[0](crop), right = rect[1](crop);
    const camera_tables identity[2] = {identity_tables(), identity_tables()};
    struct Case {
        const char* what;
        bm_params params;
    } cases[] = {
        {"the system's", SYSTEM_PARAMS},
        {"no uniqueness", {{0, 23, 31, 23, 0, 128, 20, 0, 64, 2, 0}}},
        {"strict uniqueness", {{0, 23, 31, 23, 0, 128, 20, 40, 64, 2, 0}}},
        {"no texture threshold", {{0, 23, 31, 23, 0, 128, 0, 15, 64, 2, 0}}},
        {"high texture threshold", {{0, 23, 31, 23, 0, 128, 6000, 15, 64, 2, 0}}},
        {"normalised response", {{1, 9, 31, 15, 0, 64, 20, 15, 64, 1, 0}}},
        {"small window, shifted range", {{0, 23, 20, 9, 8, 48, 10, 10, 16, 3, 0}}},
    };
    std::vector<int> valid;
    for (const Case& c : cases) {
        const cv::Mat model = depth_chain(left, right, c.params, identity);
        const cv::Mat library = library_matcher(left, right, c.params);
        // Where the window and every disparity fit the picture (outside it the library leaves
        // its own mark, for a positive minDisparity not always the same one).
        const int half = c.params.v[3] / 2, first = c.params.v[4] + c.params.v[5] - 1 + half;
        const cv::Rect inside(first, half, COLS - half - first, crop.height - 2 * half);
        EXPECT_EQ(cv::countNonZero(model(inside) != library(inside)), 0) << c.what;
        EXPECT_EQ(cv::countNonZero(model), cv::countNonZero(model(inside))) << c.what;
        valid.push_back(cv::countNonZero(model));
    }
    // The parameters take effect (in the library alike, the pictures being equal): a stricter
    // uniqueness or texture threshold leaves fewer matches.
    EXPECT_LT(valid[2], valid[0]);
    EXPECT_LT(valid[0], valid[1]);
    EXPECT_LT(valid[4], valid[0]);
    EXPECT_LE(valid[0], valid[3]);
}

TEST(DepthChain, EqualsTheLibraryWithTheQuantisedRectification)
{
    const rig_case& rig = rig_frame();
    struct Case {
        const char* what;
        double tangential_and_k3[3]; // p1, p2, k3 added to both cameras
    } cases[] = {
        {"the rig's lenses", {0, 0, 0}},
        {"with tangential distortion and k3", {0.002, -0.001, 0.02}},
    };
    for (const Case& c : cases) {
        rig_calibration cal = rig.calibration;
        cv::Mat r[2], p[2];
        for (int k = 0; k < 2; ++k) {
            cal.d[k] = cal.d[k].clone();
            for (int i = 0; i < 3; ++i) {
                cal.tables[k].distortion[2 + i] = word(c.tangential_and_k3[i]);
                cal.d[k].at<double>(2 + i) = value(cal.tables[k].distortion[2 + i]);
            }
            // The library's maps from the tables' own matrices: the inverse as the rotation,
            // the identity as the new camera matrix.
            cv::Mat inverse(3, 3, CV_64F);
            for (int i = 0; i < 9; ++i)
                inverse.at<double>(i / 3, i % 3) = value(cal.tables[k].inverse[i]);
            r[k] = inverse.inv();
            p[k] = cv::Mat::eye(3, 3, CV_64F);
        }
        cv::Mat rect[2];
        rectify(rig.picture, cal, r, p, rect);
        const cv::Mat library = library_matcher(rect[0], rect[1], SYSTEM_PARAMS);
        const cv::Mat model = depth_chain(rig.picture.colRange(0, COLS),
                                          rig.picture.colRange(COLS, 2 * COLS), SYSTEM_PARAMS,
                                          cal.tables);
        EXPECT_EQ(cv::countNonZero(model != library), 0) << c.what;
        EXPECT_GT(cv::countNonZero(library), ROWS * COLS / 2) << c.what;
    }
}

TEST(DepthChain, AgreesWithTheSoftwarePath)
{
    const rig_case& rig = rig_frame();
    cv::Mat rect[2];
    rectify(rig.picture, rig.calibration, rig.calibration.r, rig.calibration.p, rect);
    const cv::Mat software = library_matcher(rect[0], rect[1], SYSTEM_PARAMS);
    const agreement g = compare(rig.model, software);
    EXPECT_GT(g.share(), 0.95);
    EXPECT_GT(g.both, cv::countNonZero(software) * 0.95);
}

TEST(DepthChain, FindsTheRigsPlanes)
{
    const rig_case& rig = rig_frame();
    const vb_rig_truth& truth = vb_rig();
    // Around the board, in rectified pixels, with room for its border and its shadow in the
    // right view.
    std::vector<cv::Point2f> corners = vb_rig_corners_in_view(FRAME, 0), rectified;
    cv::undistortPoints(corners, rectified, truth.M1, truth.D1, truth.R1, truth.P1);
    const cv::Rect board = cv::boundingRect(rectified) + cv::Size(400, 400) - cv::Point(200, 200);
    constexpr int STEP = 4, CLEAR = 40; // every 4th pixel; 40 pixels from any plane edge
    int truth_pixels = 0, found = 0, right = 0;
    for (int y = 20; y < ROWS - 20; y += STEP)
        for (int x = 150; x < COLS - 20; x += STEP) {
            if (board.contains(cv::Point(x, y)))
                continue;
            const double depth = rig_plane_clear_of_edges(cv::Point2d(x, y), CLEAR);
            if (depth == 0)
                continue;
            ++truth_pixels;
            const int d = rig.model.at<uint16_t>(y, x);
            if (!d)
                continue;
            ++found;
            const double want = vb_rig_plane_disparity(depth, cv::Point2d(x, y));
            right += std::fabs(d / double(SUBPIXELS) - want) <= 1.0;
        }
    ASSERT_GT(truth_pixels, 10000);
    EXPECT_GT(found, truth_pixels * 0.9);
    EXPECT_GT(right, found * 0.9);
}

TEST(DepthChain, WrongTablesGiveAnotherPicture)
{
    const rig_case& rig = rig_frame();
    struct Case {
        const char* what;
        void (*spoil)(camera_tables (&)[2]);
        double at_most; // share of pixels still within a pixel of the right tables' result
    } cases[] = {
        {"left principal point 8 pixels to the right",
         [](camera_tables(&t)[2]) { t[0].camera[2] += word(8.0); }, 0.05},
        // Lens distortion matters mostly away from the centre.
        {"k1 and k2 swapped",
         [](camera_tables(&t)[2]) {
             for (camera_tables& c : t)
                 std::swap(c.distortion[0], c.distortion[1]);
         },
         0.75},
    };
    for (const Case& c : cases) {
        camera_tables tables[2] = {rig.calibration.tables[0], rig.calibration.tables[1]};
        c.spoil(tables);
        const cv::Mat spoilt = depth_chain(rig.picture.colRange(0, COLS),
                                           rig.picture.colRange(COLS, 2 * COLS), SYSTEM_PARAMS,
                                           tables);
        const agreement g = compare(spoilt, rig.model);
        EXPECT_LT(g.share(), c.at_most) << c.what;
    }
}

} // namespace
