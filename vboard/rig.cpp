// The synthetic stereo rig (see rig.h). The planes never move, so each camera's pixel rays and
// the picture of the planes are computed once, and so is a table of sensor noise; a frame only
// redraws the board's area and adds a stretch of the noise table to every line.
#include "vboard/rig.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr double PI = 3.14159265358979323846;

// Sensor noise: a table of rounded normal deviates, from which each line of each view takes a
// stretch (see add_noise), so that no random numbers are drawn while rendering.
constexpr double NOISE_SIGMA = 2.0;
constexpr size_t NOISE_TABLE = size_t(1) << 22;
constexpr uint64_t NOISE_SEED = 0x5eed;

// Board squares cover [-1, 10] x [-1, 7] in board coordinates, the white border one more square.
constexpr double SQUARES_U0 = -1, SQUARES_U1 = 10, SQUARES_V0 = -1, SQUARES_V1 = 7;
constexpr double BORDER_U0 = -2, BORDER_U1 = 11, BORDER_V0 = -2, BORDER_V1 = 8;
// The panel's extent on its plane (left-camera x and y).
constexpr double PANEL_U0 = -40, PANEL_U1 = -5, PANEL_V0 = -40, PANEL_V1 = 6;

// Both cameras share one focal length with square pixels, as the system's calibration assumes;
// principal points, lens distortion and brightness differ. `gain` scales the scene's grey levels.
constexpr double FOCAL = 1400.0;
struct camera {
    double cx, cy, k1, k2, gain;
};
constexpr camera LEFT{962.5, 537.0, -0.12, 0.05, 1.0};
constexpr camera RIGHT{958.5, 543.5, -0.11, 0.045, 0.97};

// The poses the board is held in, one after the other, each for an equal share of the cycle, as a
// careful person shows a board to a stereo camera: near the middle and farther off, into every
// corner and along every edge of the picture, turned about both axes. Each names where its middle
// is seen from the left camera (x / z and y / z of the ray), its depth, and its turns in degrees
// about the camera's x and y axes and in its own plane.
// The numbers are not arbitrary. Every hold and every pose between two holds keeps the whole
// board with its white border in both views and its nearest point beyond the depth of the largest
// searched disparity; the turns stay within what the detector finds on the quarter-size preview
// (about 33 degrees between the board's normal and the line of sight). And the lens distortion
// makes a board near the picture's edge look turned or squeezed to the closed-form first guess of
// the focal lengths, which the calibration keeps as its aspect ratio: the turns along the edges
// are chosen so that those false impressions cancel over any 15 poses 40 frames apart, leaving
// the first guess within about 0.1 % in aspect and a little short in focal length, from where the
// calibration converges.
struct board_hold {
    double x, y, z, about_x, about_y, roll;
};
constexpr board_hold BOARD_HOLDS[] = {
    {0.000, 0.000, 27, 0, 10, -4},    // middle, near
    {-0.382, -0.221, 30, -15, 0, 8},  // top left
    {0.000, -0.191, 30, -20, 15, -6}, // top
    {0.478, -0.214, 30, -5, 5, 4},    // top right
    {0.429, 0.000, 30, 0, 15, 10},    // right
    {0.496, 0.207, 32, 0, 0, -8},     // bottom right
    {0.000, 0.198, 32, 15, 20, 5},    // bottom
    {-0.442, 0.196, 32, -5, 5, 9},    // bottom left
    {-0.402, 0.000, 30, 0, 0, -10},   // left
    {0.000, 0.000, 36, 10, 10, 12},   // middle, far
    {0.000, 0.000, 29, 32, 0, -6},    // middle, turned about each axis both ways
    {0.000, 0.000, 29, -32, 0, 5},
    {0.000, 0.000, 29, 0, 32, 8},
    {0.000, 0.000, 29, 0, -32, -5},
    {0.000, 0.000, 28, 20, -20, -10}, // middle, near, turned about both axes
};

// The right camera: its centre in left-camera coordinates, and its rotation (a rotation vector).
// Plain arrays: the board opens before main, before any dynamic initialisation of this file.
constexpr double RIGHT_CENTRE[3] = {2.0, 0.0, 0.0};
constexpr double RIGHT_ROTATION[3] = {0.004, 0.004, 0.002};

cv::Mat camera_matrix(const camera& c)
{
    return (cv::Mat_<double>(3, 3) << FOCAL, 0, c.cx, 0, FOCAL, c.cy, 0, 0, 1);
}

