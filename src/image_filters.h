// The hardware disparity path: one frame through the three hardware functions, from the newest
// side-by-side input picture to a YCbCr 4:2:2 picture of the disparity in the output store.
#pragma once
#include "common/image_records.h"
#include "plat/types.h"

// The image records of the path, constructed before main in this order with a null data pointer.
// The frame-store records point into the stores handed to img_filters; the grey pictures and the
// disparity live in three runtime buffers, taken at the first call and kept until the process
// ends, each seen through the records of the word widths that read or write it. At exit the
// records hand their data back to the runtime, which releases each buffer once.
extern frame8_mat_t inFrameLeft;
extern frame8_mat_t inFrameRight;
extern grey8_mat_t imgY_left;
extern grey8_mat_t imgY_right;
extern grey1_mat_t imgY_left1;
extern grey4_mat_t imgY_left4;
extern grey1_mat_t imgY_right1;
extern frame4_mat_t outFrame;
extern disp1_mat_t dispMat;
extern disp4_mat_t dispMat1;

// hdmi_in and hdmi_out are frame stores made known to the runtime with sds_mmap. Returns when the
// output store holds the new picture. A frame that lacks a buffer (its request failed and is
// repeated on the next call), or in which a transfer failed, leaves the output store as it was.
void img_filters(u16* hdmi_in, u16* hdmi_out);
