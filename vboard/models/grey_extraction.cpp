// Model of the grey extraction "w2_zkycrcb2y_1": reads src.rows lines of src.cols two-byte YCbCr
// 4:2:2 pixels (luma first) and writes the luma of the first dst.cols pixels of each line, line
// after line, into the received block.
#include <cstdint>

#include <opencv2/core.hpp>

#include "vboard/accel_models.h"
#include "vboard/accel_ports.h"

namespace {

constexpr int MAX_ROWS = 1080, MAX_COLS = 4096;
constexpr int SRC_FIRST = 1, DST_FIRST = 5; // first ports of the records' rows, cols and size
constexpr int SRC_DATA = 4;

constexpr vb_record_shape SRC_SHAPE = {8, 16, MAX_ROWS, MAX_COLS}; // 8 YCbCr pixels a word
constexpr vb_record_shape DST_SHAPE = {8, 8, MAX_ROWS, MAX_COLS};  // 8 grey pixels a word

constexpr vb_port_rule RULES[] = {
    {0, VB_ACCEL_VALUE, VB_ACCEL_COMMAND_REG, nullptr, {}, 0}, // cmd_w2_zkycrcb2y
    {1, VB_ACCEL_VALUE, 0x0C, nullptr, {}, 0},                 // p_src_mat_rows
    {2, VB_ACCEL_VALUE, 0x10, nullptr, {}, 0},                 // p_src_mat_cols
    {3, VB_ACCEL_VALUE, 0x14, nullptr, {}, 0},                 // p_src_mat_size
    {4, VB_ACCEL_SEND, 0, "dm_2:0", SRC_SHAPE, 0},             // p_src_mat_data_V
    {5, VB_ACCEL_VALUE, 0x18, nullptr, {}, 0},                 // p_dst_mat_rows
    {6, VB_ACCEL_VALUE, 0x1C, nullptr, {}, 0},                 // p_dst_mat_cols
    {7, VB_ACCEL_VALUE, 0x20, nullptr, {}, 0},                 // p_dst_mat_size
    {8, VB_ACCEL_RECEIVE, 0, "dm_2:1", DST_SHAPE, 0},          // p_dst_mat_data_V
};
constexpr int PORTS = sizeof RULES / sizeof RULES[0];

struct grey_extraction_state {
    vb_accel_call call;
};
grey_extraction_state grey;

bool extract(const vb_accel_call& call)
{
    const vb_record src = vb_accel_record(call, SRC_FIRST);
    const vb_record dst = vb_accel_record(call, DST_FIRST);
    if (dst.rows != src.rows || dst.cols > src.cols)
        return false;
    const auto* in = static_cast<const uint8_t*>(call.in[SRC_DATA]);
    auto* out = static_cast<uint8_t*>(call.out);
    cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& lines) {
        for (int y = lines.start; y < lines.end; ++y) {
            const uint8_t* pixel = in + static_cast<size_t>(y) * src.cols * 2;
            uint8_t* grey_line = out + static_cast<size_t>(y) * dst.cols;
            for (int x = 0; x < dst.cols; ++x)
                grey_line[x] = pixel[2 * x];
        }
    });
    return true;
}

// Board time of a call (vboard/accel_models.h): the pipeline over every pixel read, or the
// movers, whichever is slower.
uint64_t duration_ns(const vb_accel_call& call)
{
    const uint64_t pipeline =
        vb_record_pixels(vb_accel_record(call, SRC_FIRST)) / VB_GREY_EXTRACTION_PIXELS_PER_CLOCK;
    return vb_accel_clocks_ns(vb_accel_stream_clocks(RULES, PORTS, call, pipeline,
                                                     VB_GREY_EXTRACTION_MOVER_BYTES_PER_CLOCK),
                              VB_GREY_EXTRACTION_CLOCK_HZ);
}

} // namespace

bool vb_grey_extraction_port(const vb_accel_port& port)
{
    switch (vb_accel_take(RULES, PORTS, grey.call, port)) {
    case VB_PORT_REFUSED:
        return false;
    case VB_PORT_TAKEN:
        return true;
    case VB_PORT_LAST:
        if (!extract(grey.call))
            return false;
        vb_accel_call_takes(duration_ns(grey.call));
        return true;
    }
    return false;
}

void vb_grey_extraction_reset()
{
    grey = grey_extraction_state();
}
