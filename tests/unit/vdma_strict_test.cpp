// The video DMA model holds a driver to what the engine takes: each rule broken by one wrong
// step of an otherwise correct set-up, the frame clock of the input's mode, and pictures only
// while video arrives.
#include <functional>
#include <string>
#include <vector>

#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "board_fixture.h"
#include "hdmi_input_fixture.h"
#include "hw/iic_regs.h"
#include "hw/vdma_regs.h"
#include "i2c_im.h"
#include "plat/regio.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"
#include "vboard/memory.h"
#include "vboard/source.h"
#include "vboard/vdma_model.h"
#include "vendor/vdma_driver.h"

namespace {

constexpr u16 WR = VDMA_DIR_WRITE;
constexpr u16 RD = VDMA_DIR_READ;
constexpr u32 STORE = 0x1000000;

// The system's channel set-up: 1080 lines of 3840 two-byte pixels, 8192 bytes apart, in the eight
// 16 MiB stores from 0x20000000.
XAxiVdma_DmaSetup system_setup()
{
    XAxiVdma_DmaSetup s{};
    s.VertSizeInput = 1080;
    s.HoriSizeInput = 7680;
    s.Stride = 8192;
    s.EnableCircularBuf = 1;
    s.EnableSync = 1;
    for (u32 k = 0; k < VDMA_MAX_FRAME_STORES; ++k)
        s.FrameStoreStartAddr[k] = 0x20000000 + k * STORE;
    return s;
}

class VdmaStrict : public ::testing::Test {
public: // the table of wrong steps drives the fixture
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open()); }

    void open(vb_settings s = vb_settings())
    {
        open_board({}, s);
        base = map_device_window(VDMA_PHYS_BASE);
        ASSERT_NE(base, 0u);
        ASSERT_EQ(XAxiVdma_CfgInitialize(&inst, XAxiVdma_LookupConfig(0), base), VDMA_RESULT_OK);
    }

    u32 reg(u32 off) { return reg_read32(base + off); }
    void set(u32 off, u32 v) { reg_write32(base + off, v); }

    // Configures, addresses and starts a channel through the driver.
    void start(u16 dir, XAxiVdma_DmaSetup s = system_setup())
    {
        setup = s;
        ASSERT_EQ(XAxiVdma_DmaConfig(&inst, dir, &setup), VDMA_RESULT_OK);
        ASSERT_EQ(XAxiVdma_DmaSetBufferAddr(&inst, dir, setup.FrameStoreStartAddr), VDMA_RESULT_OK);
        ASSERT_EQ(XAxiVdma_DmaStart(&inst, dir), VDMA_RESULT_OK);
    }

    void next_frames(u64 n) { vb_sleep_ns(vb_vdma_boundary_ns(vb_vdma.boundaries + n) - vb_now_ns()); }


    UINTPTR base = 0;
    XAxiVdma inst{};
    XAxiVdma_DmaSetup setup{};
};

const vb_vdma_channel& model(u16 dir)
{
    return dir == RD ? vb_vdma.mm2s : vb_vdma.s2mm;
}

u32 status_reg(u16 dir)
{
    return dir == RD ? VDMA_MM2S_DMASR : VDMA_S2MM_DMASR;
}

// One wrong step each; the engine must halt the channel with its internal error, move nothing,
// and name the rule. The steps go through the driver where it lets them pass, else straight to
// the registers, as a driver of our own would write them.
TEST_F(VdmaStrict, EachBrokenRuleHaltsTheChannelWithItsInternalError)
{
    struct Case {
        const char* what;
        u16 dir;
        std::function<void(VdmaStrict&)> wrong_step;
        const char* rule;
    };
    const Case cases[] = {
        {"stride shorter than the line", WR,
         [](VdmaStrict& t) {
             XAxiVdma_DmaSetup s = system_setup();
             s.Stride = 4096; // the driver takes it: within its bounds
             t.start(WR, s);
         },
         "stride below the line length"},
        {"write line of 7682 bytes", WR,
         [](VdmaStrict& t) {
             t.start(WR);
             t.set(VDMA_S2MM_HSIZE, 7682); // rewritten behind the driver's rounding
         },
         "line length not a whole number of bus words"},
        {"read line of 7681 bytes", RD,
         [](VdmaStrict& t) {
             t.start(RD);
             t.set(VDMA_MM2S_HSIZE, 7681);
         },
         "line length not a whole number of bus words"},
        {"stride of 8196 bytes", RD,
         [](VdmaStrict& t) {
             t.start(RD);
             t.set(VDMA_MM2S_STRD_FRMDLY, 8196);
         },
         "stride not a whole number of memory words"},
        {"store 3 four bytes off", WR,
         [](VdmaStrict& t) {
             t.start(WR);
             t.set(VDMA_S2MM_START_ADDR0 + 3 * 4, 0x20000000 + 3 * STORE + 4);
         },
         "start address not a whole number of memory words"},
        {"vertical size 0 written to the running channel", RD,
         [](VdmaStrict& t) {
             t.start(RD);
             t.set(VDMA_MM2S_VSIZE, 0);
         },
         "zero size"},
        {"started without a line length", WR,
         [](VdmaStrict& t) {
             t.set(VDMA_S2MM_DMACR, VDMA_CR_RUN | VDMA_CR_CIRCULAR);
             t.set(VDMA_S2MM_STRD_FRMDLY, 8192);
             t.set(VDMA_S2MM_VSIZE, 1080);
         },
         "zero size"},
        {"parked on store 9 of 8", RD,
         [](VdmaStrict& t) {
             t.start(RD);
             EXPECT_EQ(XAxiVdma_StartParking(&t.inst, 9, RD), VDMA_RESULT_OK); // within 0..15
         },
         "park reference beyond the frame stores"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open());
        c.wrong_step(*this);
        next_frames(2);
        EXPECT_EQ(reg(status_reg(c.dir)),
                  VDMA_SR_DMA_INT_ERR | VDMA_SR_ERR_IRQ | VDMA_SR_HALTED);
        EXPECT_STREQ(model(c.dir).refused, c.rule);
        EXPECT_EQ(model(c.dir).frames, 0u);
        EXPECT_FALSE(vb_vdma.shown.valid);
    }
}

