// A board prepared as start-up leaves it for the hardware disparity path (the six camera tables
// taken first, the input and output frame stores made known to the runtime), with a recording
// model in place of each of the three hardware functions.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "image_filters.h"
#include "main.h"
#include "runtime/hw_runtime.h"
#include "vboard/accel.h"
#include "vboard/accel_models.h"
#include "vboard/memory.h"

enum hw_accel { GREY, DEPTH, CONVERT };
const char* const HW_ACCEL_NAMES[] = {"w2_zkycrcb2y_1", "w4_xFDepthChain_1", "w1_zky2ycrcb_1"};

// What a model saw of one port.
struct seen_port {
    hw_accel accel;
    int port;
    vb_accel_transfer kind;
    size_t bytes;
    uint32_t reg;
    std::string channel;
    int64_t value;             // VB_ACCEL_VALUE: the integer
    uint64_t phys;             // VB_ACCEL_TABLE
    const void* host;
    unsigned long long failed; // the runtime's failed waits when the port arrived
};

// The port a recording model refuses: the PORT of the CALL-th call (from 1) of ACCEL.
struct refusal {
    int accel = -1;
    int port = -1;
    int call = 0;
};

struct hw_recorder {
    std::vector<seen_port> seen;
    int calls[3] = {};
    refusal refuse;
};
inline hw_recorder recorder;

constexpr uint8_t RECEIVED_BYTE = 0x5A; // what a recording model writes into a received block
constexpr uint8_t OLD_OUTPUT_BYTE = 0x33;

template <int A>
bool record_port(const vb_accel_port& p)
{
    hw_recorder& r = recorder;
    if (p.port == 0)
        ++r.calls[A];
    seen_port s{static_cast<hw_accel>(A), p.port, p.kind, p.bytes, p.reg,
                p.channel ? p.channel : "", 0, p.phys, p.host, cf_failed_waits()};
    if (p.kind == VB_ACCEL_VALUE && p.bytes == 4)
        s.value = *static_cast<const int32_t*>(p.host);
    r.seen.push_back(s);
    if (A == r.refuse.accel && p.port == r.refuse.port && r.calls[A] == r.refuse.call)
        return false;
    if (p.kind == VB_ACCEL_RECEIVE)
        std::fill_n(static_cast<uint8_t*>(p.host), p.bytes, RECEIVED_BYTE);
    return true;
}

inline void register_recorders()
{
    vb_accel_register(HW_ACCEL_NAMES[GREY], record_port<GREY>, nullptr);
    vb_accel_register(HW_ACCEL_NAMES[DEPTH], record_port<DEPTH>, nullptr);
    vb_accel_register(HW_ACCEL_NAMES[CONVERT], record_port<CONVERT>, nullptr);
    recorder = hw_recorder();
}

// The records' data pointers from an earlier board lead nowhere: back to their state before main.
inline void forget_records()
{
    inFrameLeft.data = nullptr;
    inFrameRight.data = nullptr;
    imgY_left.data = nullptr;
    imgY_right.data = nullptr;
    imgY_left1.data = nullptr;
    imgY_left4.data = nullptr;
    imgY_right1.data = nullptr;
    outFrame.data = nullptr;
    dispMat.data = nullptr;
    dispMat1.data = nullptr;
}

constexpr int IN_STORE = 2, OUT_STORE = 5;
constexpr size_t PICTURE_BYTES = 1080 * 8192;

inline u16* store(int k)
{
    void* phys = reinterpret_cast<void*>(VB_FB_PHYS_BASE + k * VB_FB_STORE_SIZE);
    return static_cast<u16*>(sds_mmap(phys, VB_FB_STORE_SIZE, nullptr));
}

inline uint8_t* out_bytes()
{
    return reinterpret_cast<uint8_t*>(store(OUT_STORE));
}

// The six tables in start-up's order, as the stereo function's parameters name them.
inline ap_fixed<32, 12>** const HW_TABLES[] = {&cameraMA_l_fix, &cameraMA_r_fix, &distC_l_fix,
                                               &distC_r_fix,    &irA_l_fix,      &irA_r_fix};

inline void prepare_hw_path(const std::vector<std::string>& faults)
{
    open_board(faults);
    for (ap_fixed<32, 12>** table : {&cameraMA_l_fix, &cameraMA_r_fix, &irA_l_fix, &irA_r_fix})
        *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(36));
    for (ap_fixed<32, 12>** table : {&distC_l_fix, &distC_r_fix})
        *table = static_cast<ap_fixed<32, 12>*>(sds_alloc_non_cacheable(20));
    ASSERT_NE(store(IN_STORE), nullptr);
    std::fill_n(out_bytes(), VB_FB_STORE_SIZE, OLD_OUTPUT_BYTE);
    forget_records();
    register_recorders();
}

inline void one_frame()
{
    img_filters(store(IN_STORE), store(OUT_STORE));
}

// True when all of the output store still holds the bytes it had before the frames.
inline bool output_untouched()
{
    const uint8_t* out = out_bytes();
    return std::all_of(out, out + VB_FB_STORE_SIZE, [](uint8_t b) { return b == OLD_OUTPUT_BYTE; });
}

class HwPathTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(prepare_hw_path({})); }
    void TearDown() override
    {
        forget_records();
        vb_accel_register_board_models();
    }
};
