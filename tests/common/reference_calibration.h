// A stereo calibration of 10 x 7-corner chessboard pairs (square 1.0) set up here, step by step,
// with the library calls and settings the system's calibration is to use: the board found on the
// picture or, failing that, on a copy enlarged twice (bilinear, corners halved), with the
// adaptive-threshold and normalise flags; corners refined in 11 x 11 windows without a dead zone,
// to 30 iterations or 0.01; each camera started from its initial matrix (aspect ratio 0); both
// calibrated together under flags 0x5A8B to 100 iterations or 1e-5; then rectified with flags 0,
// alpha -1 and the pictures' size.
#pragma once
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

constexpr int REFERENCE_DETECTOR_FLAGS = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
constexpr int REFERENCE_CALIBRATION_FLAGS =
    cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_ZERO_TANGENT_DIST |
    cv::CALIB_FIX_K3 | cv::CALIB_SAME_FOCAL_LENGTH | cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5 |
    cv::CALIB_RATIONAL_MODEL;
static_assert(REFERENCE_CALIBRATION_FLAGS == 0x5A8B, "the calibration's flags");

typedef std::vector<cv::Point2f> reference_corner_list;

// The board's refined corners in `img` (8-bit grey); false when the board is not found.
inline bool reference_corners(const cv::Mat& img, reference_corner_list* corners)
{
    const cv::Size board(10, 7);
    bool found = cv::findChessboardCorners(img, board, *corners, REFERENCE_DETECTOR_FLAGS);
    if (!found) {
        cv::Mat big;
        cv::resize(img, big, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
        found = cv::findChessboardCorners(big, board, *corners, REFERENCE_DETECTOR_FLAGS);
        for (cv::Point2f& c : *corners)
            c *= 0.5f;
    }
    if (found)
        cv::cornerSubPix(img, *corners, cv::Size(11, 11), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30,
                                          0.01));
    return found;
}

struct reference_calibration {
    cv::Mat M[2], D[2]; // camera matrices and distortion rows, left and right
    cv::Mat R, T, R1, R2, P1, P2, Q;
    double rms = 0;
};

// The calibration of the pairs whose corners corners[0][i] (left) and corners[1][i] (right) are.
inline reference_calibration
reference_stereo_calibration(const std::vector<reference_corner_list> (&corners)[2], cv::Size size)
{
    std::vector<cv::Point3f> board;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x)
            board.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.0f);
    const std::vector<std::vector<cv::Point3f>> objects(corners[0].size(), board);
    reference_calibration c;
    for (int view = 0; view < 2; ++view)
        c.M[view] = cv::initCameraMatrix2D(objects, corners[view], size, 0);
    cv::Mat E, F;
    c.rms = cv::stereoCalibrate(
        objects, corners[0], corners[1], c.M[0], c.D[0], c.M[1], c.D[1], size, c.R, c.T, E, F,
        REFERENCE_CALIBRATION_FLAGS,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-5));
    cv::stereoRectify(c.M[0], c.D[0], c.M[1], c.D[1], size, c.R, c.T, c.R1, c.R2, c.P1, c.P2, c.Q,
                      0, -1, size);
    return c;
}