cv::Mat distortion(const camera& c)
{
    return (cv::Mat_<double>(1, 5) << c.k1, c.k2, 0, 0, 0);
}

vb_rig_truth make_truth()
{
    vb_rig_truth t;
    t.M1 = camera_matrix(LEFT);
    t.D1 = distortion(LEFT);
    t.M2 = camera_matrix(RIGHT);
    t.D2 = distortion(RIGHT);
    cv::Rodrigues(cv::Vec3d(RIGHT_ROTATION[0], RIGHT_ROTATION[1], RIGHT_ROTATION[2]), t.R);
    t.T = -t.R * cv::Mat(cv::Vec3d(RIGHT_CENTRE[0], RIGHT_CENTRE[1], RIGHT_CENTRE[2]));
    t.image_size = cv::Size(VB_RIG_WIDTH, VB_RIG_HEIGHT);
    t.board_size = cv::Size(VB_RIG_BOARD_COLS, VB_RIG_BOARD_ROWS);
    t.square_size = VB_RIG_SQUARE;
    t.plane_depths = {VB_RIG_BACKGROUND_DEPTH, VB_RIG_PANEL_DEPTH};
    cv::stereoRectify(t.M1, t.D1, t.M2, t.D2, t.image_size, t.R, t.T, t.R1, t.R2, t.P1, t.P2,
                      t.Q, 0, -1, t.image_size);
    return t;
}

// A plane seen from one camera: the homography from the camera's undistorted ray (x, y, 1) to
// (u, v, 1) / z, where (u, v) are the plane's own coordinates and z the depth of the point seen.
// The plane passes through `t`, spanned by the first two columns of `rot` (left-camera
// coordinates).
cv::Matx33d plane_map(const cv::Matx33d& rot, const cv::Vec3d& t, int view)
{
    cv::Matx33d r = rot;
    cv::Vec3d o = t;
    if (view == 1) {
        const cv::Matx33d R(reinterpret_cast<const double*>(vb_rig().R.data));
        const cv::Vec3d T(reinterpret_cast<const double*>(vb_rig().T.data));
        r = R * rot;
        o = R * t + T;
    }
    const cv::Matx33d to_ray(r(0, 0), r(0, 1), o[0], //
                             r(1, 0), r(1, 1), o[1], //
                             r(2, 0), r(2, 1), o[2]);
    return to_ray.inv();
}

// Where the ray (x, y, 1) meets the plane of `map`, in plane coordinates; false when it meets it
// behind the camera (or not at all). `w` is one over the depth.
struct hit {
    double u, v, w;
};
bool intersect(const cv::Matx33d& map, double x, double y, hit* h)
{
    h->w = map(2, 0) * x + map(2, 1) * y + map(2, 2);
    if (h->w <= 0)
        return false;
    h->u = (map(0, 0) * x + map(0, 1) * y + map(0, 2)) / h->w;
    h->v = (map(1, 0) * x + map(1, 1) * y + map(1, 2)) / h->w;
    return true;
}

// Normalised undistorted ray (x, y) of every pixel of a camera: the radial model inverted by
// Newton's method (it is monotonic over the whole picture for these coefficients).
std::vector<cv::Vec2f> pixel_rays(const camera& c)
{
    std::vector<cv::Vec2f> rays(static_cast<size_t>(VB_RIG_WIDTH) * VB_RIG_HEIGHT);
    for (int y = 0; y < VB_RIG_HEIGHT; ++y)
        for (int x = 0; x < VB_RIG_WIDTH; ++x) {
            const double xd = (x - c.cx) / FOCAL, yd = (y - c.cy) / FOCAL;
            const double rd = std::hypot(xd, yd);
            double r = rd;
            for (int i = 0; i < 8; ++i) {
                const double r2 = r * r;
                const double g = r * (1 + c.k1 * r2 + c.k2 * r2 * r2) - rd;
                r -= g / (1 + 3 * c.k1 * r2 + 5 * c.k2 * r2 * r2);
            }
            const double s = rd > 0 ? r / rd : 1.0;
            rays[static_cast<size_t>(y) * VB_RIG_WIDTH + x] =
                cv::Vec2f(static_cast<float>(xd * s), static_cast<float>(yd * s));
        }
    return rays;
}

