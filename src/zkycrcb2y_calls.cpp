// The call entries of the grey extraction, queued on the scatter-gather mover dm_2 alone.
#include "hw_call_sequence.h"
#include "hw_calls.h"

namespace {

constexpr char ACCEL[] = "w2_zkycrcb2y_1";

// Both mover ports share dm_2, with the input on its channel 0 and the output on channel 1, so one
// mover carries the whole call. Register offsets step 4 bytes from 0x08, skipping the mover ports.
constexpr cf_port_t PORTS[] = {
    {ACCEL, 0, CF_MOVER_REGISTER, 0x08},          // cmd_w2_zkycrcb2y
    {ACCEL, 1, CF_MOVER_REGISTER, 0x0C},          // p_src_mat_rows
    {ACCEL, 2, CF_MOVER_REGISTER, 0x10},          // p_src_mat_cols
    {ACCEL, 3, CF_MOVER_REGISTER, 0x14},          // p_src_mat_size
    {ACCEL, 4, CF_MOVER_SG_DMA, 0, "dm_2:0"},     // p_src_mat_data_V
    {ACCEL, 5, CF_MOVER_REGISTER, 0x18},          // p_dst_mat_rows
    {ACCEL, 6, CF_MOVER_REGISTER, 0x1C},          // p_dst_mat_cols
    {ACCEL, 7, CF_MOVER_REGISTER, 0x20},          // p_dst_mat_size
    {ACCEL, 8, CF_MOVER_SG_DMA, 0, "dm_2:1"},     // p_dst_mat_data_V
};
static_assert(hw_ports_numbered(PORTS), "ports in number order");

// Both entries share this body and differ only in ID, which is handed to hw_call_queued. args
// gives ports 1 to 8 in order, and port 0, the command, takes no value.
void queue_grey_extraction(unsigned int id, frame8_mat_t& src, grey8_mat_t& dst)
{
    const hw_arg args[] = {
        hw_value(src.rows), hw_value(src.cols), hw_value(src.size), hw_pixels_in(src),
        hw_value(dst.rows), hw_value(dst.cols), hw_value(dst.size), hw_pixels_out(dst),
    };
    // Queued under ID, unlike the synchronous stereo and output calls.
    hw_call_queued(id, PORTS, args);
}

} // namespace

void _p0_w2_zkycrcb2y_1_async_0(frame8_mat_t& src, grey8_mat_t& dst)
{
    queue_grey_extraction(0, src, dst);
}

void _p0_w2_zkycrcb2y_1_async_1(frame8_mat_t& src, grey8_mat_t& dst)
{
    queue_grey_extraction(1, src, dst);
}
