// How well a calibrated rectification lines up the stereo rig's true correspondences: points
// spread over the left camera's whole field of view (near, middle and far), seen by the rig's true
// cameras, mapped through the calibrated undistortion and rectification; for each point seen by
// both cameras, how far apart its two rectified rows are. Sorted.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "vboard/rig.h"

struct rectification_t {
    cv::Mat M[2], D[2]; // calibrated cameras
    cv::Mat R1, R2, P1, P2;
};

inline std::vector<double> rig_row_errors(const rectification_t& c)
{
    const vb_rig_truth& t = vb_rig();
    const int w = VB_RIG_WIDTH, h = VB_RIG_HEIGHT;
    std::vector<cv::Point2d> grid;
    for (int y = 0; y <= h; y += 40)
        for (int x = 0; x <= w; x += 40)
            grid.emplace_back(std::min(x, w - 1), std::min(y, h - 1));
    std::vector<cv::Point2d> rays;
    cv::undistortPoints(grid, rays, t.M1, t.D1);
    std::vector<cv::Point3d> points;
    for (double depth : {25.0, 40.0, 80.0})
        for (const cv::Point2d& r : rays)
            points.emplace_back(r.x * depth, r.y * depth, depth);
    std::vector<cv::Point2d> seen[2], kept[2], rectified[2];
    cv::projectPoints(points, cv::Vec3d(), cv::Vec3d(), t.M1, t.D1, seen[0]);
    cv::projectPoints(points, t.R, t.T, t.M2, t.D2, seen[1]);
    for (size_t k = 0; k < points.size(); ++k)
        if (cv::Rect2d(0, 0, w - 1, h - 1).contains(seen[1][k]))
            for (int view = 0; view < 2; ++view)
                kept[view].push_back(seen[view][k]);
    cv::undistortPoints(kept[0], rectified[0], c.M[0], c.D[0], c.R1, c.P1);
    cv::undistortPoints(kept[1], rectified[1], c.M[1], c.D[1], c.R2, c.P2);
    std::vector<double> errors;
    for (size_t k = 0; k < rectified[0].size(); ++k)
        errors.push_back(std::abs(rectified[0][k].y - rectified[1][k].y));
    std::sort(errors.begin(), errors.end());
    return errors;
}
