// Start-up's driver sequence on the virtual board: I2C controller and expander, receiver with its
// EDID, transmitter for the output mode, timing controller, video DMA output channel; then the
// input's timing read back from the receiver.
#include "adv7511_im.h"
#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "board_fixture.h"
#include "hw/iic_regs.h"
#include "hw/vdma_regs.h"
#include "hw/vtc_regs.h"
#include "i2c_im.h"
#include "vboard/vdma_model.h"
#include "vboard/vtc_model.h"
#include "vdma.h"
#include "vtc.h"

namespace {

constexpr u8 OUTPUT_MODE = 10; // "3840x1080p30"

TEST(DriverBringUp, StartUpSequenceSucceedsOnTheBoard)
{
    open_board();
    const UINTPTR iic = map_device_window(IIC_PHYS_BASE);
    ASSERT_NE(iic, 0u);
    testing::internal::CaptureStdout();

    ASSERT_EQ(i2c_im_init(iic), 0);
    ASSERT_EQ(adv7611_im_init(iic, adv7611_im_edid, 0), 0);
    const vtc_timing_t& row = vtc_resolutions[OUTPUT_MODE];
    adv7511_timing_t out = {row.hav, row.hfp, row.hsw, row.hbp, row.hsp,
                            row.vav, row.vfp, row.vsw, row.vbp, row.vsp};
    ASSERT_EQ(adv7511_im_init(iic, &out, 0x20, 0), 0);

    static vtc_t vtc;
    // Copies of the configuration entries, so that other tests still find the tables unchanged.
    ASSERT_NE(XVtc_LookupConfig(0), nullptr);
    XVtc_Config vtc_config = *XVtc_LookupConfig(0);
    vtc_config.BaseAddress = map_device_window(VTC_PHYS_BASE);
    ASSERT_EQ(XVtc_CfgInitialize(&vtc.inst, &vtc_config, vtc_config.BaseAddress), 0);
    vtc.timing_sel = OUTPUT_MODE;
    vtc_init_gen(&vtc);

    static vdma_t vdma;
    vdma.dev_id = 0;
    vdma.fb_base = 0x20000000;
    vdma.fb_num = 8;
    vdma.storage_res = {3840, 1200};
    vdma.tx_pix_bytes = 2;
    ASSERT_NE(XAxiVdma_LookupConfig(vdma.dev_id), nullptr);
    XAxiVdma_Config vdma_config = *XAxiVdma_LookupConfig(vdma.dev_id);
    vdma_config.BaseAddress = map_device_window(VDMA_PHYS_BASE);
    ASSERT_EQ(XAxiVdma_CfgInitialize(&vdma.inst, &vdma_config, vdma_config.BaseAddress), 0);
    XAxiVdma_ChannelReset(&vdma.inst.ReadChannel);
    XAxiVdma_ChannelReset(&vdma.inst.WriteChannel);
    vdma.tx_timing.res = {row.hav, row.vav};
    vdma.tx_offset = {0, 0};
    ASSERT_EQ(vdma_tx_init(&vdma), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const vb_vtc_timing gen = vb_vtc_generator();
    EXPECT_TRUE(gen.enabled);
    EXPECT_EQ(gen.h_total, 4090);
    EXPECT_EQ(gen.v_total, 1220);
    EXPECT_TRUE(vb_vdma.mm2s.started);

    adv7611_im_timing_t in{};
    ASSERT_EQ(adv7611_im_get_timing(iic, &in), 0);
    EXPECT_EQ(in.hav, 3840u);
    EXPECT_EQ(in.vav, 1080u);
    EXPECT_EQ(in.is_interlaced, 0u);
    EXPECT_EQ(in.is_encrypted, 0u);
}

} // namespace
