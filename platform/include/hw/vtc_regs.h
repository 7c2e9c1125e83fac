// Register layout of the timing controller (byte offsets into its 4 KiB window, 32-bit registers).
// Shared by the timing-controller driver, the vendor-driver stand-in and the model.
//
// Packed registers hold two 13-bit values: the first in bits 12:0, the second in bits 28:16.
// Generator block (the detector block has the same layout 0x40 lower, 0x020-0x048):
//   0x060 active size      H active | V active (field 0)
//   0x068 encoding         bit 6 interlaced
//   0x06C polarity         VTC_POL_* bits
//   0x070 horizontal size  H total
//   0x074 vertical size    V total field 0 | V total field 1
//   0x078 horizontal sync  H sync start | H sync end
//   0x07C F0 vblank        H position where vertical blanking starts | ends (field 0)
//   0x080 F0 vsync         V sync start line | V sync end line (field 0)
//   0x084 F1 vblank, 0x088 F1 vsync: the same for field 1
#pragma once
#include "plat/types.h"

constexpr u32 VTC_PHYS_BASE = 0x80010000u;

constexpr u32 VTC_CTL = 0x000;
constexpr u32 VTC_STATUS = 0x004;
constexpr u32 VTC_ERROR = 0x008;

constexpr u32 VTC_DET_BASE = 0x020;
constexpr u32 VTC_GEN_BASE = 0x060;
constexpr u32 VTC_BLOCK_SIZE = 0x040; // span of the detector or the generator block
// Offsets within the generator or detector block.
constexpr u32 VTC_ACTIVE_SIZE = 0x00;
constexpr u32 VTC_ENCODING = 0x08;
constexpr u32 VTC_POLARITY = 0x0C;
constexpr u32 VTC_HSIZE = 0x10;
constexpr u32 VTC_VSIZE = 0x14;
constexpr u32 VTC_HSYNC = 0x18;
constexpr u32 VTC_F0_VBLANK_H = 0x1C;
constexpr u32 VTC_F0_VSYNC_V = 0x20;
constexpr u32 VTC_F1_VBLANK_H = 0x24;
constexpr u32 VTC_F1_VSYNC_V = 0x28;

constexpr u32 VTC_FIELD_MASK = 0x1FFF;
constexpr u32 VTC_SECOND_SHIFT = 16;
constexpr u32 VTC_ENC_INTERLACED = 0x40;

// Control register.
constexpr u32 VTC_CTL_SW_ENABLE = 0x00000001;
constexpr u32 VTC_CTL_REG_UPDATE = 0x00000002;
constexpr u32 VTC_CTL_GEN_ENABLE = 0x00000004;
constexpr u32 VTC_CTL_DET_ENABLE = 0x00000008;
constexpr u32 VTC_CTL_RESET = 0x80000000;
// Source-select bits (1: the generator uses its own register for that value).
constexpr u32 VTC_CTL_SRC_HTOTAL = 1u << 8;
constexpr u32 VTC_CTL_SRC_HFRONTPORCH = 1u << 9;
constexpr u32 VTC_CTL_SRC_HSYNC = 1u << 10;
constexpr u32 VTC_CTL_SRC_HBACKPORCH = 1u << 11;
constexpr u32 VTC_CTL_SRC_HACTIVE = 1u << 12;
constexpr u32 VTC_CTL_SRC_VTOTAL = 1u << 13;
constexpr u32 VTC_CTL_SRC_VFRONTPORCH = 1u << 14;
constexpr u32 VTC_CTL_SRC_VSYNC = 1u << 15;
constexpr u32 VTC_CTL_SRC_VBACKPORCH = 1u << 16;
constexpr u32 VTC_CTL_SRC_VACTIVE = 1u << 17;
constexpr u32 VTC_CTL_SRC_VCHROMA = 1u << 18;
constexpr u32 VTC_CTL_SRC_VBLANK_POL = 1u << 19;
constexpr u32 VTC_CTL_SRC_HBLANK_POL = 1u << 20;
constexpr u32 VTC_CTL_SRC_VSYNC_POL = 1u << 21;
constexpr u32 VTC_CTL_SRC_HSYNC_POL = 1u << 22;
constexpr u32 VTC_CTL_SRC_ACTIVE_VIDEO_POL = 1u << 23;
constexpr u32 VTC_CTL_SRC_ACTIVE_CHROMA_POL = 1u << 24;
constexpr u32 VTC_CTL_SRC_FIELD_ID_POL = 1u << 25;
constexpr u32 VTC_CTL_SRC_INTERLACED = 1u << 26;
constexpr u32 VTC_CTL_SRC_MASK = 0x07FFFF00; // bits 26:8, every source-select bit

// Status register.
constexpr u32 VTC_STATUS_LOCKED = 0x100;
// The status bits that the lock check writes back (bits 15:14 and 7:0).
constexpr u32 VTC_STATUS_WRITE_BACK_MASK = 0x0000C0FF;

// Error register: bits 21:16, which the lock check writes back as 0.
constexpr u32 VTC_ERROR_LOCK_LOSS_MASK = 0x003F0000;

// Polarity register bits.
constexpr u32 VTC_POL_FIELD_ID = 0x01;
constexpr u32 VTC_POL_VBLANK = 0x02;
constexpr u32 VTC_POL_HBLANK = 0x04;
constexpr u32 VTC_POL_VSYNC = 0x08;
constexpr u32 VTC_POL_HSYNC = 0x10;
constexpr u32 VTC_POL_ACTIVE_VIDEO = 0x20;
constexpr u32 VTC_POL_ACTIVE_CHROMA = 0x40;
