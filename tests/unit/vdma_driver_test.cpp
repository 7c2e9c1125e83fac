// The video DMA driver operations against the board's DMA model.
#include <fcntl.h>
#include <sys/mman.h>

#include "board_fixture.h"
#include "hw/vdma_regs.h"
#include "plat/memdev.h"
#include "plat/regio.h"
#include "vboard/clock.h"
#include "vboard/vdma_model.h"
#include "vendor/vdma_driver.h"

namespace {

// Short names for the two directions; the fixture's setup array is indexed by these values, so it
// must have an entry for each.
constexpr u16 WR = VDMA_DIR_WRITE;
constexpr u16 RD = VDMA_DIR_READ;

// The record the system hands over: 1080 lines of 3840 pixels, 2 bytes each, in the eight stores.
XAxiVdma_DmaSetup system_setup()
{
    // Zero-initialised, so FrameDelay and EnableFrameCounter stay 0. A stride of 8192 covers the
    // 7680-byte line, and 1080 lines take 8,847,360 bytes, which fits in the 16 MiB (0x1000000)
    // between one store and the next.
    XAxiVdma_DmaSetup s{};
    s.VertSizeInput = 1080;
    s.HoriSizeInput = 3840 * 2;
    s.Stride = 8192;
    s.EnableCircularBuf = 1;
    s.EnableSync = 1;
    for (u32 k = 0; k < VDMA_MAX_FRAME_STORES; ++k)
        s.FrameStoreStartAddr[k] = 0x20000000 + k * 0x1000000;
    return s;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT can only return from a void function; on
// failure it returns 0 and the test goes on with a recorded failure.
UINTPTR map_vdma_window()
{
    const UINTPTR base = map_device_window(VDMA_PHYS_BASE);
    EXPECT_NE(base, 0u);
    return base;
}

// Reads (MM2S) and writes (S2MM) each have their own sizes block and control register; these two
// pick the one for a direction.
u32 sizes_block(u16 dir)
{
    return dir == RD ? VDMA_SIZES_MM2S : VDMA_SIZES_S2MM;
}

u32 control(u16 dir)
{
    return dir == RD ? VDMA_MM2S_DMACR : VDMA_S2MM_DMACR;
}

class VdmaDriverTest : public ::testing::Test {
protected:
    // open's ASSERTs return only from open, so ASSERT_NO_FATAL_FAILURE is what stops the test when
    // the board or instance cannot be set up.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open()); }

    // A fresh board with the given faults, the window mapped and the instance initialised.
    void open(const std::vector<std::string>& faults = {})
    {
        // Reopening replaces the earlier board, faults included, so a test may call open again
        // with other faults and reinitialise the same inst.
        open_board(faults);
        base = map_vdma_window();
        XAxiVdma_Config* cfg = XAxiVdma_LookupConfig(0);
        ASSERT_NE(cfg, nullptr);
        ASSERT_EQ(XAxiVdma_CfgInitialize(&inst, cfg, base), VDMA_RESULT_OK);
    }

    u32 reg(u32 off) { return reg_read32(base + off); }

    // Configures, addresses and starts a channel as the system does.
    void start(u16 dir)
    {
        // The record is kept per direction because DmaConfig may round its line and stride in
        // place. Configure, then set addresses, then start: start is what writes the vertical
        // size.
        setup[dir] = system_setup();
        ASSERT_EQ(XAxiVdma_DmaConfig(&inst, dir, &setup[dir]), VDMA_RESULT_OK);
        ASSERT_EQ(XAxiVdma_DmaSetBufferAddr(&inst, dir, setup[dir].FrameStoreStartAddr),
                  VDMA_RESULT_OK);
        ASSERT_EQ(XAxiVdma_DmaStart(&inst, dir), VDMA_RESULT_OK);
    }

    // Lets board time run to just past the next frame boundary.
    void next_frame() { vb_sleep_ns(vb_vdma_boundary_ns(vb_vdma.boundaries + 1) - vb_now_ns()); }

    UINTPTR base = 0;
    XAxiVdma inst{};
    XAxiVdma_DmaSetup setup[3]{};
};

TEST(VdmaLookup, TableEntryAndFaults)
{
    open_board();
    const XAxiVdma_Config* c = XAxiVdma_LookupConfig(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->BaseAddress, VDMA_PHYS_BASE);
    EXPECT_EQ(c->MaxFrameStoreNum, 8);
    // One read channel and one write channel, and none of the data realignment or scatter-gather
    // options.
    EXPECT_EQ(c->HasMm2S + c->HasS2Mm, 2);
    EXPECT_EQ(c->HasMm2SDRE + c->HasS2MmDRE + c->HasSG, 0);
    EXPECT_EQ(c->Mm2SWordLen, 64);
    EXPECT_EQ(c->S2MmWordLen, 64);
    EXPECT_EQ(c->Mm2SStreamWidth, 16);
    EXPECT_EQ(c->S2MmStreamWidth, 16);
    EXPECT_EQ(c->UseFsync, 1);
    EXPECT_EQ(c->S2MmSOF, 1);
    EXPECT_EQ(c->Mm2SGenLock, 3);
    EXPECT_EQ(c->S2MmGenLock, 2);
    EXPECT_EQ(c->InternalGenLock, 1);
    EXPECT_EQ(c->AddrWidth, 32);
    EXPECT_EQ(XAxiVdma_LookupConfig(1), nullptr);

    // Each open_board drops the faults of the one before, so lookup succeeds again at the next
    // opening.
    open_board({"vdma-lookup"});
    EXPECT_EQ(XAxiVdma_LookupConfig(0), nullptr);

    open_board({"vdma-no-fsync"});
    ASSERT_NE(XAxiVdma_LookupConfig(0), nullptr);
    EXPECT_EQ(XAxiVdma_LookupConfig(0)->UseFsync, 0);
    // Under this fault lookup returns a record with frame sync off while the table entry itself
    // still has it on.
    EXPECT_EQ(XAxiVdma_ConfigTable[0].UseFsync, 1);
}

// Both channels are running before the second initialisation, so the zeroed control, halted status
// and cleared second store address show that it resets both.
TEST_F(VdmaDriverTest, InitialiseResetsBothChannels)
{
    start(RD);
    start(WR);
    ASSERT_EQ(XAxiVdma_CfgInitialize(&inst, XAxiVdma_LookupConfig(0), base), VDMA_RESULT_OK);
    EXPECT_EQ(inst.BaseAddr, base);
    EXPECT_EQ(inst.IsReady, VDMA_INSTANCE_READY);
    for (u16 dir : {RD, WR}) {
        EXPECT_EQ(reg(control(dir)), 0u) << dir;
        EXPECT_EQ(reg(control(dir) + VDMA_CH_SR) & VDMA_SR_HALTED, VDMA_SR_HALTED) << dir;
        EXPECT_EQ(reg(sizes_block(dir) + VDMA_SZ_START_ADDR0 + 4), 0u) << dir;
    }
}

TEST_F(VdmaDriverTest, ChannelResetStopsOnlyThatChannel)
{
    start(RD);
    start(WR);
    // Only the read channel's control and halt change; the write channel keeps running.
    XAxiVdma_ChannelReset(&inst.ReadChannel);
    EXPECT_EQ(reg(VDMA_MM2S_DMACR), 0u);
    EXPECT_EQ(reg(VDMA_MM2S_DMASR) & VDMA_SR_HALTED, VDMA_SR_HALTED);
    EXPECT_EQ(reg(VDMA_S2MM_DMASR) & VDMA_SR_HALTED, 0u);
}

TEST(VdmaResetStuck, InitialiseGivesUpAfterBoundedPolls)
{
    open_board({"vdma-reset-stuck"});
    const UINTPTR base = map_vdma_window();
    XAxiVdma inst{};
    const uint64_t t0 = vb_now_ns();
    EXPECT_NE(XAxiVdma_CfgInitialize(&inst, XAxiVdma_LookupConfig(0), base), VDMA_RESULT_OK);
    // Each poll moves virtual time on by VB_POLL_NS, so elapsed time over that interval counts the
    // polls; up to ten intervals over the limit are allowed for other waits.
    const uint64_t polls = (vb_now_ns() - t0) / VB_POLL_NS;
    EXPECT_GE(polls, static_cast<uint64_t>(VDMA_RESET_POLLS));
    EXPECT_LE(polls, static_cast<uint64_t>(VDMA_RESET_POLLS) + 10);
    EXPECT_NE(inst.IsReady, VDMA_INSTANCE_READY);
}

TEST_F(VdmaDriverTest, DmaConfigRejectsEachBound)
{
    // Each case spoils one field of an otherwise valid record, and each is tried in both
    // directions.
    struct Case {
        const char* what;
        void (*spoil)(XAxiVdma_DmaSetup*);
    } cases[] = {
        {"no lines", [](XAxiVdma_DmaSetup* s) { s->VertSizeInput = 0; }},
        {"8192 lines", [](XAxiVdma_DmaSetup* s) { s->VertSizeInput = 8192; }},
        {"empty line", [](XAxiVdma_DmaSetup* s) { s->HoriSizeInput = 0; }},
        {"line too long", [](XAxiVdma_DmaSetup* s) { s->HoriSizeInput = 0x10000; }},
        {"no stride", [](XAxiVdma_DmaSetup* s) { s->Stride = 0; }},
        {"stride too long", [](XAxiVdma_DmaSetup* s) { s->Stride = 0x10000; }},
        {"stride rounds past the bound", [](XAxiVdma_DmaSetup* s) { s->Stride = 0xFFF9; }},
        {"frame delay 16", [](XAxiVdma_DmaSetup* s) { s->FrameDelay = 16; }},
    };
    for (u16 dir : {WR, RD}) {
        for (const Case& c : cases) {
            XAxiVdma_DmaSetup s = system_setup();
            c.spoil(&s);
            EXPECT_EQ(XAxiVdma_DmaConfig(&inst, dir, &s), VDMA_RESULT_INVALID)
                << c.what << " " << dir;
            // A rejected record writes nothing: the line size and control register stay at their
            // reset value of 0.
            EXPECT_EQ(reg(sizes_block(dir) + VDMA_SZ_HSIZE), 0u) << c.what << " " << dir;
            EXPECT_EQ(reg(control(dir)), 0u) << c.what << " " << dir;
        }
    }
    // The largest accepted values, so the bounds are at most 8191 lines and a frame delay of at
    // most 15.
    XAxiVdma_DmaSetup s = system_setup();
    s.VertSizeInput = 8191;
    s.FrameDelay = 15;
    EXPECT_EQ(XAxiVdma_DmaConfig(&inst, WR, &s), VDMA_RESULT_OK);
}

TEST_F(VdmaDriverTest, DmaConfigRoundsLineAndStrideInTheRecord)
{
    // From the cases: stride rounds up to a multiple of 8 (8185 to 8192, 1 to 8); a write line
    // rounds up to 8 (7681 to 7688), a read line to 2 (7681 to 7682). A result past 0xFFFF is
    // rejected, yet the rounded value stays in the record.
    struct Case {
        u16 dir;
        int hori, stride;
        int want_hori, want_stride;
        int result;
    } cases[] = {
        {WR, 7680, 8192, 7680, 8192, VDMA_RESULT_OK},
        {WR, 7681, 8185, 7688, 8192, VDMA_RESULT_OK},
        {RD, 7681, 8185, 7682, 8192, VDMA_RESULT_OK},
        {RD, 1, 1, 2, 8, VDMA_RESULT_OK},
        {WR, 0xFFF9, 0xFFF8, 0x10000, 0xFFF8, VDMA_RESULT_INVALID},
        {RD, 0xFFFF, 0xFFF8, 0x10000, 0xFFF8, VDMA_RESULT_INVALID},
        {RD, 0xFFFE, 0xFFF8, 0xFFFE, 0xFFF8, VDMA_RESULT_OK},
    };
    for (const Case& c : cases) {
        XAxiVdma_DmaSetup s = system_setup();
        s.HoriSizeInput = c.hori;
        s.Stride = c.stride;
        s.FrameDelay = 3;
        EXPECT_EQ(XAxiVdma_DmaConfig(&inst, c.dir, &s), c.result) << c.hori;
        EXPECT_EQ(s.HoriSizeInput, c.want_hori) << c.hori;
        EXPECT_EQ(s.Stride, c.want_stride) << c.hori;
        if (c.result != VDMA_RESULT_OK)
            continue;
        EXPECT_EQ(reg(sizes_block(c.dir) + VDMA_SZ_HSIZE), static_cast<u32>(c.want_hori)) << c.hori;
        // Frame delay and stride share one register, the delay shifted above the stride: delay 3
        // with stride 8192 reads back as (3 << VDMA_FRMDLY_SHIFT) | 8192.
        EXPECT_EQ(reg(sizes_block(c.dir) + VDMA_SZ_STRD_FRMDLY),
                  (3u << VDMA_FRMDLY_SHIFT) | static_cast<u32>(c.want_stride))
            << c.hori;
    }
}

TEST_F(VdmaDriverTest, DmaConfigSetsTheControlBits)
{
    // The genlock bit follows EnableSync and the frame-count bit EnableFrameCounter; circular mode
    // is independent of both.
    struct Case {
        int circular, sync, counter;
        u32 want;
    } cases[] = {
        {1, 1, 0, VDMA_CR_CIRCULAR | VDMA_CR_GENLOCK},
        {0, 0, 1, VDMA_CR_FRAME_COUNT},
        {1, 0, 1, VDMA_CR_CIRCULAR | VDMA_CR_FRAME_COUNT},
    };
    const u32 bits = VDMA_CR_CIRCULAR | VDMA_CR_GENLOCK | VDMA_CR_FRAME_COUNT;
    for (u16 dir : {WR, RD}) {
        for (const Case& c : cases) {
            XAxiVdma_DmaSetup s = system_setup();
            s.EnableCircularBuf = c.circular;
            s.EnableSync = c.sync;
            s.EnableFrameCounter = c.counter;
            ASSERT_EQ(XAxiVdma_DmaConfig(&inst, dir, &s), VDMA_RESULT_OK);
            EXPECT_EQ(reg(control(dir)) & bits, c.want) << dir << c.circular << c.sync << c.counter;
        }
    }
    // The vertical size reaches the engine only when the channel is started.
    EXPECT_EQ(reg(VDMA_S2MM_VSIZE), 0u);
}

TEST_F(VdmaDriverTest, BufferAddressesMustBeWordAligned)
{
    XAxiVdma_DmaSetup s = system_setup();
    ASSERT_EQ(XAxiVdma_DmaConfig(&inst, WR, &s), VDMA_RESULT_OK);
    UINTPTR bad[VDMA_MAX_FRAME_STORES];
    for (u32 k = 0; k < VDMA_MAX_FRAME_STORES; ++k)
        bad[k] = s.FrameStoreStartAddr[k];
    // A store 4 bytes off an 8-byte boundary; one bad store rejects the whole set before any
    // address is written, store 0's included.
    bad[5] += 4;
    EXPECT_EQ(XAxiVdma_DmaSetBufferAddr(&inst, WR, bad), VDMA_RESULT_INVALID);
    EXPECT_EQ(reg(VDMA_S2MM_START_ADDR0), 0u); // nothing written

    ASSERT_EQ(XAxiVdma_DmaSetBufferAddr(&inst, WR, s.FrameStoreStartAddr), VDMA_RESULT_OK);
    for (u32 k = 0; k < VDMA_MAX_FRAME_STORES; ++k)
        EXPECT_EQ(reg(VDMA_S2MM_START_ADDR0 + 4 * k), 0x20000000 + k * 0x1000000) << k;
    // Setting the write channel's stores leaves the read channel's untouched.
    EXPECT_EQ(reg(VDMA_MM2S_START_ADDR0), 0u);
}

TEST_F(VdmaDriverTest, StartWritesVerticalSizeAndStopHalts)
{
    // start's record has 1080 lines, so that is the vertical size the read channel must show.
    start(RD);
    EXPECT_EQ(reg(VDMA_MM2S_VSIZE), 1080u);
    EXPECT_EQ(reg(VDMA_MM2S_DMACR) & VDMA_CR_RUN, VDMA_CR_RUN);
    EXPECT_EQ(reg(VDMA_MM2S_DMASR) & VDMA_SR_HALTED, 0u);
    XAxiVdma_DmaStop(&inst, RD);
    EXPECT_EQ(reg(VDMA_MM2S_DMACR) & VDMA_CR_RUN, 0u);
    EXPECT_EQ(reg(VDMA_MM2S_DMASR) & VDMA_SR_HALTED, VDMA_SR_HALTED);
}

TEST_F(VdmaDriverTest, HaltedChannelFailsToStartAndToPark)
{
    struct Case {
        const char* fault;
        u16 halted, other;
    } cases[] = {{"vdma-halted:mm2s", RD, WR}, {"vdma-halted:s2mm", WR, RD}};
    for (const Case& c : cases) {
        // Each case reopens the board with one channel held halted; the other channel must still
        // start and park.
        ASSERT_NO_FATAL_FAILURE(open({c.fault}));
        XAxiVdma_DmaSetup s = system_setup();
        ASSERT_EQ(XAxiVdma_DmaConfig(&inst, c.halted, &s), VDMA_RESULT_OK);
        ASSERT_EQ(XAxiVdma_DmaSetBufferAddr(&inst, c.halted, s.FrameStoreStartAddr), VDMA_RESULT_OK);
        EXPECT_EQ(XAxiVdma_DmaStart(&inst, c.halted), VDMA_RESULT_DMA_ERROR) << c.fault;
        // A failed start leaves the vertical size unwritten.
        EXPECT_EQ(reg(sizes_block(c.halted) + VDMA_SZ_VSIZE), 0u) << c.fault;
        EXPECT_EQ(XAxiVdma_StartParking(&inst, 2, c.halted), VDMA_RESULT_FAILURE) << c.fault;
        start(c.other);
        EXPECT_EQ(XAxiVdma_StartParking(&inst, 2, c.other), VDMA_RESULT_OK) << c.fault;
    }
}

TEST_F(VdmaDriverTest, StartParkingSetsTheChannelsField)
{
    // Parking fails on a channel that has not been started.
    EXPECT_EQ(XAxiVdma_StartParking(&inst, 1, RD), VDMA_RESULT_FAILURE); // not started
    start(RD);
    start(WR);
    // Out-of-range stores, 16 here and -1 below, are rejected and leave the park field at 0.
    EXPECT_EQ(XAxiVdma_StartParking(&inst, 16, RD), VDMA_RESULT_INVALID);
    EXPECT_EQ(XAxiVdma_StartParking(&inst, -1, WR), VDMA_RESULT_INVALID);
    EXPECT_EQ(reg(VDMA_PARKPTR) & VDMA_PARK_REF_MASK, 0u);

    EXPECT_EQ(XAxiVdma_StartParking(&inst, 5, RD), VDMA_RESULT_OK);
    EXPECT_EQ(reg(VDMA_PARKPTR) & VDMA_PARK_REF_MASK, 5u);
    // Parking takes a channel out of circular mode; the other channel keeps it.
    EXPECT_EQ(reg(VDMA_MM2S_DMACR) & VDMA_CR_CIRCULAR, 0u);
    EXPECT_EQ(reg(VDMA_S2MM_DMACR) & VDMA_CR_CIRCULAR, VDMA_CR_CIRCULAR);

    EXPECT_EQ(XAxiVdma_StartParking(&inst, 7, WR), VDMA_RESULT_OK);
    // The read store sits in the low bits and the write store at VDMA_PARK_WR_REF_SHIFT, so
    // parking one channel keeps the other's value.
    EXPECT_EQ(reg(VDMA_PARKPTR) & VDMA_PARK_REF_MASK, 5u | (7u << VDMA_PARK_WR_REF_SHIFT));
    EXPECT_EQ(reg(VDMA_S2MM_DMACR) & VDMA_CR_CIRCULAR, 0u);
}

TEST_F(VdmaDriverTest, CurrentStoreFollowsCircularModeAndParking)
{
    start(RD);
    start(WR);
    // Circular mode: store 0 at the first boundary after the start, then one store further each.
    for (u32 want = 0; want < 3; ++want) {
        next_frame();
        EXPECT_EQ(XAxiVdma_CurrFrameStore(&inst, RD), want);
        EXPECT_EQ(XAxiVdma_CurrFrameStore(&inst, WR), want);
    }
    // Parking takes effect at the next boundary, not before.
    XAxiVdma_StartParking(&inst, 1, RD);
    XAxiVdma_StartParking(&inst, 7, WR);
    // Still 2, the store from the last boundary, until the next boundary comes.
    EXPECT_EQ(XAxiVdma_CurrFrameStore(&inst, RD), 2u);
    EXPECT_EQ(XAxiVdma_CurrFrameStore(&inst, WR), 2u);
    for (int frame = 0; frame < 2; ++frame) {
        next_frame();
        EXPECT_EQ(XAxiVdma_CurrFrameStore(&inst, RD), 1u);
        EXPECT_EQ(XAxiVdma_CurrFrameStore(&inst, WR), 7u);
    }
    // The rotation re-parks both channels each frame.
    XAxiVdma_StartParking(&inst, 2, RD);
    XAxiVdma_StartParking(&inst, 0, WR);
    next_frame();
    // Re-parking a parked channel moves it at the next boundary as well.
    EXPECT_EQ(XAxiVdma_CurrFrameStore(&inst, RD), 2u);
    EXPECT_EQ(XAxiVdma_CurrFrameStore(&inst, WR), 0u);
}

TEST_F(VdmaDriverTest, FrameSyncFromTheWriteStream)
{
    EXPECT_EQ(XAxiVdma_FsyncSrcSelect(&inst, VDMA_FSYNC_S2MM_TUSER, WR), VDMA_RESULT_OK);
    // Selecting the write stream's start-of-frame as frame sync sets this field of the write
    // control; the read channel refuses that source.
    EXPECT_EQ(reg(VDMA_S2MM_DMACR) & VDMA_CR_FSYNC_SRC_MASK, 0x40u);
    EXPECT_EQ(XAxiVdma_FsyncSrcSelect(&inst, VDMA_FSYNC_S2MM_TUSER, RD), VDMA_RESULT_FAILURE);

    ASSERT_NO_FATAL_FAILURE(open({"vdma-no-fsync"}));
    // With frame sync off in the configuration, the selection fails and the field stays 0.
    EXPECT_EQ(XAxiVdma_FsyncSrcSelect(&inst, VDMA_FSYNC_S2MM_TUSER, WR), VDMA_RESULT_FAILURE);
    EXPECT_EQ(reg(VDMA_S2MM_DMACR) & VDMA_CR_FSYNC_SRC_MASK, 0u);
}

} // namespace
