// The HDMI receiver on the I2C bus (vboard/models/hdmi_rx.cpp); behaviour in vboard/iic_model.h.
//
// What the bring-up must leave in the receiver before it locks and sends a picture, as the chip
// needs it for this system's input (the values of the system's set-up tables):
// - IO map 0x01 = 0x06: primary mode HDMI graphics, the kind of signal the source sends;
// - IO map 0x0C = 0x42: the chip powered up (its power-down bit 5 clear);
// - the EDID offered on the display data channel (repeater map 0x74 bit 0 set) and valid when the
//   hot-plug line rises, since the source reads it then and sends nothing without a good one
//   (vboard/source.h).
// Then the receiver locks VB_RX_LOCK_DELAY_NS after the latest of hot plug rising, its reset
// ending and the two IO registers above reaching their values, while the source's signal can be
// locked. Its video output carries the picture only while, in addition:
// - IO map 0x03 = 0x80: the output bus formatted as 16-bit YCbCr 4:2:2, the stream the DMA's
//   write channel takes;
// - IO map 0x15 = 0x80: the pixel, sync and clock outputs driven (not tri-stated).
// A register holding any other value (the power-on 0 of a row never written included) leaves
// the receiver without lock or without picture.
#pragma once
#include <cstdint>
#include <string>

#include "plat/types.h"
#include "vboard/source.h"

// Board time from the receiver being ready (above) with a sending source until it reports lock.
constexpr uint64_t VB_RX_LOCK_DELAY_NS = 300000000;
// The receiver measures the TMDS clock in steps of 1/128 MHz.
constexpr double VB_RX_TMDS_STEPS_PER_MHZ = 128.0;

constexpr u8 VB_RX_IO_PRIMARY_MODE = 0x01;
constexpr u8 VB_RX_PRIMARY_MODE_HDMI_GRAPHICS = 0x06;
constexpr u8 VB_RX_IO_POWER = 0x0C;
constexpr u8 VB_RX_POWERED_UP = 0x42;
constexpr u8 VB_RX_IO_OUTPUT_FORMAT = 0x03;
constexpr u8 VB_RX_OUTPUT_16BIT_422 = 0x80;
constexpr u8 VB_RX_IO_OUTPUT_DRIVE = 0x15;
constexpr u8 VB_RX_OUTPUTS_DRIVEN = 0x80;
constexpr u8 VB_RX_REPEATER_EDID_ENABLE = 0x74; // in the repeater map
constexpr u8 VB_RX_EDID_ENABLED = 0x01;

// The expander's lines to the receiver and the input connector changed (or not).
void vb_hdmi_rx_lines(bool reset_released, bool hot_plug);
// Why the receiver's status registers cannot hold the measured timing of source `s` (its active
// width or height above their 13-bit fields, or its TMDS clock above the 16-bit field of
// 1/128 MHz steps, 511.99 MHz), so that the read-out would show other numbers; empty when they
// can.
std::string vb_hdmi_rx_cannot_measure(const vb_source_state& s);
// True while the receiver is locked to the source's signal.
bool vb_hdmi_rx_locked();
// True while the receiver sends the source's picture on its video output to the DMA.
bool vb_hdmi_rx_video();
