// The call entry of the stereo function. Its blocks travel on the simple DMA movers dm_3 to dm_5,
// which take no queued calls, so the call is synchronous.
#include "hw_call_sequence.h"
#include "hw_calls.h"

namespace {

// All 32 entries of PORTS carry this name, so every port of the call belongs to one accelerator.
constexpr char ACCEL[] = "w4_xFDepthChain_1";

// Each entry gives the accelerator, the port number and how the port is fed: a register with its
// offset, or a mover with its name. Registers sit 4 bytes apart from 0x08 in port order, and the
// three mover ports take no offset. Port 24 follows 21 registers, so it sits at 0x08 + 21 x 4 =
// 0x5C, and port 31 sits at 0x78.
constexpr cf_port_t PORTS[] = {
    {ACCEL, 0, CF_MOVER_REGISTER, 0x08},          // cmd_w4_xFDepthChain
    {ACCEL, 1, CF_MOVER_REGISTER, 0x0C},          // p_left_mat_rows
    {ACCEL, 2, CF_MOVER_REGISTER, 0x10},          // p_left_mat_cols
    {ACCEL, 3, CF_MOVER_REGISTER, 0x14},          // p_left_mat_size
    {ACCEL, 4, CF_MOVER_SIMPLE_DMA, 0, "dm_3"},   // left pixels
    {ACCEL, 5, CF_MOVER_REGISTER, 0x18},          // p_right_mat_rows
    {ACCEL, 6, CF_MOVER_REGISTER, 0x1C},          // p_right_mat_cols
    {ACCEL, 7, CF_MOVER_REGISTER, 0x20},          // p_right_mat_size
    {ACCEL, 8, CF_MOVER_SIMPLE_DMA, 0, "dm_4"},   // right pixels
    {ACCEL, 9, CF_MOVER_REGISTER, 0x24},          // p_disp_mat_rows
    {ACCEL, 10, CF_MOVER_REGISTER, 0x28},         // p_disp_mat_cols
    {ACCEL, 11, CF_MOVER_REGISTER, 0x2C},         // p_disp_mat_size
    {ACCEL, 12, CF_MOVER_SIMPLE_DMA, 0, "dm_5"},  // p_disp_mat_data_V
    {ACCEL, 13, CF_MOVER_REGISTER, 0x30},         // sbmstate_preFilterType
    {ACCEL, 14, CF_MOVER_REGISTER, 0x34},         // sbmstate_preFilterSize
    {ACCEL, 15, CF_MOVER_REGISTER, 0x38},         // sbmstate_preFilterCap
    {ACCEL, 16, CF_MOVER_REGISTER, 0x3C},         // sbmstate_SADWindowSize
    {ACCEL, 17, CF_MOVER_REGISTER, 0x40},         // sbmstate_minDisparity
    {ACCEL, 18, CF_MOVER_REGISTER, 0x44},         // sbmstate_numberOfDisparities
    {ACCEL, 19, CF_MOVER_REGISTER, 0x48},         // sbmstate_textureThreshold
    {ACCEL, 20, CF_MOVER_REGISTER, 0x4C},         // sbmstate_uniquenessRatio
    {ACCEL, 21, CF_MOVER_REGISTER, 0x50},         // sbmstate_ndisp_unit
    {ACCEL, 22, CF_MOVER_REGISTER, 0x54},         // sbmstate_sweepFactor
    {ACCEL, 23, CF_MOVER_REGISTER, 0x58},         // sbmstate_remainder
    {ACCEL, 24, CF_MOVER_REGISTER, 0x5C},         // cameraMatrixLeft_V
    {ACCEL, 25, CF_MOVER_REGISTER, 0x60},         // cameraMatrixRight_V
    {ACCEL, 26, CF_MOVER_REGISTER, 0x64},         // distCoeffsLeft_V
    {ACCEL, 27, CF_MOVER_REGISTER, 0x68},         // distCoeffsRight_V
    {ACCEL, 28, CF_MOVER_REGISTER, 0x6C},         // iRnewCameraMatrixLeft_V
    {ACCEL, 29, CF_MOVER_REGISTER, 0x70},         // iRnewCameraMatrixRight_V
    {ACCEL, 30, CF_MOVER_REGISTER, 0x74},         // p_cm_size
    {ACCEL, 31, CF_MOVER_REGISTER, 0x78},         // p_dc_size
};
// Checked at compile time: an entry moved or skipped out of port order fails the build.
static_assert(hw_ports_numbered(PORTS), "ports in number order");

} // namespace

// Only the left, right and disparity pixels ride the movers dm_3, dm_4 and dm_5. The
// block-matching state, the six camera tables and their two sizes all go through registers.
void _p0_w4_xFDepthChain_1_noasync(grey1_mat_t& leftMat, grey1_mat_t& rightMat,
                                   disp1_mat_t& dispMat, sbm_state_t& bm_state,
                                   cam_fix_t* cameraMA_l_fix, cam_fix_t* cameraMA_r_fix,
                                   cam_fix_t* distC_l_fix, cam_fix_t* distC_r_fix,
                                   cam_fix_t* irA_l_fix, cam_fix_t* irA_r_fix, int _cm_size,
                                   int _dc_size)
{
    // Holds one value per port from 1 to 31, in the order of the comments on PORTS; port 0, the
    // command register, takes none. _cm_size and _dc_size appear twice: as the lengths paired with
    // the tables, and as the values of ports 30 and 31. An argument added here needs a port added
    // at the same place.
    const hw_arg args[] = {
        hw_value(leftMat.rows),
        hw_value(leftMat.cols),
        hw_value(leftMat.size),
        hw_pixels_in(leftMat),
        hw_value(rightMat.rows),
        hw_value(rightMat.cols),
        hw_value(rightMat.size),
        hw_pixels_in(rightMat),
        hw_value(dispMat.rows),
        hw_value(dispMat.cols),
        hw_value(dispMat.size),
        hw_pixels_out(dispMat),
        hw_value(bm_state.preFilterType),
        hw_value(bm_state.preFilterSize),
        hw_value(bm_state.preFilterCap),
        hw_value(bm_state.SADWindowSize),
        hw_value(bm_state.minDisparity),
        hw_value(bm_state.numberOfDisparities),
        hw_value(bm_state.textureThreshold),
        hw_value(bm_state.uniquenessRatio),
        hw_value(bm_state.ndisp_unit),
        hw_value(bm_state.sweepFactor),
        hw_value(bm_state.remainder),
        hw_table(cameraMA_l_fix, _cm_size),
        hw_table(cameraMA_r_fix, _cm_size),
        hw_table(distC_l_fix, _dc_size),
        hw_table(distC_r_fix, _dc_size),
        hw_table(irA_l_fix, _cm_size),
        hw_table(irA_r_fix, _cm_size),
        hw_value(_cm_size),
        hw_value(_dc_size),
    };
    // args is built anew on each call and nothing is kept here between calls, so every call sends
    // the whole block-matching state and all six tables again.
    hw_call_sync(PORTS, args);
}
