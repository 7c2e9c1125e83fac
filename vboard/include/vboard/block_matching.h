// Block matching of the depth chain, with the results of the software path's matcher
// (cv::StereoBM) on the same rectified pictures and parameters:
//
// - Pre-filter, both pictures: x-Sobel, the horizontal gradient (right minus left neighbour; the
//   line above, twice the line itself, the line below; the first and last lines mirrored),
//   clipped to [-cap, cap] and offset by cap; the first and last columns, and the last line of
//   a picture with an odd number of lines, are flat (cap). Or the normalised response: the
//   centre-weighted 5-pixel sum against the mean over preFilterSize x preFilterSize (edges
//   repeated), clipped and offset the same way.
// - Cost: sums of absolute differences of the pre-filtered pictures over a window x window
//   block, for the disparities d = minDisparity ... minDisparity + numberOfDisparities - 1.
//   The best d is the smallest sum; of equal sums the largest d.
// - No match (0) where the window or the disparity range leaves the picture (the first
//   minDisparity + numberOfDisparities - 1 + window / 2 columns, the last window / 2 columns and
//   lines, the first window / 2 lines), where the window's texture (the sum of |pre-filtered -
//   cap| over it) is below textureThreshold, and, with a uniquenessRatio above 0, where a sum
//   at least two disparities from the best is not above best + best x uniquenessRatio / 100.
// - Sub-pixel: with p, n the sums at d - 1 and d + 1 (the neighbour inside the range mirrored
//   at its ends), the result is (256 d + 256 (p - n) / (p + n - 2 best + |p - n|) + 15) >> 4,
//   sixteenths of a pixel, the division truncating.
//
// The sums run in 16-bit lanes over all disparities at once, updated incrementally (a line
// entering and one leaving the window, then the window sliding along the line), in stripes of
// lines in parallel.
#pragma once
#include <cstdint>

constexpr int VB_BM_PREFILTER_XSOBEL = 0;
constexpr int VB_BM_PREFILTER_NORMALISED = 1;

struct vb_bm_params {
    int prefilter_type;    // VB_BM_PREFILTER_*
    int prefilter_size;    // odd, 5 to 255; the normalised response's window
    int prefilter_cap;     // 1 to 63
    int window;            // odd, 5 to 255
    int min_disparity;     // 0 to 4096
    int disparities;       // a multiple of 16, up to 4096
    int texture_threshold; // 0 or more
    int uniqueness_ratio;  // 0 to 1000
};

// Whether the matcher takes these parameters: the ranges above, and a window whose sums fit the
// 16-bit lanes (window^2 x 2 cap below 65536).
bool vb_bm_params_valid(const vb_bm_params& p);

// Disparities of the rectified pictures LEFT and RIGHT (ROWS x COLS grey pixels each) into
// DISPARITY (ROWS x COLS), in sixteenths of a pixel, 0 where no match is found.
void vb_block_matching(const uint8_t* left, const uint8_t* right, int rows, int cols,
                       const vb_bm_params& p, uint16_t* disparity);