// A well-mixed 32-bit hash of two integers and a seed.
uint32_t hash(int32_t ix, int32_t iy, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(ix) * 0x8da6b343u ^ static_cast<uint32_t>(iy) * 0xd8163841u ^
                 seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Smooth value noise in [0, 1] with cells of size 1.
double value_noise(double u, double v, uint32_t seed)
{
    const double fu = std::floor(u), fv = std::floor(v);
    const int32_t iu = static_cast<int32_t>(fu), iv = static_cast<int32_t>(fv);
    auto smooth = [](double a) { return a * a * (3 - 2 * a); };
    const double a = smooth(u - fu), b = smooth(v - fv);
    auto val = [&](int32_t i, int32_t j) { return (hash(i, j, seed) & 0xffff) / 65535.0; };
    const double top = val(iu, iv) * (1 - a) + val(iu + 1, iv) * a;
    const double bottom = val(iu, iv + 1) * (1 - a) + val(iu + 1, iv + 1) * a;
    return top * (1 - b) + bottom * b;
}

// Plane texture: coarse and fine noise, cells of 1.2 and 0.2 units (3.5 pixels at the
// background), strong enough for the block matcher's texture threshold.
double texture(double u, double v, uint32_t seed)
{
    const double n = 0.35 * value_noise(u / 1.2, v / 1.2, seed) +
                     0.65 * value_noise(u / 0.2, v / 0.2, seed + 1);
    return 20 + 215 * n;
}

struct rig_statics {
    std::vector<cv::Vec2f> rays[2];
    cv::Mat planes; // the side-by-side picture of the planes alone
    cv::Mat noise;  // 1 x NOISE_TABLE, CV_8SC1: sensor noise, rounded to grey levels
};

void draw_planes(const std::vector<cv::Vec2f>& rays, int view, cv::Mat half)
{
    const double gain = (view == 0 ? LEFT : RIGHT).gain;
    const cv::Matx33d eye = cv::Matx33d::eye();
    const cv::Matx33d background = plane_map(eye, cv::Vec3d(0, 0, VB_RIG_BACKGROUND_DEPTH), view);
    const cv::Matx33d panel = plane_map(eye, cv::Vec3d(0, 0, VB_RIG_PANEL_DEPTH), view);
    cv::parallel_for_(cv::Range(0, VB_RIG_HEIGHT), [&](const cv::Range& lines) {
        for (int y = lines.start; y < lines.end; ++y)
            for (int x = 0; x < VB_RIG_WIDTH; ++x) {
                const cv::Vec2f r = rays[static_cast<size_t>(y) * VB_RIG_WIDTH + x];
                hit h;
                double luma = 0;
                if (intersect(panel, r[0], r[1], &h) && h.u >= PANEL_U0 && h.u < PANEL_U1 &&
                    h.v >= PANEL_V0 && h.v < PANEL_V1)
                    luma = texture(h.u, h.v, 7);
                else if (intersect(background, r[0], r[1], &h))
                    luma = texture(h.u, h.v, 1);
                half.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(gain * luma);
            }
    });
}

const rig_statics& statics()
{
    static const rig_statics* s = [] {
        auto* st = new rig_statics;
        st->rays[0] = pixel_rays(LEFT);
        st->rays[1] = pixel_rays(RIGHT);
        st->planes.create(VB_RIG_HEIGHT, 2 * VB_RIG_WIDTH, CV_8UC1);
        for (int view = 0; view < 2; ++view)
            draw_planes(st->rays[view], view,
                        st->planes.colRange(view * VB_RIG_WIDTH, (view + 1) * VB_RIG_WIDTH));
        cv::Mat gauss(1, static_cast<int>(NOISE_TABLE), CV_32FC1);
        cv::RNG(NOISE_SEED).fill(gauss, cv::RNG::NORMAL, 0.0, NOISE_SIGMA);
        gauss.convertTo(st->noise, CV_8SC1);
        return st;
    }();
    return *s;
}

// Fraction of [x - h, x + h] inside [a, b].
double coverage(double x, double a, double b, double h)
{
    return std::clamp((std::min(x + h, b) - std::max(x - h, a)) / (2 * h), 0.0, 1.0);
}

// The square wave +1 on [0, 1), -1 on [1, 2) (period 2), taken as 0 outside [a, b], averaged
// over [x - h, x + h].
double square_wave_mean(double x, double a, double b, double h)
{
    auto integral = [](double s) {
        const double f = s - 2 * std::floor(s / 2);
        return f < 1 ? f : 2 - f;
    };
    const double lo = std::max(x - h, a), hi = std::min(x + h, b);
    return lo < hi ? (integral(hi) - integral(lo)) / (2 * h) : 0.0;
}

// How much of a pixel's footprint (half sizes hu, hv about board point u, v) the board covers, and
// how much of that is black; false when it misses the board. The pattern's edges all lie on whole
// u and v, so a footprint that crosses none of them sees one colour (most pixels); one that does
// is box-filtered, which is exact for the separable pattern.
bool board_cover(double u, double v, double hu, double hv, double* alpha, double* black)
{
    const double fu = u - std::floor(u), fv = v - std::floor(v);
    if (std::min(fu, 1 - fu) > hu && std::min(fv, 1 - fv) > hv) {
        if (u < BORDER_U0 || u >= BORDER_U1 || v < BORDER_V0 || v >= BORDER_V1)
            return false;
        *alpha = 1;
        const bool squares = u >= SQUARES_U0 && u < SQUARES_U1 && v >= SQUARES_V0 && v < SQUARES_V1;
        const int cell = static_cast<int>(std::floor(u)) + static_cast<int>(std::floor(v));
        *black = squares && cell % 2 == 0;
        return true;
    }
    *alpha = coverage(u, BORDER_U0, BORDER_U1, hu) * coverage(v, BORDER_V0, BORDER_V1, hv);
    if (*alpha <= 0)
        return false;
    // Black where the square waves in u and v agree, inside the squares: the box filter of that
    // separable sum is exact. The square [-1, 0) x [-1, 0) is black.
    const double squares = coverage(u, SQUARES_U0, SQUARES_U1, hu) *
                           coverage(v, SQUARES_V0, SQUARES_V1, hv);
    const double agree = square_wave_mean(u + 1, SQUARES_U0 + 1, SQUARES_U1 + 1, hu) *
                         square_wave_mean(v + 1, SQUARES_V0 + 1, SQUARES_V1 + 1, hv);
    *black = 0.5 * (squares + agree);
    return true;
}

// The board's bounding box in a view: its border outline projected with the lens distortion
// (edges bow, so more than the four corners), plus a margin for the anti-aliasing.
cv::Rect board_box(const cv::Matx33d& rot, const cv::Vec3d& t, int view)
{
    const vb_rig_truth& truth = vb_rig();
    std::vector<cv::Point3d> outline;
    constexpr int STEPS = 16;
    for (int k = 0; k <= STEPS; ++k) {
        const double a = static_cast<double>(k) / STEPS;
        const double u = BORDER_U0 + a * (BORDER_U1 - BORDER_U0);
        const double v = BORDER_V0 + a * (BORDER_V1 - BORDER_V0);
        for (const cv::Vec3d& p : {cv::Vec3d(u, BORDER_V0, 0), cv::Vec3d(u, BORDER_V1, 0),
                                   cv::Vec3d(BORDER_U0, v, 0), cv::Vec3d(BORDER_U1, v, 0)})
            outline.emplace_back(rot * p + t);
    }
    std::vector<cv::Point2d> px;
    if (view == 0)
        cv::projectPoints(outline, cv::Vec3d(), cv::Vec3d(), truth.M1, truth.D1, px);
    else
        cv::projectPoints(outline, truth.R, truth.T, truth.M2, truth.D2, px);
    cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(px.begin(), px.end()));
    constexpr int MARGIN = 3;
    box.x -= MARGIN;
    box.y -= MARGIN;
    box.width += 2 * MARGIN;
    box.height += 2 * MARGIN;
    return box & cv::Rect(0, 0, VB_RIG_WIDTH, VB_RIG_HEIGHT);
}

