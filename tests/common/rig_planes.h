// The plane a rectified left pixel of the stereo rig sees, when the same plane is seen a margin
// away in every diagonal direction (so block matching's window stays on it).
#pragma once
#include <opencv2/core.hpp>

#include "vboard/rig.h"

// The depth of that plane, or 0 when the pixel lies within `margin` of a plane's edge.
inline double rig_plane_clear_of_edges(cv::Point2d rect_px, int margin)
{
    const double depth = vb_rig_plane_depth_at(rect_px);
    for (int dy : {-margin, margin})
        for (int dx : {-margin, margin})
            if (vb_rig_plane_depth_at(rect_px + cv::Point2d(dx, dy)) != depth)
                return 0;
    return depth;
}
