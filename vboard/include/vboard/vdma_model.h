// The virtual board's video DMA engine (register layout: hw/vdma_regs.h).
//
// Registers:
// - Control (MM2S 0x00, S2MM 0x30): bit 0 run, 1 circular, 2 reset, 3 genlock, 4 frame counter,
//   6:5 frame-sync source, 7 internal genlock source; the other bits are kept as written. Writing
//   bit 2 resets that channel (only that one): control 0, errors cleared, sizes, stride and
//   addresses 0, park reference and store in use 0, halted. The reset completes at once, so bit 2
//   reads 0 again; under the fault vdma-reset-stuck it never completes: bit 2 stays set and the
//   channel stays halted whatever is written.
// - Status (0x04, 0x34): bit 0 halted, set after reset and whenever the run bit is clear (and,
//   under vdma-halted:mm2s or vdma-halted:s2mm, always for that channel). Error bits (the
//   channel's error mask of hw/vdma_regs.h) are cleared by writing 1 to them; other bits
//   ignore writes.
// - PARKPTR (0x28): bits 4:0 and 12:8 the park references as written; bits 20:16 and 28:24 the
//   stores in use, read only.
// - Sizes: VSIZE 13 bits, HSIZE 16 bits, STRD_FRMDLY stride 15:0 and frame delay 28:24, start
//   addresses of stores 0-7 from 0x5C (MM2S) and 0xAC (S2MM); slots 8-15 read back as written
//   and are not used. S2MM_HSIZE_STATUS / S2MM_VSIZE_STATUS (0xF0, 0xF4, read only) give the
//   bytes per line and the lines of the last picture the write channel stored (0 before any).
//   Any other offset reads back what was last written there.
//
// Channel life: the run bit clears the halted bit at once (unless that channel's halted fault
// is injected); the channel starts when its vertical size is written while it runs. Clearing
// the run bit stops it. Frame delay, genlock and the frame-sync source are kept in the registers
// but do not change the timing.
//
// What the core takes (the data width of this design: 64-bit memory words, VB_VDMA_WORD_BYTES,
// 16-bit stream words, no data realignment). A set-up that breaks one of these rules is refused
// when the channel starts and at every frame boundary (registers changed while it runs count
// from the next one): the channel sets its internal error (DMAIntErr) with ErrIrq, clears its run
// bit (halted) and moves nothing; vb_vdma_channel::refused names the rule.
// - no zero size: vertical size and line length at least 1 (a vertical size of 0 written while
//   the channel runs is refused at once);
// - a stride no shorter than the line;
// - the line length a whole number of bus words: memory words (8 bytes) for the write channel,
//   stream words (2 bytes) for the read channel, which may leave the rest of its last memory
//   word unread;
// - stride and every store's start address a whole number of memory words (8 bytes);
// - a parked channel's park reference below the engine's VB_VDMA_STORES stores.
// A transfer whose lines run into the start of another of the channel's stores is carried out
// (the engine has no way to know) but flagged: vb_vdma_channel::overlaps counts such transfers,
// and the first of each channel start is reported on standard error.
//
// Frame boundaries come from the board clock at the rate of the HDMI source's video mode
// (vboard/source.h: pixel clock over the mode's total pixels a frame; the output runs genlocked
// to it, whether or not the timing controller's generator is enabled), counted from the opening
// of the board; when a test changes the source's mode the boundaries go on from the last one
// passed at the new rate. At each boundary a running channel
// takes up its store: the first boundary after a start takes store 0 in circular mode, later ones
// the next store (mod 8) in circular mode, the parked store otherwise. Then the write channel
// stores the source's picture number k (the board frame number) in its store, but only while
// the HDMI receiver delivers video (cable, lock and the receiver set up, vboard/hdmi_rx_model.h);
// without video it still moves through its stores and stores nothing. The read channel hands its
// store to the monitor (vb_vdma.shown). The source's picture comes from vboard/input_picture.h.
// When several boundaries pass at once (a long sleep), the first and the last eight are taken one
// by one (store moves and transfer checks); those between only advance the stores and the counts,
// since they revisit stores already checked. Each store is drawn once, with the last picture it
// got. Each stored picture's number is written, as a decimal line, to VBOARD_FRAME_FD when set.
//
// Channels that get no frame boundary at all, though they run (they take up no store, so the
// store in use stays where it was, and move nothing):
// - the read channel while the timing controller is held in reset (vtc-reset-stuck,
//   vboard/vtc_model.h): the output has no timing to send a picture with, so the monitor gets
//   none;
// - the write channel of a design without frame sync (vdma-no-fsync): neither a frame-sync input
//   nor the stream's start-of-frame flag tells it where a picture begins, so it never begins one
//   and stores nothing.
//
// Idle skip (vboard/clock.h): the stores in use (PARKPTR 20:16 and 28:24) change only at a
// boundary, and only for a running channel that then takes up another store (fresh, circular,
// or parked elsewhere). A thread that spins on PARKPTR so lets the clock skip to that boundary;
// when no channel will move (halted or stopped channels, parked channels already on their
// stores) nothing is skipped and each read costs its poll.
//
// Every transfer is checked against simulated memory: the store's [address, address +
// (vsize - 1) x stride + hsize) must lie in simulated memory (vb_phys). If it does not, the
// channel sets DMADecErr and ErrIrq, clears its run bit (halted) and writes nothing.
//
// Thread safety: register accesses, the boundary functions and the clock hook take one lock.
// Tests read the global record vb_vdma directly (single-threaded).
#pragma once
#include <cstdint>

