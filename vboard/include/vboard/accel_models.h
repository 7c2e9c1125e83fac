// The board's three hardware-function models, registered under their accelerator names:
// "w2_zkycrcb2y_1" (grey extraction), "w4_xFDepthChain_1" (rectification and block matching),
// "w1_zky2ycrcb_1" (output conversion). Each takes the ports of its calls one by one
// (vboard/accel_ports.h) and does its work when the block it gives back is received. Models are
// driven by one thread at a time, as the hardware-function runtime does.
#pragma once
#include "vboard/accel.h"

// Registers (or re-registers, replacing whatever a test put there) the three models.
void vb_accel_register_board_models();

// Grey extraction: the luma of the first dst.cols pixels of each line of a YCbCr 4:2:2 picture.
bool vb_grey_extraction_port(const vb_accel_port& port);
void vb_grey_extraction_reset();

// Depth chain: both grey pictures rectified with the six camera tables, then block matching
// into unsigned 16-bit disparities in sixteenths of a pixel, 0 where no match is found.
bool vb_depth_chain_port(const vb_accel_port& port);
void vb_depth_chain_reset();

// Output conversion: the disparity as grey levels beside the left grey picture, YCbCr 4:2:2.
bool vb_output_conversion_port(const vb_accel_port& port);
void vb_output_conversion_reset();
