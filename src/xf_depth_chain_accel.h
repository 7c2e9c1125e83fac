// The stereo hardware function as the disparity path calls it: rectification of both grey
// pictures with the six camera tables, then block matching into the disparity picture.
#pragma once
#include "common/image_records.h"
#include "depthchain/camera_parameters.h"
#include "depthchain/depth_chain_config.h"

// Returns when the disparity is in dispMat's buffer.
void depthchain_accel(grey1_mat_t& leftMat, grey1_mat_t& rightMat, disp1_mat_t& dispMat,
                      sbm_state_t& bm_state, cam_fix_t* cameraMA_l_fix, cam_fix_t* cameraMA_r_fix,
                      cam_fix_t* distC_l_fix, cam_fix_t* distC_r_fix, cam_fix_t* irA_l_fix,
                      cam_fix_t* irA_r_fix, int _cm_size, int _dc_size);
