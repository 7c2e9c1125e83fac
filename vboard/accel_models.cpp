// Registration of the board's hardware-function models.
#include "vboard/accel_models.h"

// A name already registered has its handler and reset replaced, so running this at each board
// opening keeps one model per accelerator.
void vb_accel_register_board_models()
{
    vb_accel_register("w2_zkycrcb2y_1", vb_grey_extraction_port, vb_grey_extraction_reset);
    vb_accel_register("w4_xFDepthChain_1", vb_depth_chain_port, vb_depth_chain_reset);
    vb_accel_register("w1_zky2ycrcb_1", vb_output_conversion_port, vb_output_conversion_reset);
}