// The same set-ups done right run: the read channel may end a line on a stream word.
TEST_F(VdmaStrict, SetUpsWithinTheRulesRun)
{
    for (u16 dir : {WR, RD}) {
        ASSERT_NO_FATAL_FAILURE(open());
        start(dir);
        next_frames(3);
        EXPECT_EQ(reg(status_reg(dir)), 0u) << dir;
        EXPECT_EQ(model(dir).frames, 3u) << dir;
        EXPECT_EQ(model(dir).refused, nullptr) << dir;
    }
    ASSERT_NO_FATAL_FAILURE(open());
    XAxiVdma_DmaSetup s = system_setup();
    s.HoriSizeInput = 7682;
    start(RD, s);
    XAxiVdma_StartParking(&inst, 7, RD);
    next_frames(2);
    EXPECT_EQ(reg(VDMA_MM2S_DMASR), 0u);
    EXPECT_EQ(vb_vdma.shown.store, 7u);
    EXPECT_EQ(vb_vdma.shown.hsize, 7682u);
}

// Stores 1 MiB apart hold no 1080 lines of 8192 bytes: each transfer runs into the next store.
// The engine cannot know and goes on; the board flags it, and says so once.
TEST_F(VdmaStrict, TransferIntoTheNextStoreIsFlagged)
{
    XAxiVdma_DmaSetup s = system_setup();
    for (u32 k = 0; k < VDMA_MAX_FRAME_STORES; ++k)
        s.FrameStoreStartAddr[k] = 0x20000000 + k * 0x100000;
    testing::internal::CaptureStderr();
    start(WR, s);
    next_frames(3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vboard: video DMA write channel: the picture of store 0 runs into store 1\n");
    EXPECT_EQ(vb_vdma.s2mm.overlaps, 3u);
    EXPECT_EQ(vb_vdma.s2mm.frames, 3u);
    EXPECT_EQ(reg(VDMA_S2MM_DMASR), 0u);

    ASSERT_NO_FATAL_FAILURE(open());
    start(WR);
    next_frames(3);
    EXPECT_EQ(vb_vdma.s2mm.overlaps, 0u);
}

// The frame clock runs at the input's mode: 4090 x 1220 pixel clocks at 148.5 MHz for the camera,
// 2080 x 1111 at 69.328125 MHz for a 1920 x 1080 source; a mode changed on the way takes over
// from the last boundary passed.
TEST_F(VdmaStrict, FramePeriodFollowsTheInputMode)
{
    EXPECT_EQ(vb_vdma_boundary_ns(1), 33601347u);
    vb_settings s;
    s.signal = "1920x1080";
    ASSERT_NO_FATAL_FAILURE(open(s));
    EXPECT_EQ(vb_vdma_boundary_ns(1), 33332504u);
    EXPECT_EQ(vb_vdma_boundary_ns(2), 66665008u);

    vb_sleep_ns(66665008 - vb_now_ns());
    ASSERT_EQ(vb_vdma.boundaries, 2u);
    vb_source().mode = {3840, 88, 44, 118, 0, 1080, 3, 5, 132, 1, 74.25}; // half the camera's clock
    vb_sleep_ns(1);
    EXPECT_EQ(vb_vdma_boundary_ns(3), 66665008u + 67202694u);
}

// The write channel moves through its stores at every boundary, but stores a picture only while
// the receiver sends one: not before its bring-up, not once the cable is out.
TEST_F(VdmaStrict, WriteChannelStoresPicturesOnlyWhileVideoArrives)
{
    start(WR);
    next_frames(10);
    EXPECT_EQ(vb_vdma.s2mm.frames, 10u);
    EXPECT_EQ(vb_vdma.pictures, 0u) << "the receiver has not been brought up";

    ASSERT_NO_FATAL_FAILURE(bring_up_hdmi_input());
    const u64 before = vb_vdma.pictures;
    next_frames(3);
    EXPECT_EQ(vb_vdma.pictures, before + 3);

    vb_source().cable = false;
    next_frames(3);
    EXPECT_EQ(vb_vdma.pictures, before + 3);
    EXPECT_FALSE(vb_hdmi_rx_video());
}

} // namespace
