// The call entries of the hardware functions as the accelerators see them: every port of one
// frame of the disparity path, in order, with its byte count, register or mover channel and
// content; the queueing of the two grey extractions; the movers' placement rules; and what a
// failed transfer does to the rest of the frame.
#include <string>
#include <vector>

#include "hw_calls.h"
#include "hw_path_fixture.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Where a block or table is expected.
enum place {
    NOWHERE,
    IN_LEFT,   // the input store
    IN_RIGHT,  // the input store, 3840 bytes on
    OUT,       // the output store
    BUF_LEFT,  // the three runtime buffers of the path
    BUF_RIGHT,
    BUF_DISP,
    TABLE_CM_L, // the six tables, in the stereo function's parameter order
    TABLE_CM_R,
    TABLE_DC_L,
    TABLE_DC_R,
    TABLE_IR_L,
    TABLE_IR_R,
};

struct want_port {
    hw_accel accel;
    int port;
    vb_accel_transfer kind;
    size_t bytes;
    uint32_t reg;        // register ports
    const char* channel; // data ports
    int64_t value;       // integers
    place where;         // blocks and tables
};

want_port value(hw_accel a, int port, uint32_t reg, int64_t v)
{
    return {a, port, VB_ACCEL_VALUE, 4, reg, "", v, NOWHERE};
}
want_port send(hw_accel a, int port, size_t bytes, const char* channel, place where)
{
    return {a, port, VB_ACCEL_SEND, bytes, 0, channel, 0, where};
}
want_port receive(hw_accel a, int port, size_t bytes, const char* channel, place where)
{
    return {a, port, VB_ACCEL_RECEIVE, bytes, 0, channel, 0, where};
}
want_port table(int port, uint32_t reg, size_t bytes, place where)
{
    return {DEPTH, port, VB_ACCEL_TABLE, bytes, reg, "", 0, where};
}

std::vector<want_port> grey_call(place src, place dst)
{
    return {
        value(GREY, 0, 0x08, 0),
        value(GREY, 1, 0x0C, 1080),
        value(GREY, 2, 0x10, 4096),
        value(GREY, 3, 0x14, 552960),
        send(GREY, 4, 8847360, "dm_2:0", src),
        value(GREY, 5, 0x18, 1080),
        value(GREY, 6, 0x1C, 1920),
        value(GREY, 7, 0x20, 259200),
        receive(GREY, 8, 2073600, "dm_2:1", dst),
    };
}

const std::vector<want_port> DEPTH_CALL = {
    value(DEPTH, 0, 0x08, 0),
    value(DEPTH, 1, 0x0C, 1080),
    value(DEPTH, 2, 0x10, 1920),
    value(DEPTH, 3, 0x14, 2073600),
    send(DEPTH, 4, 2073600, "dm_3", BUF_LEFT),
    value(DEPTH, 5, 0x18, 1080),
    value(DEPTH, 6, 0x1C, 1920),
    value(DEPTH, 7, 0x20, 2073600),
    send(DEPTH, 8, 2073600, "dm_4", BUF_RIGHT),
    value(DEPTH, 9, 0x24, 1080),
    value(DEPTH, 10, 0x28, 1920),
    value(DEPTH, 11, 0x2C, 2073600),
    value(DEPTH, 13, 0x30, 0),   // preFilterType
    value(DEPTH, 14, 0x34, 23),  // preFilterSize
    value(DEPTH, 15, 0x38, 31),  // preFilterCap
    value(DEPTH, 16, 0x3C, 23),  // SADWindowSize
    value(DEPTH, 17, 0x40, 0),   // minDisparity
    value(DEPTH, 18, 0x44, 128), // numberOfDisparities
    value(DEPTH, 19, 0x48, 20),  // textureThreshold
    value(DEPTH, 20, 0x4C, 15),  // uniquenessRatio
    value(DEPTH, 21, 0x50, 64),  // ndisp_unit
    value(DEPTH, 22, 0x54, 2),   // sweepFactor
    value(DEPTH, 23, 0x58, 0),   // remainder
    table(24, 0x5C, 36, TABLE_CM_L),
    table(25, 0x60, 36, TABLE_CM_R),
    table(26, 0x64, 20, TABLE_DC_L),
    table(27, 0x68, 20, TABLE_DC_R),
    table(28, 0x6C, 36, TABLE_IR_L),
    table(29, 0x70, 36, TABLE_IR_R),
    value(DEPTH, 30, 0x74, 9),
    value(DEPTH, 31, 0x78, 5),
    receive(DEPTH, 12, 4147200, "dm_5", BUF_DISP), // received last, after every send
};

