// The frame-store rotation against the board's DMA model.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "fb_ctrl.h"
#include "hw/vdma_regs.h"
#include "vboard/clock.h"
#include "vboard/vdma_model.h"
#include "vdma.h"

// Global, where argument-dependent lookup finds them for the global record.
static bool operator==(const fb_id_t& a, const fb_id_t& b)
{
    return a.writingFrame == b.writingFrame && a.nextInputFrame == b.nextInputFrame &&
           a.inputFrame == b.inputFrame && a.previousInputFrame == b.previousInputFrame &&
           a.nextOutputFrame == b.nextOutputFrame && a.outputFrame == b.outputFrame &&
           a.readingFrame == b.readingFrame && a.rwIsolationFrame == b.rwIsolationFrame;
}

static std::ostream& operator<<(std::ostream& os, const fb_id_t& f)
{
    return os << f.writingFrame << "," << f.nextInputFrame << "," << f.inputFrame << ","
              << f.previousInputFrame << "," << f.nextOutputFrame << "," << f.outputFrame << ","
              << f.readingFrame << "," << f.rwIsolationFrame;
}

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr u16 RX = VDMA_DIR_WRITE;
constexpr u16 TX = VDMA_DIR_READ;
const fb_id_t INITIAL = {7, 6, 5, 4, 3, 2, 1, 0};

// The record in passthrough order with writingFrame w.
fb_id_t passthrough_order(u32 w)
{
    u32 v[8];
    for (u32 k = 0; k < 8; ++k)
        v[k] = (w + 8 - k) % 8;
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

// What the DMA model shows, seen from a clock hook (it runs before every register access, after
// the model's own hook): each change of a park reference, and the board frame that the write
// channel last stored in each store.
struct park {
    u16 channel;
    u32 store;
    bool operator==(const park& o) const { return channel == o.channel && store == o.store; }
};
std::ostream& operator<<(std::ostream& os, const park& p)
{
    return os << (p.channel == RX ? "in:" : "out:") << p.store;
}

struct observed {
    std::vector<park> parks;
    u32 rd_ref = 0, wr_ref = 0;
    uint64_t s2mm_frames = 0;
    bool stored[8] = {};
    uint64_t frame_in[8] = {};
} seen;

void observe(uint64_t)
{
    if (vb_vdma.mm2s.park_ref != seen.rd_ref) {
        seen.rd_ref = vb_vdma.mm2s.park_ref;
        seen.parks.push_back({TX, seen.rd_ref});
    }
    if (vb_vdma.s2mm.park_ref != seen.wr_ref) {
        seen.wr_ref = vb_vdma.s2mm.park_ref;
        seen.parks.push_back({RX, seen.wr_ref});
    }
    if (vb_vdma.s2mm.frames != seen.s2mm_frames) {
        seen.s2mm_frames = vb_vdma.s2mm.frames;
        seen.stored[vb_vdma.s2mm.store] = true;
        seen.frame_in[vb_vdma.s2mm.store] = vb_vdma.s2mm.last_frame;
    }
}

// A board with the DMA set up as start-up leaves it: both channels (or the ones asked for)
// running on the eight stores, then parked by StartFBParking with fb_id at its initial values.
class FbRotation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(true, true)); }
    void TearDown() override
    {
        unmap();
        fb_id = INITIAL;
    }

    void start(bool input_runs, bool output_runs)
    {
        unmap();
        vb_settings s;
        s.source = "none"; // the stores' bookkeeping is what counts here, not their pictures
        open_board({}, s);
        base = map_device_window(VDMA_PHYS_BASE);
        ASSERT_NE(base, 0u);
        v = vdma_t{};
        v.fb_base = 0x20000000;
        v.fb_num = 8;
        v.storage_res = {3840, 1200};
        v.rx_pix_bytes = v.tx_pix_bytes = 2;
        v.rx_timing.res = v.tx_timing.res = {3840, 1080};
        ASSERT_EQ(XAxiVdma_CfgInitialize(&v.inst, XAxiVdma_LookupConfig(0), base), 0);
        if (input_runs) {
            ASSERT_EQ(vdma_rx_init(&v), 0);
        }
        if (output_runs) {
            ASSERT_EQ(vdma_tx_init(&v), 0);
        }
        fb_id = INITIAL;
        CaptureStdout();
        StartFBParking(v);
        EXPECT_EQ(GetCapturedStdout(), "Parking started\r\n");
        seen = observed{};
        seen.rd_ref = vb_vdma.mm2s.park_ref;
        seen.wr_ref = vb_vdma.s2mm.park_ref;
        vb_clock_add_hook(observe);
    }

    void unmap()
    {
        if (base) {
            EXPECT_EQ(mem_dev_munmap(reinterpret_cast<void*>(base), 4096), 0);
        }
        base = 0;
    }

    // Puts the channels where a rotation in progress has them: the input channel filling
    // nextInputFrame and parked on writingFrame, the output channel on readingFrame.
    void park_on_record()
    {
        XAxiVdma_StartParking(&v.inst, static_cast<int>(fb_id.nextInputFrame), RX);
        XAxiVdma_StartParking(&v.inst, static_cast<int>(fb_id.readingFrame), TX);
        vb_sleep_ns(vb_vdma_boundary_ns(vb_vdma.boundaries + 1) - vb_now_ns());
        ASSERT_EQ(vb_vdma.s2mm.store, fb_id.nextInputFrame);
        CaptureStdout();
        StartFBParking(v);
        GetCapturedStdout();
        seen.parks.clear();
    }

    UINTPTR base = 0;
    vdma_t v{};
};

