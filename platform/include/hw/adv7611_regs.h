// Registers of the HDMI receiver that its driver reads and the virtual board encodes: the status
// registers of the IO map and of the map that holds the input timing, and the IO registers that
// give the other register maps their bus addresses. Shared by the receiver driver and the model.
#pragma once
#include "plat/types.h"

// IO map (fixed address I2C_ADDR_HDMI_RX_IO).
constexpr u8 ADV7611_IO_REG_CLOCK_STATUS = 0x6A; // bit 0: input clock detected
constexpr u8 ADV7611_IO_REG_CABLE_STATUS = 0x6F; // bit 0: cable (source +5 V) detected
constexpr u8 ADV7611_IO_CLOCK_DETECTED = 0x01;
constexpr u8 ADV7611_IO_CABLE_DETECTED = 0x01;

// IO registers that assign the other maps' addresses (the 7-bit address shifted left by one; 0
// leaves the map without an address).
constexpr u8 ADV7611_IO_REG_CEC_ADDR = 0xF4;
constexpr u8 ADV7611_IO_REG_INFOFRAME_ADDR = 0xF5;
constexpr u8 ADV7611_IO_REG_DPLL_ADDR = 0xF8;
constexpr u8 ADV7611_IO_REG_REPEATER_ADDR = 0xF9;
constexpr u8 ADV7611_IO_REG_EDID_ADDR = 0xFA;
constexpr u8 ADV7611_IO_REG_HDMI_ADDR = 0xFB;
constexpr u8 ADV7611_IO_REG_CP_ADDR = 0xFD;

// Map addresses the driver assigns.
constexpr u8 ADV7611_ADDR_REPEATER = 0x32;
constexpr u8 ADV7611_ADDR_EDID = 0x36;
constexpr u8 ADV7611_ADDR_HDMI = 0x34;

// HDMI map: input status and measured timing.
constexpr u8 ADV7611_HDMI_REG_STATUS = 0x05;
constexpr u8 ADV7611_HDMI_STATUS_HDMI = 0x80;      // HDMI (not DVI) input
constexpr u8 ADV7611_HDMI_STATUS_ENCRYPTED = 0x40; // HDCP encrypted
constexpr u8 ADV7611_HDMI_STATUS_HSP = 0x20;       // horizontal sync polarity
constexpr u8 ADV7611_HDMI_STATUS_VSP = 0x10;       // vertical sync polarity
constexpr u8 ADV7611_HDMI_REG_HAV_HI = 0x07;       // bits 7 and 5: lock; bits 4:0 high part
constexpr u8 ADV7611_HDMI_REG_HAV_LO = 0x08;
constexpr u8 ADV7611_HDMI_REG_VAV_HI = 0x09;
constexpr u8 ADV7611_HDMI_REG_VAV_LO = 0x0A;
constexpr u8 ADV7611_HDMI_REG_FORMAT = 0x0B;       // bits 7:6 colour depth, bit 5 interlaced
constexpr u8 ADV7611_HDMI_FORMAT_INTERLACED = 0x20;
constexpr unsigned ADV7611_HDMI_FORMAT_DEPTH_SHIFT = 6;
constexpr u8 ADV7611_HDMI_FORMAT_DEPTH_MASK = 0x03;
constexpr u8 ADV7611_HDMI_LOCKED = 0xA0;           // in ADV7611_HDMI_REG_HAV_HI: filter and DE lock
constexpr u8 ADV7611_HDMI_REG_HFP_HI = 0x20;
constexpr u8 ADV7611_HDMI_REG_HFP_LO = 0x21;
constexpr u8 ADV7611_HDMI_REG_HSW_HI = 0x22;
constexpr u8 ADV7611_HDMI_REG_HSW_LO = 0x23;
constexpr u8 ADV7611_HDMI_REG_HBP_HI = 0x24;
constexpr u8 ADV7611_HDMI_REG_HBP_LO = 0x25;
// Vertical fields count half lines (14 bits).
constexpr u8 ADV7611_HDMI_REG_VFP_HI = 0x2A;
constexpr u8 ADV7611_HDMI_REG_VFP_LO = 0x2B;
constexpr u8 ADV7611_HDMI_REG_VSW_HI = 0x2E;
constexpr u8 ADV7611_HDMI_REG_VSW_LO = 0x2F;
constexpr u8 ADV7611_HDMI_REG_VBP_HI = 0x32;
constexpr u8 ADV7611_HDMI_REG_VBP_LO = 0x33;
// TMDS frequency in 1/128 MHz: the high register holds bits 15:8, the low one bits 7:0.
constexpr u8 ADV7611_HDMI_REG_TMDS_HI = 0x51;
constexpr u8 ADV7611_HDMI_REG_TMDS_LO = 0x52;
constexpr u8 ADV7611_H_HI_MASK = 0x1F; // 13-bit horizontal and active-size fields
constexpr u8 ADV7611_V_HI_MASK = 0x3F; // 14-bit vertical blanking fields

// Lock: these bits all set in the OR of ADV7611_IO_REG_CLOCK_STATUS and ADV7611_HDMI_REG_HAV_HI.
constexpr u8 ADV7611_LOCK_MASK = ADV7611_IO_CLOCK_DETECTED | ADV7611_HDMI_LOCKED;
