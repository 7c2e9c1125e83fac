// The HDMI receiver on the I2C bus (vboard/models/hdmi_rx.cpp); behaviour in vboard/iic_model.h.
#pragma once
#include <cstdint>

#include "plat/types.h"

// Board time from hot plug rising (or the receiver leaving reset, whichever is later) with a
// connected source until the receiver reports lock.
constexpr uint64_t VB_RX_LOCK_DELAY_NS = 300000000;

// The expander's lines to the receiver and the input connector changed (or not).
void vb_hdmi_rx_lines(bool reset_released, bool hot_plug);
// True while the receiver is locked to the source's signal.
bool vb_hdmi_rx_locked();
