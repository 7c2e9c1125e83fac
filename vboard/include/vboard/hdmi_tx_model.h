// The HDMI transmitter on the I2C bus (vboard/models/hdmi_tx.cpp); behaviour in vboard/iic_model.h.
#pragma once
#include "plat/types.h"

// Hot-plug status: bit 7 hot plug and bit 6 sink sense read set (a sink is always connected);
// bits 5:0 are interrupt flags, a 1 written clears the flag.
constexpr u8 VB_TX_REG_HPD_STATUS = 0x96;
constexpr u8 VB_TX_SINK_CONNECTED = 0xC0;
constexpr u8 VB_TX_INTERRUPT_FLAGS = 0x3F;

// The expander's power-down line changed (or not); entering power-down resets the register file.
void vb_hdmi_tx_power_down(bool down);