#include "hw/vdma_regs.h"

constexpr uint32_t VB_VDMA_STORES = VDMA_MAX_FRAME_STORES;
// The memory word of this design's engine (64 bits).
constexpr uint32_t VB_VDMA_WORD_BYTES = 8;

// Number of frame boundaries that have passed at board time now_ns (now_ns not before the last
// boundary passed).
uint64_t vb_vdma_boundaries_at(uint64_t now_ns);
// The first board time at which boundary k has passed (k not before the last boundary passed).
uint64_t vb_vdma_boundary_ns(uint64_t k);

struct vb_vdma_channel {
    uint32_t cr = 0;           // control register (without the reset bit unless stuck)
    uint32_t errors = 0;       // error bits of the status register
    uint32_t vsize = 0, hsize = 0, strd_frmdly = 0;
    uint32_t start_addr[VDMA_START_ADDR_SLOTS] = {};
    uint32_t park_ref = 0;     // PARKPTR reference field
    uint32_t store = 0;        // store in use
    bool reset_stuck = false;  // the reset never completes
    bool started = false;      // vertical size written while running: transfers at each boundary
    bool fresh = false;        // started and no boundary since
    uint64_t frames = 0;       // transfers done since the channel's last reset
    uint64_t last_frame = 0;   // board frame number of the last transfer
    const char* refused = nullptr; // the rule whose breach halted the channel, null: none
    uint64_t overlaps = 0;     // transfers that ran into another store since the last start
};

// What the read channel handed to the monitor at its last transfer.
struct vb_vdma_shown {
    bool valid = false;
    uint64_t phys = 0;         // physical address of the store
    uint32_t store = 0;
    uint32_t hsize = 0, vsize = 0, stride = 0;
    uint64_t frame = 0;        // board frame number (boundary) at which it was handed
    uint64_t count = 0;        // pictures handed since the board opened
};

struct vb_vdma_state {
    vb_vdma_channel mm2s, s2mm;
    uint64_t boundaries = 0;   // frame boundaries processed since the board opened
    uint64_t pictures = 0;     // pictures the write channel drew into memory
    vb_vdma_shown shown;
    uint32_t hsize_status = 0, vsize_status = 0;
    uint32_t other[1024] = {}; // registers without a meaning, as written
};

extern vb_vdma_state vb_vdma;
