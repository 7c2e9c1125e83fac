// Rectification of one camera's grey picture from the depth chain's fixed-point tables.
//
// Every table word is an ap_fixed<32,12> value: a signed 32-bit integer standing for word / 2^20.
// The words are converted to doubles exactly, and the maps are computed as the software path's
// maps are (initUndistortRectifyMap): for a rectified pixel (u, v), [x y w] = iR [u v 1],
// (x, y) /= w, the lens model with k1, k2, p1, p2, k3, then the camera matrix as a projective
// map. The source position is quantised to 1/32 pixel (rounded, halves to even) as the software
// path's CV_16SC2 maps are, and sampled bilinearly with weights in 1/1024, 0 outside the picture.
// Given the same matrices this is bit for bit what the library's maps and remap (INTER_LINEAR,
// constant border 0) give. The software path computes the inverse itself in full precision, so
// the two paths differ only by the table's truncation of it: up to about two pixels at the
// picture's edges, much the same in both views, so that the disparities of the two paths agree
// within a pixel almost everywhere.
//
// Maps are kept per camera and rebuilt only when its tables or the picture size change.
#pragma once
#include <cstdint>

constexpr int VB_CAMERA_WORDS = 9;     // 3 x 3 matrices, row-major
constexpr int VB_DISTORTION_WORDS = 5; // k1, k2, p1, p2, k3
constexpr int VB_FIXED_FRACTION_BITS = 20;

struct vb_camera_tables {
    int32_t camera[VB_CAMERA_WORDS];         // camera matrix
    int32_t distortion[VB_DISTORTION_WORDS]; // lens distortion
    int32_t inverse[VB_CAMERA_WORDS];        // inverse of (rectified camera matrix x rotation)
};

// Rectifies camera CAMERA's (0 left, 1 right) picture SRC into DST, both ROWS x COLS grey
// pictures, one line straight after the other.
void vb_rectify(int camera, const vb_camera_tables& tables, const uint8_t* src, int rows, int cols,
                uint8_t* dst);