// Draws the board over the planes in both views of `picture`, all lines of both in one parallel
// loop. Edges are box-filtered over the pixel's footprint on the board, so the detector's corners
// land where the projection puts them.
void draw_board(uint64_t frame, cv::Mat picture)
{
    cv::Matx33d rot;
    cv::Vec3d t;
    vb_rig_board_pose(frame, &rot, &t);
    cv::Matx33d board[2];
    cv::Rect box[2];
    for (int view = 0; view < 2; ++view) {
        board[view] = plane_map(rot, t, view);
        box[view] = board_box(rot, t, view);
    }
    cv::parallel_for_(cv::Range(0, box[0].height + box[1].height), [&](const cv::Range& lines) {
        for (int line = lines.start; line < lines.end; ++line) {
            const int view = line < box[0].height ? 0 : 1;
            const int y = box[view].y + (view ? line - box[0].height : line);
            const cv::Matx33d& map = board[view];
            const std::vector<cv::Vec2f>& rays = statics().rays[view];
            const camera& cam = view == 0 ? LEFT : RIGHT;
            uint8_t* row = picture.ptr<uint8_t>(y) + view * VB_RIG_WIDTH;
            for (int x = box[view].x; x < box[view].x + box[view].width; ++x) {
                const cv::Vec2f r = rays[static_cast<size_t>(y) * VB_RIG_WIDTH + x];
                hit h;
                if (!intersect(map, r[0], r[1], &h))
                    continue;
                // Footprint of one pixel step in x and y on the board, from the derivatives of
                // the homography (lens distortion neglected).
                const double ux = (map(0, 0) - h.u * map(2, 0)) / h.w;
                const double uy = (map(0, 1) - h.u * map(2, 1)) / h.w;
                const double vx = (map(1, 0) - h.v * map(2, 0)) / h.w;
                const double vy = (map(1, 1) - h.v * map(2, 1)) / h.w;
                const double hu = std::max(0.5 * (std::abs(ux) + std::abs(uy)) / FOCAL, 1e-4);
                const double hv = std::max(0.5 * (std::abs(vx) + std::abs(vy)) / FOCAL, 1e-4);
                double alpha, black;
                if (!board_cover(h.u, h.v, hu, hv, &alpha, &black))
                    continue;
                const double luma =
                    cam.gain * (VB_RIG_WHITE + (VB_RIG_BLACK - VB_RIG_WHITE) * black);
                uint8_t& px = row[x];
                px = cv::saturate_cast<uint8_t>(alpha * luma + (1 - alpha) * px);
            }
        }
    });
}

