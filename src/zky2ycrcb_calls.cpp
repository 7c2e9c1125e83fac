// The call entry of the output conversion, on the scatter-gather movers dm_0 and dm_1 (the output
// block goes straight into the frame store).
#include "hw_call_sequence.h"
#include "hw_calls.h"

namespace {

constexpr char ACCEL[] = "w1_zky2ycrcb_1";

constexpr cf_port_t PORTS[] = {
    {ACCEL, 0, CF_MOVER_REGISTER, 0x08},          // cmd_w1_zky2ycrcb
    {ACCEL, 1, CF_MOVER_REGISTER, 0x0C},          // p_src_l_mat_rows
    {ACCEL, 2, CF_MOVER_REGISTER, 0x10},          // p_src_l_mat_cols
    {ACCEL, 3, CF_MOVER_REGISTER, 0x14},          // p_src_l_mat_size
    {ACCEL, 4, CF_MOVER_SG_DMA, 0, "dm_0:0"},     // p_src_l_mat_data_V
    {ACCEL, 5, CF_MOVER_REGISTER, 0x18},          // p_src_r_mat_rows
    {ACCEL, 6, CF_MOVER_REGISTER, 0x1C},          // p_src_r_mat_cols
    {ACCEL, 7, CF_MOVER_REGISTER, 0x20},          // p_src_r_mat_size
    {ACCEL, 8, CF_MOVER_SG_DMA, 0, "dm_1:0"},     // p_src_r_mat_data_V
    {ACCEL, 9, CF_MOVER_REGISTER, 0x24},          // p_dst_mat_rows
    {ACCEL, 10, CF_MOVER_REGISTER, 0x28},         // p_dst_mat_cols
    {ACCEL, 11, CF_MOVER_REGISTER, 0x2C},         // p_dst_mat_size
    {ACCEL, 12, CF_MOVER_SG_DMA, 0, "dm_1:1"},    // p_dst_mat_data_V
};
static_assert(hw_ports_numbered(PORTS), "ports in number order");

} // namespace

void _p0_w1_zky2ycrcb_1_noasync(disp4_mat_t& src_l, grey4_mat_t& src_r, frame4_mat_t& dst)
{
    const hw_arg args[] = {
        hw_value(src_l.rows), hw_value(src_l.cols), hw_value(src_l.size), hw_pixels_in(src_l),
        hw_value(src_r.rows), hw_value(src_r.cols), hw_value(src_r.size), hw_pixels_in(src_r),
        hw_value(dst.rows),   hw_value(dst.cols),   hw_value(dst.size),   hw_pixels_out(dst),
    };
    hw_call_sync(PORTS, args);
}