const std::vector<want_port> CONVERT_CALL = {
    value(CONVERT, 0, 0x08, 0),
    value(CONVERT, 1, 0x0C, 1080),
    value(CONVERT, 2, 0x10, 1920),
    value(CONVERT, 3, 0x14, 518400),
    send(CONVERT, 4, 4147200, "dm_0:0", BUF_DISP),
    value(CONVERT, 5, 0x18, 1080),
    value(CONVERT, 6, 0x1C, 1920),
    value(CONVERT, 7, 0x20, 518400),
    send(CONVERT, 8, 2073600, "dm_1:0", BUF_LEFT),
    value(CONVERT, 9, 0x24, 1080),
    value(CONVERT, 10, 0x28, 4096),
    value(CONVERT, 11, 0x2C, 1105920),
    receive(CONVERT, 12, 8847360, "dm_1:1", OUT),
};

std::vector<want_port> whole_frame()
{
    std::vector<want_port> all = grey_call(IN_LEFT, BUF_LEFT);
    const std::vector<want_port> right = grey_call(IN_RIGHT, BUF_RIGHT);
    for (const std::vector<want_port>* part : {&right, &DEPTH_CALL, &CONVERT_CALL})
        all.insert(all.end(), part->begin(), part->end());
    return all;
}

template <class M>
void point_at(M& m, void* p)
{
    m.data = reinterpret_cast<typename M::word_type*>(p);
}

class HwCalls : public HwPathTest {
protected:
    // The address a place stands for; a buffer is the one its first use names, which must be a
    // runtime buffer of exactly that block's size.
    const void* address_of(place where, const seen_port& first_use)
    {
        uint8_t* in = reinterpret_cast<uint8_t*>(store(IN_STORE));
        switch (where) {
        case IN_LEFT:
            return in;
        case IN_RIGHT:
            return in + 3840;
        case OUT:
            return out_bytes();
        case BUF_LEFT:
        case BUF_RIGHT:
        case BUF_DISP:
            if (!buffers[where]) {
                buffers[where] = first_use.host;
                EXPECT_TRUE(vb_is_buffer(first_use.host, first_use.bytes));
                EXPECT_FALSE(vb_is_buffer(first_use.host, first_use.bytes + 1));
            }
            return buffers[where];
        case NOWHERE:
            return nullptr;
        default:
            return *HW_TABLES[where - TABLE_CM_L];
        }
    }
    const void* buffers[BUF_DISP + 1] = {};
};

TEST_F(HwCalls, EveryPortOfAFrameInOrder)
{
    CaptureStderr();
    one_frame();
    EXPECT_EQ(GetCapturedStderr(), "");
    const std::vector<want_port> want = whole_frame();
    const std::vector<seen_port>& seen = recorder.seen;
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const want_port& w = want[i];
        const seen_port& s = seen[i];
        SCOPED_TRACE("transfer " + std::to_string(i) + ": " + HW_ACCEL_NAMES[w.accel] +
                     " port " + std::to_string(w.port));
        ASSERT_EQ(s.accel, w.accel);
        ASSERT_EQ(s.port, w.port);
        EXPECT_EQ(s.kind, w.kind);
        EXPECT_EQ(s.bytes, w.bytes);
        EXPECT_EQ(s.channel, w.channel);
        if (w.kind == VB_ACCEL_VALUE || w.kind == VB_ACCEL_TABLE) {
            EXPECT_EQ(s.reg, w.reg);
        }
        if (w.kind == VB_ACCEL_VALUE) {
            EXPECT_EQ(s.value, w.value);
        } else {
            EXPECT_EQ(s.host, address_of(w.where, s));
        }
        if (w.kind == VB_ACCEL_TABLE) {
            uint64_t phys = 0;
            ASSERT_TRUE(vb_host_to_phys(s.host, &phys));
            EXPECT_EQ(s.phys, phys);
        }
    }
    EXPECT_NE(buffers[BUF_LEFT], buffers[BUF_RIGHT]);
    EXPECT_NE(buffers[BUF_LEFT], buffers[BUF_DISP]);
    EXPECT_NE(buffers[BUF_RIGHT], buffers[BUF_DISP]);
}

