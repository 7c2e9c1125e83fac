// The idle skip of virtual time: a thread spinning on a register that only a device event can
// change jumps to that event; a bounded poll loop keeps its meaning; runs stay deterministic.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_fixture.h"
#include "fb_ctrl.h"
#include "hw/vdma_regs.h"
#include "plat/regio.h"
#include "system_fixture.h"
#include "vboard/clock.h"
#include "vboard/memory.h"
#include "vboard/vdma_model.h"
#include "vdma.h"

namespace {

// Frame boundaries of the camera's mode (4090 x 1220 pixel clocks at 148.5 MHz): the first board
// time at which boundary 1 and 2 have passed, and the length of a frame rounded up.
constexpr uint64_t BOUNDARY_1_NS = 33601347;
constexpr uint64_t BOUNDARY_2_NS = 67202694;
constexpr uint64_t FRAME_NS = 33601347;
// The system's frame-synchronisation bound, as a poll loop of its own.
constexpr uint32_t MAX_POLLS = 400000;

// The read channel of the board's DMA, driven at register level.
class ClockSkip : public ::testing::Test {
protected:
    void open(const std::vector<std::string>& faults = {})
    {
        vb_settings s;
        s.source = "none"; // store moves are what counts, not pictures
        open_board(faults, s);
        base = map_device_window(VDMA_PHYS_BASE);
        ASSERT_NE(base, 0u);
    }

    void set(u32 off, u32 v) { reg_write32(base + off, v); }

    // Starts the read channel on a small picture in each store, parked on `park` or circular.
    void start(u32 park, bool circular)
    {
        set(VDMA_PARKPTR, park << VDMA_PARK_RD_REF_SHIFT);
        set(VDMA_MM2S_DMACR, VDMA_CR_RUN | (circular ? VDMA_CR_CIRCULAR : 0));
        set(VDMA_SIZES_MM2S + VDMA_SZ_HSIZE, 64);
        set(VDMA_SIZES_MM2S + VDMA_SZ_STRD_FRMDLY, 128);
        for (u32 k = 0; k < VB_VDMA_STORES; ++k)
            set(VDMA_SIZES_MM2S + VDMA_SZ_START_ADDR0 + 4 * k,
                static_cast<u32>(VB_FB_PHYS_BASE + k * VB_FB_STORE_SIZE));
        set(VDMA_SIZES_MM2S + VDMA_SZ_VSIZE, 4);
    }

    // A bounded poll loop as the drivers write them: true once the read channel works on
    // `store`, false after max_polls reads; *polls counts the reads.
    bool wait_store(u32 store, u32 max_polls, u32* polls)
    {
        for (*polls = 1; *polls <= max_polls; ++*polls) {
            const u32 park = reg_read32(base + VDMA_PARKPTR);
            if (((park >> VDMA_PARK_RD_STORE_SHIFT) & VDMA_PARK_FIELD_MASK) == store)
                return true;
        }
        *polls = max_polls;
        return false;
    }

