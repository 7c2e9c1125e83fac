// The synthetic stereo rig (see rig.h). The planes never move, so each camera's pixel rays and
// the picture of the planes are computed once; a frame only redraws the board's area.
#include "vboard/rig.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr double PI = 3.14159265358979323846;

// Board squares cover [-1, 10] x [-1, 7] in board coordinates, the white border one more square.
constexpr double SQUARES_U0 = -1, SQUARES_U1 = 10, SQUARES_V0 = -1, SQUARES_V1 = 7;
constexpr double BORDER_U0 = -2, BORDER_U1 = 11, BORDER_V0 = -2, BORDER_V1 = 8;
// The panel's extent on its plane (left-camera x and y).
constexpr double PANEL_U0 = -40, PANEL_U1 = -5, PANEL_V0 = -40, PANEL_V1 = 6;

struct camera {
    double fx, fy, cx, cy, k1, k2;
};
constexpr camera LEFT{1400.0, 1400.0, 962.5, 537.0, -0.12, 0.05};
constexpr camera RIGHT{1404.0, 1404.0, 958.5, 543.5, -0.11, 0.045};
// The right camera: its centre in left-camera coordinates, and its rotation (a rotation vector).
// Plain arrays: the board opens before main, before any dynamic initialisation of this file.
constexpr double RIGHT_CENTRE[3] = {2.0, 0.0, 0.0};
constexpr double RIGHT_ROTATION[3] = {0.004, 0.004, 0.002};