TEST_F(FbRotation, StartParksInputOnWritingAndOutputOnReadingStore)
{
    EXPECT_EQ(vb_vdma.s2mm.park_ref, 7u);
    EXPECT_EQ(vb_vdma.mm2s.park_ref, 1u);
    EXPECT_EQ(vb_vdma.s2mm.cr & VDMA_CR_CIRCULAR, 0u);
    EXPECT_EQ(vb_vdma.mm2s.cr & VDMA_CR_CIRCULAR, 0u);
    ASSERT_TRUE(SyncFB(v));
    EXPECT_EQ(vb_vdma.s2mm.store, 7u);
    EXPECT_EQ(vb_vdma.mm2s.store, 1u);
}

// 'P' a passthrough advance, 'V' a video-mode advance.
TEST_F(FbRotation, AdvancesMoveTheIndicesAndParkTheChannels)
{
    struct Case {
        const char* steps;
        fb_id_t after;
        std::vector<park> parks;
    } cases[] = {
        {"P", {0, 7, 6, 5, 4, 3, 2, 1}, {{TX, 2}, {RX, 0}}},
        {"PPPPPPPP", INITIAL, {{TX, 2}, {RX, 0}, {TX, 3}, {RX, 1}, {TX, 4}, {RX, 2}, {TX, 5},
                               {RX, 3}, {TX, 6}, {RX, 4}, {TX, 7}, {RX, 5}, {TX, 0}, {RX, 6},
                               {TX, 1}, {RX, 7}}},
        {"V", {5, 7, 6, 4, 3, 2, 1, 0}, {{RX, 5}}},
        {"VV", {6, 5, 7, 4, 3, 2, 1, 0}, {{RX, 5}, {RX, 6}}},
        {"VVV", INITIAL, {{RX, 5}, {RX, 6}, {RX, 7}}},
        {"VP", {6, 0, 7, 5, 4, 3, 2, 1}, {{RX, 5}, {TX, 2}, {RX, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        fb_id = INITIAL;
        ASSERT_NO_FATAL_FAILURE(park_on_record());
        for (const char* s = c.steps; *s; ++s) {
            if (*s == 'P')
                AdvanceFBPassthroughMode(v);
            else
                AdvanceFBVideoMode(v);
        }
        EXPECT_EQ(fb_id, c.after);
        vb_poll_tick(); // let the hook see the last park
        EXPECT_EQ(seen.parks, c.parks);
    }
}

bool invariant_holds(const fb_id_t& f)
{
    const u32 p = f.previousInputFrame;
    const u32 w = f.writingFrame, n = f.nextInputFrame, i = f.inputFrame;
    const bool stores = (w == (p + 3) % 8 && n == (p + 2) % 8 && i == (p + 1) % 8) ||
                        (w == (p + 1) % 8 && n == (p + 3) % 8 && i == (p + 2) % 8) ||
                        (w == (p + 2) % 8 && n == (p + 1) % 8 && i == (p + 3) % 8);
    const fb_id_t order = passthrough_order((p + 3) % 8);
    return stores && f.nextOutputFrame == order.nextOutputFrame &&
           f.outputFrame == order.outputFrame && f.readingFrame == order.readingFrame &&
           f.rwIsolationFrame == order.rwIsolationFrame;
}

TEST_F(FbRotation, RestorationTakesAtMostTwoFrames)
{
    struct Case {
        u32 w, n, i, p;
        size_t passes;
    } cases[] = {
        {5, 7, 6, 4, 2}, {6, 5, 7, 4, 1}, {7, 6, 5, 4, 0},
        {0, 2, 1, 7, 2}, {1, 0, 2, 7, 1}, // previousInputFrame 7 ends at inputFrame 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "," << c.n << "," << c.i << " p " << c.p);
        fb_id = passthrough_order((c.p + 3) % 8);
        fb_id.writingFrame = c.w;
        fb_id.nextInputFrame = c.n;
        fb_id.inputFrame = c.i;
        ASSERT_NO_FATAL_FAILURE(park_on_record());
        const uint64_t before = vb_now_ns();
        const uint64_t boundaries = vb_vdma.boundaries;
        RestoreFBPassthroughMode(v);
        EXPECT_EQ(fb_id, passthrough_order((c.p + 3) % 8));
        if (c.passes == 0) {
            EXPECT_EQ(vb_now_ns(), before) << "no wait, no register access";
        } else {
            EXPECT_EQ(vb_vdma.boundaries - boundaries, c.passes) << "one frame per pass";
        }
        vb_poll_tick();
        EXPECT_EQ(seen.parks.size(), c.passes); // one input park per pass
    }
}

TEST_F(FbRotation, InvariantHoldsUnderAnySequenceOfAdvances)
{
    std::mt19937 rng(1234);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const int steps = static_cast<int>(rng() % 12);
        for (int k = 0; k < steps; ++k) {
            if (rng() % 2)
                AdvanceFBPassthroughMode(v);
            else
                AdvanceFBVideoMode(v);
            ASSERT_TRUE(invariant_holds(fb_id)) << fb_id;
        }
        RestoreFBPassthroughMode(v);
        EXPECT_EQ(fb_id, passthrough_order(fb_id.writingFrame));
        // The channels follow the record, so the next frame's wait succeeds.
        ASSERT_TRUE(SyncFB(v));
    }
}

TEST_F(FbRotation, SyncGivesUpWhenAChannelNeverArrives)
{
    struct Case {
        bool input_runs, output_runs;
        bool result;
        uint64_t min_polls; // board time spent, in polls
    } cases[] = {
        {true, true, true, 0},
        {false, true, false, SYNC_FB_MAX_POLLS},
        {true, false, false, SYNC_FB_MAX_POLLS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.input_runs << " output " << c.output_runs);
        ASSERT_NO_FATAL_FAILURE(start(c.input_runs, c.output_runs));
        const uint64_t before = vb_now_ns();
        CaptureStdout();
        EXPECT_EQ(SyncFB(v), c.result);
        EXPECT_EQ(GetCapturedStdout(), "");
        const uint64_t spent = vb_now_ns() - before;
        EXPECT_GE(spent, c.min_polls * VB_POLL_NS);
        // Each of the two waits is bounded: at most the limit per channel.
        EXPECT_LE(spent, 2 * SYNC_FB_MAX_POLLS * VB_POLL_NS);
        if (c.result) {
            EXPECT_LE(spent, vb_vdma_boundary_ns(1) + VB_POLL_NS) << "within the first frame";
            EXPECT_EQ(vb_vdma.mm2s.store, fb_id.readingFrame);
            EXPECT_EQ(vb_vdma.s2mm.store, fb_id.writingFrame);
            // Already there: one poll per channel.
            const uint64_t again = vb_now_ns();
            EXPECT_TRUE(SyncFB(v));
            EXPECT_EQ(vb_now_ns() - again, 2 * VB_POLL_NS);
        }
    }
}

// The main loop's protocol: SyncFB, then an advance; back to passthrough only through
// RestoreFBPassthroughMode. Processing must then find the newest complete picture at inputFrame,
// and the write channel must be on another store.
TEST_F(FbRotation, ProcessingReadsTheNewestCompleteStore)
{
    std::mt19937 rng(99);
    bool passthrough = false;
    for (int frame = 0; frame < 60; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(SyncFB(v));
        EXPECT_EQ(vb_vdma.s2mm.store, fb_id.writingFrame);
        EXPECT_EQ(vb_vdma.mm2s.store, fb_id.readingFrame);
        const uint32_t shown = fb_id.readingFrame;
        if (passthrough)
            AdvanceFBPassthroughMode(v);
        else
            AdvanceFBVideoMode(v);
        ASSERT_TRUE(invariant_holds(fb_id)) << fb_id;
        if (!passthrough) {
            EXPECT_EQ(fb_id.readingFrame, shown) << "video mode keeps the output store";
        }

        const u32 filling = vb_vdma.s2mm.store;
        EXPECT_NE(fb_id.inputFrame, filling);
        EXPECT_NE(fb_id.writingFrame, filling) << "the next store is not the one being filled";
        EXPECT_EQ(fb_id.nextInputFrame, filling);
        if (frame >= 2) {
            uint64_t newest = 0;
            for (u32 s = 0; s < 8; ++s) {
                if (s != filling && seen.stored[s])
                    newest = std::max(newest, seen.frame_in[s]);
            }
            ASSERT_TRUE(seen.stored[fb_id.inputFrame]);
            EXPECT_EQ(seen.frame_in[fb_id.inputFrame], newest);
            EXPECT_EQ(seen.frame_in[fb_id.inputFrame] + 1, seen.frame_in[filling])
                << "the picture of the previous frame";
        }

        const bool next = rng() % 3 != 0;
        if (next && !passthrough)
            RestoreFBPassthroughMode(v);
        passthrough = next;
    }
}

} // namespace