    UINTPTR base = 0;
};

// Waiting for the store that the next boundary brings takes a few reads, and board time stands
// exactly at that boundary, not ~33,600 polls of 1 µs later or earlier.
TEST_F(ClockSkip, SpinningOnTheParkPointerSkipsToTheNextBoundary)
{
    ASSERT_NO_FATAL_FAILURE(open());
    start(3, false);
    u32 polls = 0;
    ASSERT_TRUE(wait_store(3, MAX_POLLS, &polls));
    EXPECT_LT(polls, 100u);
    EXPECT_EQ(vb_now_ns(), BOUNDARY_1_NS);
    set(VDMA_PARKPTR, 6 << VDMA_PARK_RD_REF_SHIFT);
    ASSERT_TRUE(wait_store(6, MAX_POLLS, &polls));
    EXPECT_LT(polls, 100u);
    EXPECT_EQ(vb_now_ns(), BOUNDARY_2_NS);
    // Both boundaries were carried out, not jumped over.
    EXPECT_EQ(vb_vdma.boundaries, 2u);
    EXPECT_EQ(vb_vdma.mm2s.frames, 2u);
    EXPECT_EQ(vb_vdma.shown.frame, 2u);

    // Reading a register a few times in a row (two fields of it) is no spin: each read is a poll.
    set(VDMA_PARKPTR, 1 << VDMA_PARK_RD_REF_SHIFT);
    const uint64_t before = vb_now_ns();
    for (int k = 0; k < 3; ++k)
        reg_read32(base + VDMA_PARKPTR);
    EXPECT_EQ(vb_now_ns() - before, 3 * VB_POLL_NS);
}

// A bounded loop waiting for a store that never comes gives up after its poll count's worth of
// board time: exactly that when no event moves the register, at most eight frames more when
// the channel keeps moving (circular) without ever reaching it.
TEST_F(ClockSkip, BoundedPollLoopKeepsItsBoardTime)
{
    struct Case {
        const char* name;
        const char* fault;
        bool started, circular;
        u32 want;
        uint64_t most_ns;
    } cases[] = {
        {"halted channel", "vdma-halted:mm2s", true, false, 3, MAX_POLLS * VB_POLL_NS},
        {"stopped channel", nullptr, false, false, 3, MAX_POLLS * VB_POLL_NS},
        {"parked on another store", nullptr, true, false, 5, MAX_POLLS * VB_POLL_NS},
        {"circular, store beyond the eight", nullptr, true, true, 9,
         MAX_POLLS * VB_POLL_NS + 8 * FRAME_NS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> faults;
        if (c.fault)
            faults.push_back(c.fault);
        ASSERT_NO_FATAL_FAILURE(open(faults));
        if (c.started)
            start(2, c.circular);
        vb_sleep_ns(BOUNDARY_1_NS); // the channel has taken up its store
        const uint64_t before = vb_now_ns();
        u32 polls = 0;
        EXPECT_FALSE(wait_store(c.want, MAX_POLLS, &polls));
        const uint64_t spent = vb_now_ns() - before;
        EXPECT_GE(spent, MAX_POLLS * VB_POLL_NS);
        EXPECT_LE(spent, c.most_ns);
    }
}

// The main loop's passthrough protocol on a board brought up as start-up does, twice: the same
// board times and the same frame numbers at the same points, one frame per pass.
TEST(ClockSkipDeterminism, TwoIdenticalRunsGiveIdenticalBoardTimes)
{
    struct point {
        uint64_t now_ns, boundaries, stored_frame;
        bool operator==(const point& o) const
        {
            return now_ns == o.now_ns && boundaries == o.boundaries &&
                   stored_frame == o.stored_frame;
        }
    };
    std::vector<point> runs[2];
    for (std::vector<point>& run : runs) {
        ASSERT_NO_FATAL_FAILURE(bring_up_system());
        vdma.rx_pix_bytes = 2;
        vdma.rx_timing.res = {3840, 1080};
        ASSERT_EQ(vdma_rx_init(&vdma), 0);
        vb_sleep_ns(VB_NS_PER_S); // the receiver locks
        fb_id = fb_id_t{7, 6, 5, 4, 3, 2, 1, 0};
        testing::internal::CaptureStdout();
        StartFBParking(vdma);
        testing::internal::GetCapturedStdout();
        for (int frame = 0; frame < 20; ++frame) {
            ASSERT_TRUE(SyncFB(vdma));
            AdvanceFBPassthroughMode(vdma);
            run.push_back({vb_now_ns(), vb_vdma.boundaries, vb_vdma.s2mm.last_frame});
        }
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t k = 0; k < runs[0].size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(runs[0][k] == runs[1][k]);
        if (k > 0) {
            EXPECT_EQ(runs[0][k].boundaries, runs[0][k - 1].boundaries + 1);
            EXPECT_EQ(runs[0][k].stored_frame, runs[0][k].boundaries);
        }
    }
    fb_id = fb_id_t{7, 6, 5, 4, 3, 2, 1, 0};
}

} // namespace
