// The stereo hardware function as the FPGA design builds it: the matching window and the
// disparities it searches, in passes of NDISP_UNIT.
#pragma once
#include "xf/xf_sbm.h"

constexpr int SBM_WSIZE = 23;
constexpr int SBM_NDISP = 128;
constexpr int SBM_NDISP_UNIT = 64;

typedef xF::xFSBMState<SBM_WSIZE, SBM_NDISP, SBM_NDISP_UNIT> sbm_state_t;
