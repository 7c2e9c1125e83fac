// The synthetic stereo rig (VBOARD_SOURCE=rig): two cameras looking at a moving calibration board
// in front of textured planes, rendered into the side-by-side input picture, with its ground truth.
//
// Scene units: one calibration-board square. Coordinates are those of the left camera (x right,
// y down, z forward). A point X of the left camera lies at R X + T in the right camera (the
// convention of stereo calibration).
//
// - Cameras: 1920 x 1080, one focal length of 1400 px for both with square pixels (the system's
//   calibration assumes it), principal points near the centre and different in each camera,
//   radial lens distortion k1, k2 only (p1 = p2 = k3 = 0), different in each camera. The right
//   camera sits 2 units to the right with a small rotation, so every scene point lies within the
//   128 disparities the system searches; it renders the scene 3 % darker than the left one.
// - Board: 11 x 8 squares (10 x 7 inner corners, square 1.0), the top-left square black, with a
//   white border one square wide. Corner (i, j), i = 0..9 along the rows, j = 0..6 down, lies at
//   board coordinates (i, j, 0). Its pose is a function of the board frame number alone and
//   repeats every VB_RIG_CYCLE_FRAMES frames (about 20 s at the input's 29.76 frames a second):
//   it is held in 15 poses one after the other, 40 frames each, moving smoothly from one to the
//   next: near (27 units) and farther (36), into every corner and along every edge of the picture,
//   turned up to 32 degrees about either axis. It is always in full view of both cameras and
//   large enough for the detector on a quarter-size preview.
// - Planes: a fronto-parallel background at z = 80 over the whole view, and a panel at z = 55
//   covering x in [-40, -5], y in [-40, 6] (the upper left of the view); both carry a random
//   value-noise texture so block matching finds texture.
// - Picture: 3840 x 1080 grey levels (the luma; the rig sends chroma 128): left camera in
//   columns 0-1919, right camera in 1920-3839. The board's edges are anti-aliased. Each view
//   carries sensor noise of about 2 grey levels standard deviation, independent between the views
//   and from frame to frame, and a function of the frame number: the same frame always renders
//   the same picture, while the frame one cycle later shows the same scene with other noise.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

constexpr int VB_RIG_WIDTH = 1920, VB_RIG_HEIGHT = 1080;
constexpr int VB_RIG_BOARD_COLS = 10, VB_RIG_BOARD_ROWS = 7; // inner corners
constexpr double VB_RIG_SQUARE = 1.0;
constexpr double VB_RIG_BACKGROUND_DEPTH = 80.0, VB_RIG_PANEL_DEPTH = 55.0;
constexpr uint64_t VB_RIG_CYCLE_FRAMES = 600;
constexpr uint8_t VB_RIG_BLACK = 24, VB_RIG_WHITE = 232; // the board in the left view

struct vb_rig_truth {
    cv::Mat M1, D1, M2, D2;         // camera matrices (3 x 3) and distortion (1 x 5), CV_64F
    cv::Mat R, T;                   // 3 x 3 and 3 x 1, CV_64F
    cv::Size image_size;            // of one camera
    cv::Size board_size;            // inner corners
    double square_size;
    std::vector<double> plane_depths;  // background, panel
    // Rectification of the two views as the system computes it: stereo rectification with
    // flags 0 and alpha -1, new size = image_size.
    cv::Mat R1, R2, P1, P2, Q;
};

const vb_rig_truth& vb_rig();

// The board pose at board frame `frame`: a board point p lies at rot * p + t in the left camera.
void vb_rig_board_pose(uint64_t frame, cv::Matx33d* rot, cv::Vec3d* t);

// The board's 70 inner corners at `frame` in view 0 (left) or 1 (right), in pixels of that
// camera (distortion applied), row by row as the chessboard detector orders them.
std::vector<cv::Point2f> vb_rig_corners_in_view(uint64_t frame, int view);

// Disparity (left x minus right x, pixels) of left-camera point X between the rectified views.
double vb_rig_disparity(const cv::Point3d& X);
// Disparity at rectified left pixel `rect_px` when it sees the fronto-parallel plane z = depth.
double vb_rig_plane_disparity(double depth, cv::Point2d rect_px);
// The depth of the plane (panel or background) that rectified left pixel `rect_px` sees when the
// board is not in the way.
double vb_rig_plane_depth_at(cv::Point2d rect_px);

// The side-by-side grey picture (VB_RIG_HEIGHT x 2 VB_RIG_WIDTH, CV_8UC1) of board frame
// `frame`. The last picture is kept, so asking for the same frame again costs nothing; the
// returned matrix is never changed afterwards.
cv::Mat vb_rig_render(uint64_t frame);

// Writes the ground truth to `path` (YAML): nodes "M1", "D1", "M2", "D2", "R", "T", "R1", "R2",
// "P1", "P2", "Q", "image_size", "board_size", "square_size", "plane_depths". False with
// "cannot write PATH: REASON" (the system's error text) when the file cannot be written.
bool vb_rig_write_truth(const std::string& path, std::string* error);
