// Model of the depth chain "w4_xFDepthChain_1": both grey pictures are rectified with the six
// camera tables it reads from memory (vboard/depth_chain_rectify.h), then matched block by block
// with the eleven parameters (vboard/block_matching.h) into unsigned 16-bit disparities.
//
// The parameters, in port order: preFilterType (0 x-Sobel, 1 normalised response),
// preFilterSize, preFilterCap, SADWindowSize, minDisparity, numberOfDisparities,
// textureThreshold, uniquenessRatio, ndisp_unit, sweepFactor, remainder. The hardware sweeps the
// disparities in sweepFactor passes of ndisp_unit, so numberOfDisparities must be their product
// and no disparities are left over (remainder 0).
#include <cstdint>
#include <cstring>
#include <vector>

#include "vboard/accel_models.h"
#include "vboard/accel_ports.h"
#include "vboard/block_matching.h"
#include "vboard/depth_chain_rectify.h"

namespace {

constexpr int MAX_ROWS = 1080, MAX_COLS = 1920;
constexpr int LEFT_FIRST = 1, RIGHT_FIRST = 5, DISP_FIRST = 9;
constexpr int LEFT_DATA = 4, RIGHT_DATA = 8;
constexpr int PARAMS_FIRST = 13;
constexpr int CAMERA_LEFT = 24, CAMERA_RIGHT = 25, DIST_LEFT = 26, DIST_RIGHT = 27,
              INVERSE_LEFT = 28, INVERSE_RIGHT = 29;
constexpr int CM_SIZE = 30, DC_SIZE = 31;

constexpr vb_record_shape GREY_SHAPE = {1, 1, MAX_ROWS, MAX_COLS}; // one grey pixel a word
constexpr vb_record_shape DISP_SHAPE = {1, 2, MAX_ROWS, MAX_COLS}; // one 16-bit disparity a word

constexpr vb_port_rule RULES[] = {
    {0, VB_ACCEL_VALUE, VB_ACCEL_COMMAND_REG, nullptr, {}, 0}, // cmd_w4_xFDepthChain
    {1, VB_ACCEL_VALUE, 0x0C, nullptr, {}, 0},                 // p_left_mat_rows
    {2, VB_ACCEL_VALUE, 0x10, nullptr, {}, 0},                 // p_left_mat_cols
    {3, VB_ACCEL_VALUE, 0x14, nullptr, {}, 0},                 // p_left_mat_size
    {4, VB_ACCEL_SEND, 0, "dm_3", GREY_SHAPE, 0},              // left pixels
    {5, VB_ACCEL_VALUE, 0x18, nullptr, {}, 0},                 // p_right_mat_rows
    {6, VB_ACCEL_VALUE, 0x1C, nullptr, {}, 0},                 // p_right_mat_cols
    {7, VB_ACCEL_VALUE, 0x20, nullptr, {}, 0},                 // p_right_mat_size
    {8, VB_ACCEL_SEND, 0, "dm_4", GREY_SHAPE, 0},              // right pixels
    {9, VB_ACCEL_VALUE, 0x24, nullptr, {}, 0},                 // p_disp_mat_rows
    {10, VB_ACCEL_VALUE, 0x28, nullptr, {}, 0},                // p_disp_mat_cols
    {11, VB_ACCEL_VALUE, 0x2C, nullptr, {}, 0},                // p_disp_mat_size
    {12, VB_ACCEL_RECEIVE, 0, "dm_5", DISP_SHAPE, 0},          // p_disp_mat_data_V
    {13, VB_ACCEL_VALUE, 0x30, nullptr, {}, 0},                // sbmstate_preFilterType
    {14, VB_ACCEL_VALUE, 0x34, nullptr, {}, 0},                // sbmstate_preFilterSize
    {15, VB_ACCEL_VALUE, 0x38, nullptr, {}, 0},                // sbmstate_preFilterCap
    {16, VB_ACCEL_VALUE, 0x3C, nullptr, {}, 0},                // sbmstate_SADWindowSize
    {17, VB_ACCEL_VALUE, 0x40, nullptr, {}, 0},                // sbmstate_minDisparity
    {18, VB_ACCEL_VALUE, 0x44, nullptr, {}, 0},                // sbmstate_numberOfDisparities
    {19, VB_ACCEL_VALUE, 0x48, nullptr, {}, 0},                // sbmstate_textureThreshold
    {20, VB_ACCEL_VALUE, 0x4C, nullptr, {}, 0},                // sbmstate_uniquenessRatio
    {21, VB_ACCEL_VALUE, 0x50, nullptr, {}, 0},                // sbmstate_ndisp_unit
    {22, VB_ACCEL_VALUE, 0x54, nullptr, {}, 0},                // sbmstate_sweepFactor
    {23, VB_ACCEL_VALUE, 0x58, nullptr, {}, 0},                // sbmstate_remainder
    {24, VB_ACCEL_TABLE, 0x5C, nullptr, {}, VB_CAMERA_WORDS},     // cameraMatrixLeft_V
    {25, VB_ACCEL_TABLE, 0x60, nullptr, {}, VB_CAMERA_WORDS},     // cameraMatrixRight_V
    {26, VB_ACCEL_TABLE, 0x64, nullptr, {}, VB_DISTORTION_WORDS}, // distCoeffsLeft_V
    {27, VB_ACCEL_TABLE, 0x68, nullptr, {}, VB_DISTORTION_WORDS}, // distCoeffsRight_V
    {28, VB_ACCEL_TABLE, 0x6C, nullptr, {}, VB_CAMERA_WORDS},     // iRnewCameraMatrixLeft_V
    {29, VB_ACCEL_TABLE, 0x70, nullptr, {}, VB_CAMERA_WORDS},     // iRnewCameraMatrixRight_V
    {30, VB_ACCEL_VALUE, 0x74, nullptr, {}, 0},                   // p_cm_size
    {31, VB_ACCEL_VALUE, 0x78, nullptr, {}, 0},                   // p_dc_size
};
constexpr int PORTS = sizeof RULES / sizeof RULES[0];

// The eleven parameters, in port order from PARAMS_FIRST.
enum param {
    PRE_FILTER_TYPE,
    PRE_FILTER_SIZE,
    PRE_FILTER_CAP,
    SAD_WINDOW_SIZE,
    MIN_DISPARITY,
    NUMBER_OF_DISPARITIES,
    TEXTURE_THRESHOLD,
    UNIQUENESS_RATIO,
    NDISP_UNIT,
    SWEEP_FACTOR,
    REMAINDER,
};

struct depth_chain_state {
    vb_accel_call call;
    std::vector<uint8_t> rectified[2]; // left, right
};
depth_chain_state chain;

int32_t param_value(const vb_accel_call& call, param p)
{
    return call.value[PARAMS_FIRST + p];
}

bool read_params(const vb_accel_call& call, vb_bm_params* bm)
{
    *bm = vb_bm_params{param_value(call, PRE_FILTER_TYPE), param_value(call, PRE_FILTER_SIZE),
                       param_value(call, PRE_FILTER_CAP),  param_value(call, SAD_WINDOW_SIZE),
                       param_value(call, MIN_DISPARITY),   param_value(call, NUMBER_OF_DISPARITIES),
                       param_value(call, TEXTURE_THRESHOLD),
                       param_value(call, UNIQUENESS_RATIO)};
    const int64_t swept =
        int64_t{param_value(call, NDISP_UNIT)} * int64_t{param_value(call, SWEEP_FACTOR)};
    return vb_bm_params_valid(*bm) && param_value(call, NDISP_UNIT) > 0 &&
           swept == bm->disparities && param_value(call, REMAINDER) == 0;
}

vb_camera_tables tables_of(const vb_accel_call& call, int camera, int dist, int inverse)
{
    vb_camera_tables t;
    std::memcpy(t.camera, call.in[camera], sizeof t.camera);
    std::memcpy(t.distortion, call.in[dist], sizeof t.distortion);
    std::memcpy(t.inverse, call.in[inverse], sizeof t.inverse);
    return t;
}

bool compute(const vb_accel_call& call)
{
    const vb_record left = vb_accel_record(call, LEFT_FIRST);
    const vb_record right = vb_accel_record(call, RIGHT_FIRST);
    const vb_record disp = vb_accel_record(call, DISP_FIRST);
    vb_bm_params bm;
    if (right.rows != left.rows || right.cols != left.cols || disp.rows != left.rows ||
        disp.cols != left.cols || call.value[CM_SIZE] != VB_CAMERA_WORDS ||
        call.value[DC_SIZE] != VB_DISTORTION_WORDS || !read_params(call, &bm))
        return false;
    const int rows = left.rows, cols = left.cols;
    const vb_camera_tables tables[2] = {tables_of(call, CAMERA_LEFT, DIST_LEFT, INVERSE_LEFT),
                                        tables_of(call, CAMERA_RIGHT, DIST_RIGHT, INVERSE_RIGHT)};
    const void* grey[2] = {call.in[LEFT_DATA], call.in[RIGHT_DATA]};
    for (int camera = 0; camera < 2; ++camera) {
        chain.rectified[camera].resize(static_cast<size_t>(rows) * cols);
        vb_rectify(camera, tables[camera], static_cast<const uint8_t*>(grey[camera]), rows, cols,
                   chain.rectified[camera].data());
    }
    vb_block_matching(chain.rectified[0].data(), chain.rectified[1].data(), rows, cols, bm,
                      static_cast<uint16_t*>(call.out));
    return true;
}

// Board time of a call (vboard/accel_models.h): the tables, then the matcher's sweepFactor passes
// over every pixel, or the movers, whichever is slower.
uint64_t duration_ns(const vb_accel_call& call)
{
    const uint64_t pipeline = vb_record_pixels(vb_accel_record(call, LEFT_FIRST)) *
                              static_cast<uint64_t>(param_value(call, SWEEP_FACTOR)) /
                              VB_DEPTH_CHAIN_PIXELS_PER_CLOCK;
    const uint64_t tables = (vb_accel_table_words(RULES, PORTS) +
                             VB_DEPTH_CHAIN_TABLE_WORDS_PER_CLOCK - 1) /
                            VB_DEPTH_CHAIN_TABLE_WORDS_PER_CLOCK;
    return vb_accel_clocks_ns(tables + vb_accel_stream_clocks(RULES, PORTS, call, pipeline,
                                                              VB_DEPTH_CHAIN_MOVER_BYTES_PER_CLOCK),
                              VB_DEPTH_CHAIN_CLOCK_HZ);
}

} // namespace

bool vb_depth_chain_port(const vb_accel_port& port)
{
    switch (vb_accel_take(RULES, PORTS, chain.call, port)) {
    case VB_PORT_REFUSED:
        return false;
    case VB_PORT_TAKEN:
        return true;
    case VB_PORT_LAST:
        if (!compute(chain.call))
            return false;
        vb_accel_call_takes(duration_ns(chain.call));
        return true;
    }
    return false;
}

void vb_depth_chain_reset()
{
    chain.call = vb_accel_call();
}
