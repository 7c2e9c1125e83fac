// The board's video DMA model at register level, and the pictures it stores.
#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <vector>

#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "board_fixture.h"
#include "hdmi_input_fixture.h"
#include "hw/iic_regs.h"
#include "hw/vdma_regs.h"
#include "i2c_im.h"
#include "plat/memdev.h"
#include "plat/regio.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/memory.h"
#include "vboard/input_picture.h"
#include "vboard/vdma_model.h"

namespace {

// A small picture: 4 lines of 64 bytes, 128 bytes apart.
constexpr u32 HSIZE = 64, VSIZE = 4, STRIDE = 128;

struct Channel {
    u32 cr, sizes;
    vb_vdma_channel& (*state)();
};
const Channel S2MM{VDMA_S2MM_DMACR, VDMA_SIZES_S2MM,
                   []() -> vb_vdma_channel& { return vb_vdma.s2mm; }};
const Channel MM2S{VDMA_MM2S_DMACR, VDMA_SIZES_MM2S,
                   []() -> vb_vdma_channel& { return vb_vdma.mm2s; }};

class VdmaModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open()); }

    void open(const std::vector<std::string>& faults = {}, vb_settings s = vb_settings())
    {
        open_board(faults, s);
        base = map_device_window(VDMA_PHYS_BASE);
        ASSERT_NE(base, 0u);
    }

    u32 reg(u32 off) { return reg_read32(base + off); }
    void set(u32 off, u32 v) { reg_write32(base + off, v); }

    // Starts a channel on stores at first + k x step, as a driver does: control, sizes,
    // addresses, then the vertical size.
    void start(const Channel& ch, u32 cr_bits, u64 first, u64 step = VB_FB_STORE_SIZE)
    {
        set(ch.cr, VDMA_CR_RUN | cr_bits);
        set(ch.sizes + VDMA_SZ_HSIZE, HSIZE);
        set(ch.sizes + VDMA_SZ_STRD_FRMDLY, STRIDE);
        for (u32 k = 0; k < VB_VDMA_STORES; ++k)
            set(ch.sizes + VDMA_SZ_START_ADDR0 + 4 * k, static_cast<u32>(first + k * step));
        set(ch.sizes + VDMA_SZ_VSIZE, VSIZE);
    }

    // Lets board time run to just past boundary k.
    void run_to(u64 k) { vb_sleep_ns(vb_vdma_boundary_ns(k) - vb_now_ns()); }

    // The HDMI input as start-up leaves it: the receiver brought up and sending the source's
    // picture. Returns the boundaries passed by then.
    static u64 input_up()
    {
        bring_up_hdmi_input();
        return vb_vdma.boundaries;
    }

    UINTPTR base = 0;
};

