// The block-matching parameters of the hardware disparity path, in the field order of the
// record the stereo hardware function takes.
#pragma once
#include "depthchain/depth_chain_config.h"

constexpr sbm_state_t BM_PARAMS = {
    0,                          // preFilterType: x-Sobel response clipped at preFilterCap
    23,                         // preFilterSize
    31,                         // preFilterCap
    SBM_WSIZE,                  // SADWindowSize
    0,                          // minDisparity
    SBM_NDISP,                  // numberOfDisparities
    20,                         // textureThreshold
    15,                         // uniquenessRatio
    SBM_NDISP_UNIT,             // ndisp_unit
    SBM_NDISP / SBM_NDISP_UNIT, // sweepFactor
    0,                          // remainder: none for a 1920-pixel line
};
