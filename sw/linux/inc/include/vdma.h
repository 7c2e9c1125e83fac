// Video DMA channel set-up, error clearing and reporting, and register dump.
//
// The input channel (S2MM, the write channel) stores the HDMI input picture in the frame stores,
// the output channel (MM2S, the read channel) reads a frame store for the HDMI output. The driver
// keeps no state: everything lives in the caller's vdma_t record and in the engine's registers.
//
// Frame-store geometry: the line stride is the smallest power of two of at least 1024 bytes that
// holds a storage line; the store size the smallest power of two of at least 256 KiB that holds
// the storage lines at that stride. Sizes above 2^31 bytes have no such power of two in 32 bits:
// the alignment functions return VDMA_ALIGN_TOO_BIG (0) for them, and a set-up on such a storage
// resolution is refused by its size check.
//
// Set-ups (vdma_rx_init, vdma_tx_init) return 0 on success and 1 on failure. They refuse, before
// any register or record is touched:
// - a fb_num other than the engine's VDMA_MAX_FRAME_STORES stores ("Cannot use %u VDMA RX frame
//   stores ... ", TX likewise);
// - a picture that does not fit its frame store: the picture's lines (below its vertical offset)
//   at the store's stride must lie within the store size, and a line's bytes plus the horizontal
//   offset in bytes within the stride. The refusal prints the error line and the size line; the
//   size line gives the two figures compared: the stride and the line's bytes with its
//   horizontal offset when a line does not fit, otherwise the store size and the picture's
//   lines (with the vertical offset) at the stride; a storage size without a 32-bit stride or
//   store size counts as 0 bytes.
// A failing driver step prints its text ending in " ... " without a line end (the caller ends
// the line) and returns 1 at once, leaving the steps done so far as they are.
#pragma once
#include "plat/types.h"
#include "vendor/vdma_driver.h"

struct vdma_resolution_t {
    u32 x; // width in pixels
    u32 y; // height in lines
};

struct vdma_timing_t {
    vdma_resolution_t res;
    u32 hfp, hsw, hbp, hsp, vfp, vsw, vbp, vsp;
};

// Position of the picture inside a frame store, in pixels and lines.
struct vdma_frame_offset_t {
    u32 x;
    u32 y;
};

struct struct_vdma_t {
    u16 dev_id;
    UINTPTR fb_base; // physical address of frame store 0
    u32 fb_num;
    XAxiVdma inst;
    // Kept for the life of the process: the vendor driver may raise sizes inside them.
    XAxiVdma_DmaSetup tx_setup;
    XAxiVdma_DmaSetup rx_setup;
    u8 tx_pix_bytes;
    u8 rx_pix_bytes;
    vdma_resolution_t storage_res; // frame-store size in pixels
    vdma_timing_t tx_timing;
    vdma_timing_t rx_timing;
    vdma_frame_offset_t tx_offset;
    vdma_frame_offset_t rx_offset;
};
typedef struct struct_vdma_t vdma_t;

constexpr u32 VDMA_ALIGN_TOO_BIG = 0;

u32 vdma_align_stride(u32 width, u8 pix_bytes);
u32 vdma_align_storage_size(u32 height, u32 stride);

int vdma_rx_init(vdma_t* vdma);
int vdma_tx_init(vdma_t* vdma);

// Always 0.
int vdma_rx_stop(XAxiVdma* inst);
int vdma_tx_stop(XAxiVdma* inst);
int vdma_rx_start(XAxiVdma* inst);
int vdma_tx_start(XAxiVdma* inst);

// Writes exactly the error bits of both status registers as 1, input channel first.
void vdma_clr_errors(vdma_t* vdma);
// Lists and clears the error bits; the input channel's in the upper half of the result, the
// output channel's in the lower half; 0 (nothing written) when none is set.
u32 vdma_check_err(vdma_t* vdma);
void vdma_print_registers(vdma_t* vdma);