// Sensor noise over both views of `picture`: each line of each view takes its own stretch of the
// noise table, picked by a hash of frame, view and line.
void add_noise(uint64_t frame, cv::Mat picture)
{
    const cv::Mat& table = statics().noise;
    const uint32_t seed =
        static_cast<uint32_t>(frame) ^ static_cast<uint32_t>(frame >> 32) * 0x9e3779b9u;
    cv::parallel_for_(cv::Range(0, 2 * VB_RIG_HEIGHT), [&](const cv::Range& lines) {
        for (int line = lines.start; line < lines.end; ++line) {
            const int view = line / VB_RIG_HEIGHT, y = line % VB_RIG_HEIGHT;
            const int8_t* n =
                table.ptr<int8_t>() + hash(y, view, seed) % (NOISE_TABLE - VB_RIG_WIDTH);
            uint8_t* px = picture.ptr<uint8_t>(y) + view * VB_RIG_WIDTH;
            for (int x = 0; x < VB_RIG_WIDTH; ++x)
                px[x] = cv::saturate_cast<uint8_t>(px[x] + n[x]);
        }
    });
}

struct render_cache {
    std::mutex lock;
    bool valid = false;
    uint64_t frame = 0;
    cv::Mat picture;
};

render_cache& cache()
{
    static render_cache* c = new render_cache;
    return *c;
}

// The left-camera point at `depth` that rectified left pixel `rect_px` sees.
cv::Point3d point_at_depth(cv::Point2d rect_px, double depth)
{
    const vb_rig_truth& truth = vb_rig();
    const cv::Mat k = truth.P1(cv::Rect(0, 0, 3, 3));
    const cv::Mat ray = truth.R1.t() * k.inv() * cv::Mat(cv::Vec3d(rect_px.x, rect_px.y, 1.0));
    const double s = depth / ray.at<double>(2);
    return cv::Point3d(s * ray.at<double>(0), s * ray.at<double>(1), depth);
}

} // namespace

const vb_rig_truth& vb_rig()
{
    static const vb_rig_truth truth = make_truth();
    return truth;
}