cv::Mat camera_matrix(const camera& c)
{
    return (cv::Mat_<double>(3, 3) << c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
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

// A plane in camera coordinates: origin, in-plane axes (u, v) and normal.
struct plane {
    cv::Vec3d o, eu, ev, n;
};

// The plane through `t` spanned by the first two columns of `rot`, seen from camera `view`.
plane plane_in_view(const cv::Matx33d& rot, const cv::Vec3d& t, int view)
{
    cv::Matx33d r = rot;
    cv::Vec3d o = t;
    if (view == 1) {
        const cv::Matx33d R(reinterpret_cast<const double*>(vb_rig().R.data));
        const cv::Vec3d T(reinterpret_cast<const double*>(vb_rig().T.data));
        r = R * rot;
        o = R * t + T;
    }
    return {o, cv::Vec3d(r(0, 0), r(1, 0), r(2, 0)), cv::Vec3d(r(0, 1), r(1, 1), r(2, 1)),
            cv::Vec3d(r(0, 2), r(1, 2), r(2, 2))};
}

// Where the ray (x, y, 1) meets the plane, in plane coordinates; false when it does not (in front).
struct hit {
    double t, u, v;
};
bool intersect(const plane& p, double x, double y, hit* h)
{
    const cv::Vec3d d(x, y, 1.0);
    const double den = p.n.dot(d);
    if (std::abs(den) < 1e-12)
        return false;
    h->t = p.n.dot(p.o) / den;
    if (h->t <= 0)
        return false;
    const cv::Vec3d q = h->t * d - p.o;
    h->u = p.eu.dot(q);
    h->v = p.ev.dot(q);
    return true;
}

// Normalised undistorted ray (x, y) of every pixel of a camera: the radial model inverted by
// Newton's method (it is monotonic over the whole picture for these coefficients).
std::vector<cv::Vec2f> pixel_rays(const camera& c)
{
    std::vector<cv::Vec2f> rays(static_cast<size_t>(VB_RIG_WIDTH) * VB_RIG_HEIGHT);
    for (int y = 0; y < VB_RIG_HEIGHT; ++y)
        for (int x = 0; x < VB_RIG_WIDTH; ++x) {
            const double xd = (x - c.cx) / c.fx, yd = (y - c.cy) / c.fy;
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
uint8_t texture(double u, double v, uint32_t seed)
{
    const double n = 0.35 * value_noise(u / 1.2, v / 1.2, seed) +
                     0.65 * value_noise(u / 0.2, v / 0.2, seed + 1);
    return cv::saturate_cast<uint8_t>(20 + 215 * n);
}

struct rig_statics {
    std::vector<cv::Vec2f> rays[2];
    cv::Mat planes; // the side-by-side picture of the planes alone
};

void draw_planes(const std::vector<cv::Vec2f>& rays, int view, cv::Mat half)
{
    const cv::Matx33d eye = cv::Matx33d::eye();
    const plane background = plane_in_view(eye, cv::Vec3d(0, 0, VB_RIG_BACKGROUND_DEPTH), view);
    const plane panel = plane_in_view(eye, cv::Vec3d(0, 0, VB_RIG_PANEL_DEPTH), view);
    cv::parallel_for_(cv::Range(0, VB_RIG_HEIGHT), [&](const cv::Range& lines) {
        for (int y = lines.start; y < lines.end; ++y)
            for (int x = 0; x < VB_RIG_WIDTH; ++x) {
                const cv::Vec2f r = rays[static_cast<size_t>(y) * VB_RIG_WIDTH + x];
                hit h;
                uint8_t luma = 0;
                if (intersect(panel, r[0], r[1], &h) && h.u >= PANEL_U0 && h.u < PANEL_U1 &&
                    h.v >= PANEL_V0 && h.v < PANEL_V1)
                    luma = texture(h.u, h.v, 7);
                else if (intersect(background, r[0], r[1], &h))
                    luma = texture(h.u, h.v, 1);
                half.at<uint8_t>(y, x) = luma;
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

// Draws the board over the planes in one view. Edges are box-filtered over the pixel's
// footprint on the board, so the detector's corners land where the projection puts them.
void draw_board(uint64_t frame, int view, cv::Mat half)
{
    cv::Matx33d rot;
    cv::Vec3d t;
    vb_rig_board_pose(frame, &rot, &t);
    const plane board = plane_in_view(rot, t, view);
    const cv::Rect box = board_box(rot, t, view);
    const std::vector<cv::Vec2f>& rays = statics().rays[view];
    const camera& cam = view == 0 ? LEFT : RIGHT;
    cv::parallel_for_(cv::Range(box.y, box.y + box.height), [&](const cv::Range& lines) {
        for (int y = lines.start; y < lines.end; ++y)
            for (int x = box.x; x < box.x + box.width; ++x) {
                const cv::Vec2f r = rays[static_cast<size_t>(y) * VB_RIG_WIDTH + x];
                hit h;
                if (!intersect(board, r[0], r[1], &h))
                    continue;
                // Footprint of one pixel step in x and y (lens distortion neglected).
                const cv::Vec3d d(r[0], r[1], 1.0);
                const double den = board.n.dot(d);
                const cv::Vec3d dx = (h.t / cam.fx) * (cv::Vec3d(1, 0, 0) - d * (board.n[0] / den));
                const cv::Vec3d dy = (h.t / cam.fy) * (cv::Vec3d(0, 1, 0) - d * (board.n[1] / den));
                const double hu =
                    std::max(0.5 * (std::abs(board.eu.dot(dx)) + std::abs(board.eu.dot(dy))), 1e-4);
                const double hv =
                    std::max(0.5 * (std::abs(board.ev.dot(dx)) + std::abs(board.ev.dot(dy))), 1e-4);
                const double alpha = coverage(h.u, BORDER_U0, BORDER_U1, hu) *
                                     coverage(h.v, BORDER_V0, BORDER_V1, hv);
                if (alpha <= 0)
                    continue;
                // Black where the square waves in u and v agree, inside the squares: the box
                // filter of that separable sum is exact. The square [-1, 0) x [-1, 0) is black.
                const double squares = coverage(h.u, SQUARES_U0, SQUARES_U1, hu) *
                                       coverage(h.v, SQUARES_V0, SQUARES_V1, hv);
                const double agree =
                    square_wave_mean(h.u + 1, SQUARES_U0 + 1, SQUARES_U1 + 1, hu) *
                    square_wave_mean(h.v + 1, SQUARES_V0 + 1, SQUARES_V1 + 1, hv);
                const double black = 0.5 * (squares + agree);
                const double luma = VB_RIG_WHITE + (VB_RIG_BLACK - VB_RIG_WHITE) * black;
                uint8_t& px = half.at<uint8_t>(y, x);
                px = cv::saturate_cast<uint8_t>(alpha * luma + (1 - alpha) * px);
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

} // namespace

const vb_rig_truth& vb_rig()
{
    static const vb_rig_truth truth = make_truth();
    return truth;
}

void vb_rig_board_pose(uint64_t frame, cv::Matx33d* rot, cv::Vec3d* t)
{
    const double th = 2 * PI * static_cast<double>(frame % VB_RIG_CYCLE_FRAMES) / VB_RIG_CYCLE_FRAMES;
    const cv::Vec3d tilt(0.40 * std::sin(2 * th + 1.1), 0.45 * std::sin(th + 0.4),
                         0.20 * std::sin(3 * th));
    cv::Rodrigues(tilt, *rot);
    const cv::Vec3d centre(4.0 * std::sin(th), 2.5 * std::sin(2 * th + 0.7),
                           36.0 + 6.0 * std::sin(3 * th + 0.3));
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
    const vb_rig_truth& truth = vb_rig();
    const cv::Mat k = truth.P1(cv::Rect(0, 0, 3, 3));
    const cv::Mat ray = truth.R1.t() * k.inv() * cv::Mat(cv::Vec3d(rect_px.x, rect_px.y, 1.0));
    const double s = depth / ray.at<double>(2);
    return vb_rig_disparity(
        cv::Point3d(s * ray.at<double>(0), s * ray.at<double>(1), depth));
}

cv::Mat vb_rig_render(uint64_t frame)
{
    render_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.valid && c.frame == frame)
        return c.picture;
    // A fresh matrix each time: pictures handed out earlier stay as they were.
    cv::Mat picture = statics().planes.clone();
    for (int view = 0; view < 2; ++view)
        draw_board(frame, view, picture.colRange(view * VB_RIG_WIDTH, (view + 1) * VB_RIG_WIDTH));
    c.picture = picture;
    c.frame = frame;
    c.valid = true;
    return picture;
}

bool vb_rig_write_truth(const std::string& path, std::string* error)
{
    const vb_rig_truth& t = vb_rig();
    try {
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        if (!fs.isOpened()) {
            *error = "cannot write " + path;
            return false;
        }
        fs << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2;
        fs << "R" << t.R << "T" << t.T;
        fs << "R1" << t.R1 << "R2" << t.R2 << "P1" << t.P1 << "P2" << t.P2 << "Q" << t.Q;
        fs << "image_size" << t.image_size << "board_size" << t.board_size;
        fs << "square_size" << t.square_size << "plane_depths" << t.plane_depths;
    } catch (const cv::Exception&) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}
