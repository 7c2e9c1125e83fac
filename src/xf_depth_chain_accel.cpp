// The stereo hardware function: everything is done by its call entry.
#include "xf_depth_chain_accel.h"

#include "hw_calls.h"

// Passes every argument unchanged and in order to the synchronous call entry and checks none of
// them. Each table pointer is paired there with _cm_size or _dc_size as its length.
void depthchain_accel(grey1_mat_t& leftMat, grey1_mat_t& rightMat, disp1_mat_t& dispMat,
                      sbm_state_t& bm_state, cam_fix_t* cameraMA_l_fix, cam_fix_t* cameraMA_r_fix,
                      cam_fix_t* distC_l_fix, cam_fix_t* distC_r_fix, cam_fix_t* irA_l_fix,
                      cam_fix_t* irA_r_fix, int _cm_size, int _dc_size)
{
    _p0_w4_xFDepthChain_1_noasync(leftMat, rightMat, dispMat, bm_state, cameraMA_l_fix,
                                  cameraMA_r_fix, distC_l_fix, distC_r_fix, irA_l_fix, irA_r_fix,
                                  _cm_size, _dc_size);
}