void vb_rig_board_pose(uint64_t frame, cv::Matx33d* rot, cv::Vec3d* t)
{
    constexpr uint64_t HOLDS = std::size(BOARD_HOLDS);
    constexpr uint64_t HOLD_FRAMES = VB_RIG_CYCLE_FRAMES / HOLDS;
    static_assert(HOLD_FRAMES * HOLDS == VB_RIG_CYCLE_FRAMES, "every hold lasts as long");
    const uint64_t f = frame % VB_RIG_CYCLE_FRAMES;
    const board_hold& a = BOARD_HOLDS[f / HOLD_FRAMES];
    const board_hold& b = BOARD_HOLDS[(f / HOLD_FRAMES + 1) % HOLDS];
    // Eased from one hold to the next: the board rests at each hold and never jumps.
    const double s = static_cast<double>(f % HOLD_FRAMES) / HOLD_FRAMES;
    const double w = 0.5 - 0.5 * std::cos(PI * s);
    auto mix = [w](double p, double q) { return p + w * (q - p); };
    const cv::Vec3d centre(mix(a.x * a.z, b.x * b.z), mix(a.y * a.z, b.y * b.z), mix(a.z, b.z));
    const double deg = PI / 180;
    const double ax = deg * mix(a.about_x, b.about_x), ay = deg * mix(a.about_y, b.about_y),
                 az = deg * mix(a.roll, b.roll);
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
    const cv::Matx33d ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
    const cv::Matx33d rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
    *rot = rx * ry * rz;
    // The board turns about the middle of its corner grid.
    const cv::Vec3d middle((VB_RIG_BOARD_COLS - 1) / 2.0, (VB_RIG_BOARD_ROWS - 1) / 2.0, 0);
    *t = centre - *rot * middle;
}

std::vector<cv::Point2f> vb_rig_corners_in_view(uint64_t frame, int view)
{
    cv::Matx33d rot;
    cv::Vec3d t;
    vb_rig_board_pose(frame, &rot, &t);
    std::vector<cv::Point3d> corners;
    for (int j = 0; j < VB_RIG_BOARD_ROWS; ++j)
        for (int i = 0; i < VB_RIG_BOARD_COLS; ++i)
            corners.emplace_back(rot * cv::Vec3d(i * VB_RIG_SQUARE, j * VB_RIG_SQUARE, 0) + t);
    const vb_rig_truth& truth = vb_rig();
    std::vector<cv::Point2d> px;
    if (view == 0)
        cv::projectPoints(corners, cv::Vec3d(), cv::Vec3d(), truth.M1, truth.D1, px);
    else
        cv::projectPoints(corners, truth.R, truth.T, truth.M2, truth.D2, px);
    return std::vector<cv::Point2f>(px.begin(), px.end());
}

double vb_rig_disparity(const cv::Point3d& X)
{
    const vb_rig_truth& truth = vb_rig();
    const cv::Mat rect = truth.R1 * cv::Mat(cv::Vec3d(X.x, X.y, X.z));
    const cv::Mat h = (cv::Mat_<double>(4, 1) << rect.at<double>(0), rect.at<double>(1),
                       rect.at<double>(2), 1.0);
    const cv::Mat l = truth.P1 * h, r = truth.P2 * h;
    return l.at<double>(0) / l.at<double>(2) - r.at<double>(0) / r.at<double>(2);
}

double vb_rig_plane_disparity(double depth, cv::Point2d rect_px)
{
    return vb_rig_disparity(point_at_depth(rect_px, depth));
}

double vb_rig_plane_depth_at(cv::Point2d rect_px)
{
    const cv::Point3d p = point_at_depth(rect_px, VB_RIG_PANEL_DEPTH);
    const bool panel = p.x >= PANEL_U0 && p.x < PANEL_U1 && p.y >= PANEL_V0 && p.y < PANEL_V1;
    return panel ? VB_RIG_PANEL_DEPTH : VB_RIG_BACKGROUND_DEPTH;
}

cv::Mat vb_rig_render(uint64_t frame)
{
    render_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.valid && c.frame == frame)
        return c.picture;
    // A fresh matrix each time: pictures handed out earlier stay as they were.
    cv::Mat picture = statics().planes.clone();
    draw_board(frame, picture);
    add_noise(frame, picture);
    c.picture = picture;
    c.frame = frame;
    c.valid = true;
    return picture;
}

bool vb_rig_write_truth(const std::string& path, std::string* error)
{
    const vb_rig_truth& t = vb_rig();
    // Composed in memory and written with plain file calls, so that a failure has its reason.
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2;
    fs << "R" << t.R << "T" << t.T;
    fs << "R1" << t.R1 << "R2" << t.R2 << "P1" << t.P1 << "P2" << t.P2 << "Q" << t.Q;
    fs << "image_size" << t.image_size << "board_size" << t.board_size;
    fs << "square_size" << t.square_size << "plane_depths" << t.plane_depths;
    const std::string text = fs.releaseAndGetString();
    std::FILE* out = std::fopen(path.c_str(), "w");
    bool ok = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    int why = errno;
    if (out && std::fclose(out) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok)
        *error = "cannot write " + path + ": " + std::strerror(why);
    return ok;
}
