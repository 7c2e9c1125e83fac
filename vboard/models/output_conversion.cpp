// Model of the output conversion "w1_zky2ycrcb_1": writes every pixel of the dst.rows lines of
// dst.cols YCbCr 4:2:2 pixels (luma first). Pixels 0 to cols - 1 of a line show the disparity as
// a grey level, the next cols pixels the left grey picture, the rest of the line is black; every
// chroma byte is neutral.
//
// A disparity d (unsigned 16-bit, sixteenths of a pixel) becomes the level d x 0.125 rounded to
// the nearest integer, halves to even, and clamped to 255: the scale at which the software path
// shows its disparity. The level goes through the black-to-white ramp, so its luma is the level.
#include <cstdint>

#include <opencv2/core.hpp>

#include "vboard/accel_models.h"
#include "vboard/accel_ports.h"

namespace {

constexpr int MAX_ROWS = 1080, MAX_COLS = 4096;
constexpr int DISP_FIRST = 1, GREY_FIRST = 5, DST_FIRST = 9;
constexpr int DISP_DATA = 4, GREY_DATA = 8;
constexpr uint8_t NEUTRAL_CHROMA = 128;
constexpr uint8_t BLACK_LUMA = 0;
constexpr int LEVEL_MAX = 255;
constexpr int LEVEL_SHIFT = 3; // the level is the disparity x 0.125

constexpr vb_record_shape DISP_SHAPE = {4, 8, MAX_ROWS, MAX_COLS}; // 4 16-bit disparities a word
constexpr vb_record_shape GREY_SHAPE = {4, 4, MAX_ROWS, MAX_COLS}; // 4 grey pixels a word
constexpr vb_record_shape DST_SHAPE = {4, 8, MAX_ROWS, MAX_COLS};  // 4 YCbCr pixels a word

constexpr vb_port_rule RULES[] = {
    {0, VB_ACCEL_VALUE, VB_ACCEL_COMMAND_REG, nullptr, {}, 0}, // cmd_w1_zky2ycrcb
    {1, VB_ACCEL_VALUE, 0x0C, nullptr, {}, 0},                 // p_src_l_mat_rows
    {2, VB_ACCEL_VALUE, 0x10, nullptr, {}, 0},                 // p_src_l_mat_cols
    {3, VB_ACCEL_VALUE, 0x14, nullptr, {}, 0},                 // p_src_l_mat_size
    {4, VB_ACCEL_SEND, 0, "dm_0:0", DISP_SHAPE, 0},            // p_src_l_mat_data_V
    {5, VB_ACCEL_VALUE, 0x18, nullptr, {}, 0},                 // p_src_r_mat_rows
    {6, VB_ACCEL_VALUE, 0x1C, nullptr, {}, 0},                 // p_src_r_mat_cols
    {7, VB_ACCEL_VALUE, 0x20, nullptr, {}, 0},                 // p_src_r_mat_size
    {8, VB_ACCEL_SEND, 0, "dm_1:0", GREY_SHAPE, 0},            // p_src_r_mat_data_V
    {9, VB_ACCEL_VALUE, 0x24, nullptr, {}, 0},                 // p_dst_mat_rows
    {10, VB_ACCEL_VALUE, 0x28, nullptr, {}, 0},                // p_dst_mat_cols
    {11, VB_ACCEL_VALUE, 0x2C, nullptr, {}, 0},                // p_dst_mat_size
    {12, VB_ACCEL_RECEIVE, 0, "dm_1:1", DST_SHAPE, 0},         // p_dst_mat_data_V
};
constexpr int PORTS = sizeof RULES / sizeof RULES[0];

struct output_conversion_state {
    vb_accel_call call;
};
output_conversion_state conversion;

uint8_t disparity_level(uint16_t d)
{
    const int whole = d >> LEVEL_SHIFT;
    const int rest = d & ((1 << LEVEL_SHIFT) - 1);
    const int half = 1 << (LEVEL_SHIFT - 1);
    const int level = whole + (rest > half || (rest == half && (whole & 1)) ? 1 : 0);
    return static_cast<uint8_t>(level < LEVEL_MAX ? level : LEVEL_MAX);
}

bool convert(const vb_accel_call& call)
{
    const vb_record disp = vb_accel_record(call, DISP_FIRST);
    const vb_record grey = vb_accel_record(call, GREY_FIRST);
    const vb_record dst = vb_accel_record(call, DST_FIRST);
    if (grey.rows != disp.rows || grey.cols != disp.cols || dst.rows != disp.rows ||
        dst.cols < 2 * disp.cols)
        return false;
    const auto* disparity = static_cast<const uint16_t*>(call.in[DISP_DATA]);
    const auto* grey_in = static_cast<const uint8_t*>(call.in[GREY_DATA]);
    auto* out = static_cast<uint8_t*>(call.out);
    const int cols = disp.cols;
    cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& lines) {
        for (int y = lines.start; y < lines.end; ++y) {
            const uint16_t* d = disparity + static_cast<size_t>(y) * cols;
            const uint8_t* g = grey_in + static_cast<size_t>(y) * cols;
            uint8_t* pixel = out + static_cast<size_t>(y) * dst.cols * 2;
            for (int x = 0; x < cols; ++x) {
                pixel[2 * x] = disparity_level(d[x]);
                pixel[2 * x + 1] = NEUTRAL_CHROMA;
            }
            for (int x = cols; x < 2 * cols; ++x) {
                pixel[2 * x] = g[x - cols];
                pixel[2 * x + 1] = NEUTRAL_CHROMA;
            }
            for (int x = 2 * cols; x < dst.cols; ++x) {
                pixel[2 * x] = BLACK_LUMA;
                pixel[2 * x + 1] = NEUTRAL_CHROMA;
            }
        }
    });
    return true;
}

// Board time of a call (vboard/accel_models.h): the pipeline over every pixel written, or the
// movers, whichever is slower.
uint64_t duration_ns(const vb_accel_call& call)
{
    const uint64_t pipeline =
        vb_record_pixels(vb_accel_record(call, DST_FIRST)) / VB_OUTPUT_CONVERSION_PIXELS_PER_CLOCK;
    return vb_accel_clocks_ns(vb_accel_stream_clocks(RULES, PORTS, call, pipeline,
                                                     VB_OUTPUT_CONVERSION_MOVER_BYTES_PER_CLOCK),
                              VB_OUTPUT_CONVERSION_CLOCK_HZ);
}

} // namespace

bool vb_output_conversion_port(const vb_accel_port& port)
{
    switch (vb_accel_take(RULES, PORTS, conversion.call, port)) {
    case VB_PORT_REFUSED:
        return false;
    case VB_PORT_TAKEN:
        return true;
    case VB_PORT_LAST:
        if (!convert(conversion.call))
            return false;
        vb_accel_call_takes(duration_ns(conversion.call));
        return true;
    }
    return false;
}

void vb_output_conversion_reset()
{
    conversion = output_conversion_state();
}
