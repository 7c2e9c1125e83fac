// The HDMI input as start-up leaves it: the receiver brought up by the system's driver and
// sending the source's picture.
#pragma once
#include <gtest/gtest.h>

#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "board_fixture.h"
#include "hw/iic_regs.h"
#include "i2c_im.h"
#include "vboard/clock.h"
#include "vboard/hdmi_rx_model.h"

inline void bring_up_hdmi_input()
{
    const UINTPTR iic = map_device_window(IIC_PHYS_BASE);
    ASSERT_NE(iic, 0u);
    ASSERT_EQ(i2c_im_init(iic), 0);
    ASSERT_EQ(adv7611_im_init(iic, adv7611_im_edid, 0), 0);
    vb_sleep_ns(VB_RX_LOCK_DELAY_NS);
    ASSERT_TRUE(vb_hdmi_rx_video());
}
