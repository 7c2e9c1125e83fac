// Register layout of the video DMA engine (byte offsets into its 4 KiB window, 32-bit registers).
// MM2S is the read channel (a frame store to the HDMI output), S2MM the write channel (the HDMI
// input into a frame store). Shared by the DMA driver, the vendor-driver stand-in and the model.
#pragma once
#include "plat/types.h"

constexpr u32 VDMA_PHYS_BASE = 0x80020000u;
constexpr u32 VDMA_MAX_FRAME_STORES = 8;

constexpr u32 VDMA_MM2S_DMACR = 0x00;
constexpr u32 VDMA_MM2S_DMASR = 0x04;
constexpr u32 VDMA_PARKPTR = 0x28;
constexpr u32 VDMA_S2MM_DMACR = 0x30;
constexpr u32 VDMA_S2MM_DMASR = 0x34;
constexpr u32 VDMA_MM2S_VSIZE = 0x50;
constexpr u32 VDMA_MM2S_HSIZE = 0x54;
constexpr u32 VDMA_MM2S_STRD_FRMDLY = 0x58;
constexpr u32 VDMA_MM2S_START_ADDR0 = 0x5C; // store k at + 4k
constexpr u32 VDMA_S2MM_VSIZE = 0xA0;
constexpr u32 VDMA_S2MM_HSIZE = 0xA4;
constexpr u32 VDMA_S2MM_STRD_FRMDLY = 0xA8;
constexpr u32 VDMA_S2MM_START_ADDR0 = 0xAC; // store k at + 4k
constexpr u32 VDMA_S2MM_HSIZE_STATUS = 0xF0;
constexpr u32 VDMA_S2MM_VSIZE_STATUS = 0xF4;

// Offsets of a channel's registers from its control register (MM2S at 0x00, S2MM at 0x30).
constexpr u32 VDMA_CH_MM2S = 0x00;
constexpr u32 VDMA_CH_S2MM = 0x30;
constexpr u32 VDMA_CH_CR = 0x00;
constexpr u32 VDMA_CH_SR = 0x04;

// Control register bits.
constexpr u32 VDMA_CR_RUN = 0x01;
constexpr u32 VDMA_CR_CIRCULAR = 0x02;
constexpr u32 VDMA_CR_RESET = 0x04;     // self-clearing when the reset completes
constexpr u32 VDMA_CR_GENLOCK = 0x08;
constexpr u32 VDMA_CR_FRAME_COUNT = 0x10;
constexpr u32 VDMA_CR_FSYNC_SRC_SHIFT = 5; // bits 6:5
constexpr u32 VDMA_CR_FSYNC_SRC_MASK = 0x60;
constexpr u32 VDMA_CR_GENLOCK_SRC = 0x80; // 1: internal genlock source

// Status register bits; the error bits are cleared by writing 1 to them.
constexpr u32 VDMA_SR_HALTED = 0x0001;
constexpr u32 VDMA_SR_DMA_INT_ERR = 0x0010;
constexpr u32 VDMA_SR_DMA_SLV_ERR = 0x0020;
constexpr u32 VDMA_SR_DMA_DEC_ERR = 0x0040;
constexpr u32 VDMA_SR_SOF_EARLY_ERR = 0x0080;
constexpr u32 VDMA_SR_EOL_EARLY_ERR = 0x0100;
constexpr u32 VDMA_SR_SG_SLV_ERR = 0x0200;
constexpr u32 VDMA_SR_SG_DEC_ERR = 0x0400;
constexpr u32 VDMA_SR_SOF_LATE_ERR = 0x0800;
constexpr u32 VDMA_SR_ERR_IRQ = 0x4000;
constexpr u32 VDMA_SR_EOL_LATE_ERR = 0x8000;
constexpr u32 VDMA_S2MM_ERR_MASK = 0xCFF0;
constexpr u32 VDMA_MM2S_ERR_MASK = 0x46F0;

// STRD_FRMDLY fields.
constexpr u32 VDMA_STRIDE_MASK = 0xFFFF;
constexpr u32 VDMA_FRMDLY_SHIFT = 24;
constexpr u32 VDMA_FRMDLY_MASK = 0x1F000000;

// PARKPTR fields: park references (written) and the stores in use (read only).
constexpr u32 VDMA_PARK_RD_REF_SHIFT = 0;   // bits 4:0, read channel
constexpr u32 VDMA_PARK_WR_REF_SHIFT = 8;   // bits 12:8, write channel
constexpr u32 VDMA_PARK_RD_STORE_SHIFT = 16; // bits 20:16
constexpr u32 VDMA_PARK_WR_STORE_SHIFT = 24; // bits 28:24
constexpr u32 VDMA_PARK_FIELD_MASK = 0x1F;

// Field widths of the size registers (written values are masked to them).
constexpr u32 VDMA_VSIZE_MASK = 0x1FFF;  // 13 bits: 1 to 8191 lines
constexpr u32 VDMA_HSIZE_MASK = 0xFFFF;  // 16 bits: bytes per line

// Frame-sync sources (control bits 6:5).
constexpr u32 VDMA_FSYNC_SRC_FSYNC = 0;       // the channel's own frame-sync input
constexpr u32 VDMA_FSYNC_SRC_OTHER_FSYNC = 1; // the other channel's frame sync
constexpr u32 VDMA_FSYNC_SRC_S2MM_TUSER = 2;  // write channel only: TUSER start of frame

// Each channel's block of size and address registers: MM2S from 0x50, S2MM from 0xA0.
constexpr u32 VDMA_SIZES_MM2S = 0x50;
constexpr u32 VDMA_SIZES_S2MM = 0xA0;
constexpr u32 VDMA_SZ_VSIZE = 0x00;
constexpr u32 VDMA_SZ_HSIZE = 0x04;
constexpr u32 VDMA_SZ_STRD_FRMDLY = 0x08;
constexpr u32 VDMA_SZ_START_ADDR0 = 0x0C; // store k at + 4k
// Address slots of a channel block (the engine of this design has VDMA_MAX_FRAME_STORES stores).
constexpr u32 VDMA_START_ADDR_SLOTS = 16;

// PARKPTR: the write-only-by-software reference fields.
constexpr u32 VDMA_PARK_REF_MASK = (VDMA_PARK_FIELD_MASK << VDMA_PARK_RD_REF_SHIFT) |
                                   (VDMA_PARK_FIELD_MASK << VDMA_PARK_WR_REF_SHIFT);

// Alignments that the engine of this design takes (64-bit memory words, 16-bit streams and no
// data realignment): line lengths of the write channel and every stride and store address are
// multiples of the memory word, line lengths of the read channel multiples of the stream word.
constexpr u32 VDMA_S2MM_HSIZE_ALIGN = 8;
constexpr u32 VDMA_MM2S_HSIZE_ALIGN = 2;
constexpr u32 VDMA_STRIDE_ALIGN = 8;
constexpr u32 VDMA_ADDR_ALIGN = 8;

// Largest frame delay (STRD_FRMDLY) and park reference the driver programs.
constexpr u32 VDMA_FRAME_DELAY_MAX = 15;
constexpr u32 VDMA_PARK_INDEX_MAX = 15;
