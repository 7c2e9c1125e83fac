// The timing controller on the virtual board: a register file with the layout of hw/vtc_regs.h.
//
// Behaviour of the model:
// - Power-on (board open, or a write of the control register's reset bit 31): every register 0,
//   generator stopped. The reset bit clears itself at once; under the fault vtc-reset-stuck it
//   stays set for good (until the board is opened again) and the core counts as held in reset.
//   The other bits of a write that sets the reset bit are dropped. A core stuck in reset keeps
//   resetting on every control write that carries bit 31 back (as a read-modify-write does).
// - Control register: stored as written. Bit 2 alone runs the generator; the software-enable
//   (bit 0), register-update (bit 1) and detector-enable (bit 3) bits are stored only, since the
//   model applies every generator register at once. The source-select bits are stored and
//   reported below; the generator always runs from its own registers.
// - Status register: a plain register (the value written is kept), except bit 8 (locked), which
//   reads 1 while the generator runs (enabled and not held in reset) and ignores writes.
// - Error register: a plain register; the model raises no error of its own.
// - Detector block (0x020-0x05F): loopback. While the generator runs, each detector register
//   reads the generator register of the same offset in its block: the detector measures the
//   generator's own output. While it does not run, the detector reads 0. Writes are ignored.
// - Generator block and every other offset: plain registers.
#pragma once
#include <cstdint>

// What the generator has been programmed with, decoded into the numbers of a video mode.
// Positions count from the start of the active area, as the generator registers do; the
// differences are signed so that a mis-ordered programming shows as a negative porch.
struct vb_vtc_timing {
    bool enabled; // the generator runs: enable bit set, not held in reset
    int32_t h_active, h_front_porch, h_sync_width, h_back_porch, h_total;
    int32_t v_active, v_front_porch, v_sync_width, v_back_porch, v_total; // field 0
    int32_t v1_total;
    // 1: active high.
    bool active_chroma_pol, active_video_pol, field_id_pol, vblank_pol, vsync_pol, hblank_pol,
        hsync_pol;
    bool interlaced;
    uint32_t source_select; // the VTC_CTL_SRC_* bits of the control register
};

vb_vtc_timing vb_vtc_generator();
