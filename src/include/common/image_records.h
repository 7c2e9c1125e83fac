// The image records of the hardware disparity path. Each picture is seen through the word width
// of the hardware function that reads or writes it; the record types are part of the call
// contract of those functions.
#pragma once
#include "xf/xf_mat.h"

// Frame-store pictures: 1080 lines of 4096 two-byte pixels (8192 bytes a line), the left camera
// view in the first 1920 pixels, the right one from pixel 1920 on.
constexpr int FRAME_ROWS = 1080;
constexpr int FRAME_COLS = 4096;
constexpr int VIEW_COLS = 1920;
constexpr int RIGHT_VIEW_PIXEL = VIEW_COLS;

// A frame store as the grey extraction reads it, 8 pixels a word.
typedef xF::Mat<XF_8UC2, FRAME_ROWS, FRAME_COLS, XF_NPPC8> frame8_mat_t;
// A frame store as the output conversion writes it, 4 pixels a word.
typedef xF::Mat<XF_8UC2, FRAME_ROWS, FRAME_COLS, XF_NPPC4> frame4_mat_t;
// A grey picture as the grey extraction writes it.
typedef xF::Mat<XF_8UC1, FRAME_ROWS, FRAME_COLS, XF_NPPC8> grey8_mat_t;
// A grey picture as the stereo function reads it.
typedef xF::Mat<XF_8UC1, FRAME_ROWS, VIEW_COLS, XF_NPPC1> grey1_mat_t;
// A grey picture as the output conversion reads it.
typedef xF::Mat<XF_8UC1, FRAME_ROWS, FRAME_COLS, XF_NPPC4> grey4_mat_t;
// The disparity as the stereo function writes it.
typedef xF::Mat<XF_16UC1, FRAME_ROWS, VIEW_COLS, XF_NPPC1> disp1_mat_t;
// The disparity as the output conversion reads it.
typedef xF::Mat<XF_16UC1, FRAME_ROWS, FRAME_COLS, XF_NPPC4> disp4_mat_t;