// A refused port makes its transfer fail: reported by its wait, and the frame hands nothing
// further to the hardware, so the output store keeps its picture. The grey extractions are both
// handed over before the first wait: every one of their ports arrives before the failure of the
// first of them has been reported. A start command is waited at once, before the call's next
// port: its failure is reported before anything else of the call arrives.
TEST_F(HwCalls, AFailedTransferEndsTheFrameAfterItsStage)
{
    constexpr size_t NEVER = 63;
    struct Case {
        const char* what;
        refusal refuse;
        size_t ports_seen;
        bool output_written;
        size_t reported_before; // the transfers that arrive before the failure is reported
    } cases[] = {
        {"nothing refused", {}, 63, true, NEVER},
        {"left grey extraction, start command", {GREY, 0, 1}, 18, false, 1},
        {"left grey extraction, rows", {GREY, 1, 1}, 18, false, 18},
        {"left grey extraction, source block", {GREY, 4, 1}, 18, false, 18},
        {"right grey extraction, start command", {GREY, 0, 2}, 18, false, 10},
        {"right grey extraction, received block", {GREY, 8, 2}, 18, false, 18},
        {"stereo function, start command", {DEPTH, 0, 1}, 50, false, 19},
        {"stereo function, received disparity", {DEPTH, 12, 1}, 50, false, 50},
        {"stereo function, a table", {DEPTH, 27, 1}, 50, false, 50},
        {"stereo function, a parameter", {DEPTH, 23, 1}, 50, false, 50},
        // The last stage: the frame has nothing left to skip.
        {"output conversion, start command", {CONVERT, 0, 1}, 63, true, 51},
        {"output conversion, grey block", {CONVERT, 8, 1}, 63, true, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(prepare_hw_path({}));
        recorder.refuse = c.refuse;
        const unsigned long long failed_before = cf_failed_waits();
        CaptureStderr();
        one_frame();
        EXPECT_EQ(GetCapturedStderr(), c.refuse.accel < 0 ? "" : "Wait failed\n");
        ASSERT_EQ(recorder.seen.size(), c.ports_seen);
        for (size_t i = 0; i < c.ports_seen; ++i)
            EXPECT_EQ(recorder.seen[i].failed, failed_before + (i < c.reported_before ? 0 : 1))
                << "transfer " << i;
        EXPECT_EQ(!output_untouched(), c.output_written);
    }
}

// Scatter-gather movers take blocks in registered frame stores; the simple DMA movers of the
// stereo function take runtime buffers only.
TEST_F(HwCalls, BlocksInAFrameStoreTravelOnlyOnScatterGatherMovers)
{
    // The records hand these back at the end of the test; the runtime ignores store addresses.
    u16* in = store(IN_STORE);
    frame8_mat_t frame8(1080, 4096);
    grey8_mat_t grey8(1080, 1920);
    grey1_mat_t left(1080, 1920), right(1080, 1920);
    disp1_mat_t disp(1080, 1920);
    disp4_mat_t disp4(1080, 1920);
    grey4_mat_t grey4(1080, 1920);
    frame4_mat_t frame4(1080, 4096);
    point_at(frame8, in);
    point_at(grey8, in);
    point_at(left, in);
    point_at(right, in);
    point_at(disp, in);
    point_at(disp4, in);
    point_at(grey4, in);
    point_at(frame4, out_bytes());
    sbm_state_t bm{};

    CaptureStderr();
    _p0_w2_zkycrcb2y_1_async_0(frame8, grey8);
    sds_wait(0);
    EXPECT_EQ(GetCapturedStderr(), "") << "grey extraction";

    CaptureStderr();
    _p0_w4_xFDepthChain_1_noasync(left, right, disp, bm, cameraMA_l_fix, cameraMA_r_fix,
                                  distC_l_fix, distC_r_fix, irA_l_fix, irA_r_fix, 9, 5);
    EXPECT_EQ(GetCapturedStderr(), "Wait failed\nWait failed\nWait failed\n") << "stereo";

    CaptureStderr();
    _p0_w1_zky2ycrcb_1_noasync(disp4, grey4, frame4);
    EXPECT_EQ(GetCapturedStderr(), "") << "output conversion";
}

// The board's own models take every port of a frame as the call entries send them.
TEST_F(HwCalls, TheBoardModelsTakeTheWholeFrame)
{
    vb_accel_register_board_models();
    CaptureStderr();
    one_frame();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_FALSE(output_untouched());
}

} // namespace
