// The call entries of the three hardware functions. Each sends its arguments through the
// hardware-function runtime and reports nothing to its caller; a failed transfer is reported by
// the runtime's wait.
#pragma once
#include "common/image_records.h"
#include "depthchain/camera_parameters.h"
#include "depthchain/depth_chain_config.h"

// Grey extraction (accelerator "w2_zkycrcb2y_1"): the luma of the first dst.cols pixels of each
// line of src. Queued under id 0 or 1; complete once sds_wait of that id has returned.
void _p0_w2_zkycrcb2y_1_async_0(frame8_mat_t& src, grey8_mat_t& dst);
void _p0_w2_zkycrcb2y_1_async_1(frame8_mat_t& src, grey8_mat_t& dst);

// Rectification and block matching (accelerator "w4_xFDepthChain_1"); returns when complete.
void _p0_w4_xFDepthChain_1_noasync(grey1_mat_t& leftMat, grey1_mat_t& rightMat,
                                   disp1_mat_t& dispMat, sbm_state_t& bm_state,
                                   cam_fix_t* cameraMA_l_fix, cam_fix_t* cameraMA_r_fix,
                                   cam_fix_t* distC_l_fix, cam_fix_t* distC_r_fix,
                                   cam_fix_t* irA_l_fix, cam_fix_t* irA_r_fix, int _cm_size,
                                   int _dc_size);

// Output conversion (accelerator "w1_zky2ycrcb_1"): disparity and left grey picture into the
// whole output store; returns when complete.
void _p0_w1_zky2ycrcb_1_noasync(disp4_mat_t& src_l, grey4_mat_t& src_r, frame4_mat_t& dst);