// True when [phys, phys + len) of simulated memory is all zero.
bool untouched(u64 phys, u64 len)
{
    const uint8_t* p = vb_phys(phys, len);
    for (u64 i = 0; i < len; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// True when the store at phys holds test picture `frame` in HSIZE x VSIZE and nothing else.
// The store holds the source's picture number `frame` and nothing past each line.
bool holds_picture(u64 phys, u64 frame)
{
    std::vector<uint8_t> want(VSIZE * STRIDE, 0);
    vb_input_picture_draw(want.data(), HSIZE, VSIZE, STRIDE, frame);
    return std::equal(want.begin(), want.end(), vb_phys(phys, VSIZE * STRIDE));
}

TEST(VdmaFrameTiming, BoundariesFollowTheInputFrameRate)
{
    open_board();
    // The camera's mode: 4090 x 1220 pixel clocks at 148.5 MHz, 33601346.8 ns.
    EXPECT_EQ(vb_vdma_boundary_ns(1), 33601347u);
    EXPECT_EQ(vb_vdma_boundaries_at(33601346), 0u);
    EXPECT_EQ(vb_vdma_boundaries_at(33601347), 1u);
    EXPECT_EQ(vb_vdma_boundaries_at(VB_NS_PER_S), 29u);
    EXPECT_EQ(vb_vdma_boundaries_at(3600 * VB_NS_PER_S), 107138u); // 29.76 frames a second
    for (u64 k : {2ull, 29ull, 297ull, 1000000ull}) {
        EXPECT_EQ(vb_vdma_boundaries_at(vb_vdma_boundary_ns(k)), k) << k;
        EXPECT_EQ(vb_vdma_boundaries_at(vb_vdma_boundary_ns(k) - 1), k - 1) << k;
    }
}

TEST_F(VdmaModelTest, ChannelTransfersAtEachBoundaryOfBoardTime)
{
    const u64 k0 = input_up();
    start(S2MM, VDMA_CR_CIRCULAR, VB_FB_PHYS_BASE);
    EXPECT_EQ(reg(VDMA_S2MM_DMASR) & VDMA_SR_HALTED, 0u);
    vb_sleep_ns(vb_vdma_boundary_ns(k0 + 1) - 1 - vb_now_ns());
    EXPECT_EQ(vb_vdma.s2mm.frames, 0u);
    vb_sleep_ns(1);
    EXPECT_EQ(vb_vdma.s2mm.frames, 1u);
    EXPECT_EQ(vb_vdma.s2mm.last_frame, k0 + 1);
    EXPECT_TRUE(holds_picture(VB_FB_PHYS_BASE, k0 + 1));
    EXPECT_EQ(reg(VDMA_S2MM_HSIZE_STATUS), HSIZE);
    EXPECT_EQ(reg(VDMA_S2MM_VSIZE_STATUS), VSIZE);
    run_to(k0 + 2);
    EXPECT_TRUE(holds_picture(VB_FB_PHYS_BASE + VB_FB_STORE_SIZE, k0 + 2));
    EXPECT_EQ(reg(VDMA_PARKPTR) >> VDMA_PARK_WR_STORE_SHIFT, 1u);
}

TEST_F(VdmaModelTest, ChannelWithoutVerticalSizeDoesNotRun)
{
    set(VDMA_S2MM_DMACR, VDMA_CR_RUN | VDMA_CR_CIRCULAR);
    run_to(3);
    EXPECT_EQ(vb_vdma.s2mm.frames, 0u);
    EXPECT_EQ(reg(VDMA_PARKPTR), 0u);
}

TEST_F(VdmaModelTest, ReadChannelHandsItsParkedStoreToTheMonitor)
{
    set(VDMA_PARKPTR, 3);
    start(MM2S, 0, VB_FB_PHYS_BASE);
    run_to(2);
    EXPECT_TRUE(vb_vdma.shown.valid);
    EXPECT_EQ(vb_vdma.shown.phys, VB_FB_PHYS_BASE + 3 * VB_FB_STORE_SIZE);
    EXPECT_EQ(vb_vdma.shown.store, 3u);
    EXPECT_EQ(vb_vdma.shown.frame, 2u);
    EXPECT_EQ(vb_vdma.shown.stride, STRIDE);
    EXPECT_EQ(reg(VDMA_PARKPTR), 3u | (3u << VDMA_PARK_RD_STORE_SHIFT));
}

// A channel whose frames never begin runs, but takes up no store and moves nothing: the read
// channel without the output's timing (a timing controller held in reset), the write channel of
// a design without frame sync.
TEST_F(VdmaModelTest, ChannelsWithoutFramesTakeUpNoStore)
{
    struct Case {
        std::vector<std::string> faults;
        bool read_moves, write_moves;
    } cases[] = {
        {{}, true, true},
        {{"vdma-no-fsync"}, true, false},
        {{"vtc-reset-stuck"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults.empty() ? "no fault" : c.faults[0]);
        ASSERT_NO_FATAL_FAILURE(open(c.faults));
        const u64 k0 = input_up();
        set(VDMA_PARKPTR, 3u | (5u << VDMA_PARK_WR_REF_SHIFT));
        start(MM2S, 0, VB_FB_PHYS_BASE);
        start(S2MM, 0, VB_FB_PHYS_BASE);
        run_to(k0 + 3);
        EXPECT_EQ(reg(VDMA_MM2S_DMASR) & VDMA_SR_HALTED, 0u);
        EXPECT_EQ(reg(VDMA_S2MM_DMASR) & VDMA_SR_HALTED, 0u);
        const u32 park = reg(VDMA_PARKPTR);
        EXPECT_EQ(park >> VDMA_PARK_RD_STORE_SHIFT & VDMA_PARK_FIELD_MASK, c.read_moves ? 3u : 0u);
        EXPECT_EQ(park >> VDMA_PARK_WR_STORE_SHIFT & VDMA_PARK_FIELD_MASK, c.write_moves ? 5u : 0u);
        EXPECT_EQ(vb_vdma.mm2s.frames, c.read_moves ? 3u : 0u);
        EXPECT_EQ(vb_vdma.shown.valid, c.read_moves);
        EXPECT_EQ(vb_vdma.s2mm.frames, c.write_moves ? 3u : 0u);
        EXPECT_EQ(holds_picture(VB_FB_PHYS_BASE + 5 * VB_FB_STORE_SIZE, k0 + 3), c.write_moves);
    }
}

TEST_F(VdmaModelTest, ManyBoundariesAtOnceDrawEachStoreOnce)
{
    const u64 k0 = input_up();
    start(S2MM, VDMA_CR_CIRCULAR, VB_FB_PHYS_BASE);
    run_to(k0 + 100);
    EXPECT_EQ(vb_vdma.s2mm.frames, 100u);
    EXPECT_EQ(vb_vdma.pictures, 8u);
    // The j-th boundary after the start fills store (j - 1) mod 8.
    EXPECT_EQ(vb_vdma.s2mm.store, 3u);
    for (u64 j = 93; j <= 100; ++j)
        EXPECT_TRUE(holds_picture(VB_FB_PHYS_BASE + (j - 1) % 8 * VB_FB_STORE_SIZE, k0 + j)) << j;
}

TEST_F(VdmaModelTest, NoPicturesWithoutASource)
{
    vb_settings s;
    s.source = "none";
    ASSERT_NO_FATAL_FAILURE(open({}, s));
    start(S2MM, VDMA_CR_CIRCULAR, VB_FB_PHYS_BASE);
    run_to(3);
    EXPECT_EQ(vb_vdma.s2mm.frames, 3u);
    EXPECT_EQ(vb_vdma.pictures, 0u);
    for (u64 k = 0; k < 3; ++k)
        EXPECT_TRUE(untouched(VB_FB_PHYS_BASE + k * VB_FB_STORE_SIZE, VSIZE * STRIDE)) << k;
}

TEST_F(VdmaModelTest, StoreOutsideMemorySetsDecodeErrorAndHalts)
{
    struct Case {
        const Channel* ch;
        u32 sr;
        u64 first; // address of store 0
    } cases[] = {
        // The picture starts in the last store but its last line runs past the end of memory.
        {&S2MM, VDMA_S2MM_DMASR, VB_FB_PHYS_BASE + VB_FB_COUNT * VB_FB_STORE_SIZE - 2 * STRIDE},
        {&MM2S, VDMA_MM2S_DMASR, 0x10000000},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(open());
        start(*c.ch, VDMA_CR_CIRCULAR, c.first);
        run_to(1);
        EXPECT_EQ(reg(c.sr), VDMA_SR_DMA_DEC_ERR | VDMA_SR_ERR_IRQ | VDMA_SR_HALTED) << c.sr;
        EXPECT_EQ(reg(c.ch->cr) & VDMA_CR_RUN, 0u) << c.sr;
        EXPECT_EQ(c.ch->state().frames, 0u) << c.sr;
        run_to(3); // halted: no more transfers
        EXPECT_EQ(c.ch->state().frames, 0u) << c.sr;
        EXPECT_EQ(vb_vdma.pictures, 0u) << c.sr;
        EXPECT_FALSE(vb_vdma.shown.valid) << c.sr;
        EXPECT_TRUE(!vb_phys(c.first, 1) || untouched(c.first, 2 * STRIDE)) << c.sr;
    }
}

TEST_F(VdmaModelTest, ErrorBitsClearOnlyWhenWrittenWithOne)
{
    start(S2MM, VDMA_CR_CIRCULAR, 0x10000000);
    run_to(1);
    ASSERT_EQ(reg(VDMA_S2MM_DMASR), VDMA_SR_DMA_DEC_ERR | VDMA_SR_ERR_IRQ | VDMA_SR_HALTED);
    struct Step {
        u32 write, want;
    } steps[] = {
        {0, VDMA_SR_DMA_DEC_ERR | VDMA_SR_ERR_IRQ | VDMA_SR_HALTED},
        {VDMA_SR_HALTED | VDMA_SR_DMA_SLV_ERR,
         VDMA_SR_DMA_DEC_ERR | VDMA_SR_ERR_IRQ | VDMA_SR_HALTED},
        {VDMA_SR_DMA_DEC_ERR, VDMA_SR_ERR_IRQ | VDMA_SR_HALTED},
        {VDMA_S2MM_ERR_MASK, VDMA_SR_HALTED},
    };
    for (const Step& s : steps) {
        set(VDMA_S2MM_DMASR, s.write);
        EXPECT_EQ(reg(VDMA_S2MM_DMASR), s.want) << s.write;
    }
    // Only the channel's own error bits clear: EOLEarlyErr is no error bit of the read channel.
    vb_vdma.mm2s.errors = VDMA_SR_EOL_EARLY_ERR | VDMA_SR_DMA_INT_ERR;
    set(VDMA_MM2S_DMASR, VDMA_S2MM_ERR_MASK);
    EXPECT_EQ(reg(VDMA_MM2S_DMASR), VDMA_SR_EOL_EARLY_ERR | VDMA_SR_HALTED);
}

TEST_F(VdmaModelTest, ResetClearsTheChannelUnlessStuck)
{
    start(S2MM, VDMA_CR_CIRCULAR, VB_FB_PHYS_BASE);
    set(VDMA_PARKPTR, 0x0505);
    set(VDMA_S2MM_DMACR, VDMA_CR_RESET);
    EXPECT_EQ(reg(VDMA_S2MM_DMACR), 0u);
    EXPECT_EQ(reg(VDMA_S2MM_DMASR), VDMA_SR_HALTED);
    EXPECT_EQ(reg(VDMA_S2MM_START_ADDR0), 0u);
    EXPECT_EQ(reg(VDMA_PARKPTR), 0x05u); // the read channel keeps its reference

    ASSERT_NO_FATAL_FAILURE(open({"vdma-reset-stuck"}));
    set(VDMA_S2MM_DMACR, VDMA_CR_RESET);
    set(VDMA_S2MM_DMACR, VDMA_CR_RUN);
    vb_sleep_ns(VB_NS_PER_S);
    EXPECT_EQ(reg(VDMA_S2MM_DMACR), VDMA_CR_RESET);
    EXPECT_EQ(reg(VDMA_S2MM_DMASR), VDMA_SR_HALTED);
}

} // namespace
