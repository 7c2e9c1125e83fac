// What a camera's rectified view shows of that camera's picture, judged on the map the load
// builds: a calibration can pass every check of its values and still give a view that shows
// nothing (a principal point far outside the picture, a focal length of one pixel, a lens
// coefficient in the thousands, a rectification turned away from the picture), and no set of
// bounds on the values ends that, so the view itself is judged.
#pragma once
#include <string>

#include <opencv2/core.hpp>

// How much of its camera's picture a rectified view shows.
struct view_shares_t {
    double inside; // of the view's pixels, the share taken from inside the picture
    double drawn;  // of the picture's area, the share the view's pixels are taken from
};

// The shares of the view whose map is MAP (whole source pixels, two shorts a pixel, as the load
// builds it) into a picture of PICTURE pixels. The area drawn on is counted in cells of a few
// pixels, so that a view that shows the whole picture a little smaller, and so passes over some
// of its pixels, counts as drawing on all of it.
view_shares_t view_shares(const cv::Mat& map, cv::Size picture);

// Why the rectified view of the CAMERA camera ("left" or "right"), whose map is MAP into a picture
// of PICTURE pixels, shows next to nothing of that camera's picture, or an empty text.
std::string view_fault(const char* camera, const cv::Mat& map, cv::Size picture);
