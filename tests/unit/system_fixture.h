// Start-up's bring-up on a fresh board in virtual time, into the system's own records: I2C and
// expander, receiver with its EDID, the DMA instance and output channel, the check's records
// cleared. ARRANGE may change the source before the receiver comes up.
#pragma once
#include "adv7611_edid_im.h"
#include "board_fixture.h"
#include "hw/iic_regs.h"
#include "hw/vdma_regs.h"
#include "i2c_im.h"
#include "main.h"
#include "vboard/source.h"

inline void bring_up_system(void (*arrange)(vb_source_state&) = nullptr)
{
    open_board();
    if (arrange)
        arrange(vb_source());
    im_i2c_ctrl_base = map_device_window(IIC_PHYS_BASE);
    ASSERT_NE(im_i2c_ctrl_base, 0u);
    ASSERT_EQ(i2c_im_init(im_i2c_ctrl_base), 0);
    ASSERT_EQ(adv7611_im_init(im_i2c_ctrl_base, adv7611_im_edid, 0), 0);
    XAxiVdma_Config config = *XAxiVdma_LookupConfig(0);
    config.BaseAddress = map_device_window(VDMA_PHYS_BASE);
    vdma = vdma_t{};
    ASSERT_EQ(XAxiVdma_CfgInitialize(&vdma.inst, &config, config.BaseAddress), 0);
    vdma.fb_base = 0x20000000;
    vdma.fb_num = 8;
    vdma.storage_res = {3840, 1200};
    vdma.tx_pix_bytes = 2;
    vdma.tx_timing.res = {3840, 1080};
    ASSERT_EQ(vdma_tx_init(&vdma), 0);
    adv7611_hp = adv7611_im_hot_plug_t{};
    adv7611_tm = adv7611_im_timing_t{};
}
