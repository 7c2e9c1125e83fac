// The timing controller on the virtual board: a register file with the layout of hw/vtc_regs.h.
//
// Behaviour of the model:
// - Power-on (board open, or a write of the control register's reset bit 31): every register 0,
//   generator stopped. The reset bit clears itself at once. Under the fault vtc-reset-stuck the
//   core never leaves reset: from the board's opening on, and after every software reset, bit 31
//   reads set and the core counts as held in reset (until the board is opened again), so its
//   generator never runs, whatever is enabled, and the HDMI output gets no timing (the video
//   DMA's read channel then moves no picture, vboard/vdma_model.h). The other bits of a write
//   that sets the reset bit are dropped. A core stuck in reset keeps resetting on every control
//   write that carries bit 31 back (as a read-modify-write does).
// - Control register: stored as written. Bit 2 runs the generator, bit 3 the detector. The
//   software-enable bit 0 is stored only. The source-select bits are stored and reported below;
//   the generator always runs from its own registers.
// - Generator registers are shadowed: a write lands in the register file (and reads back from
//   it), while the generator runs on active copies. The copies take the register file's values
//   at a frame start of the generator while the register-update bit (control bit 1) is set; with
//   the bit clear, new values wait. The generator has a frame start when it is enabled (bit 2
//   rising) and then after every frame of its active timing at the design's video clock
//   (VB_VTC_PIXEL_CLOCK_HZ); active totals of 0 give no further frame starts.
// - Detector block (0x020-0x05F): the timing of the HDMI input it is wired to. While the detector
//   is enabled and the HDMI receiver is locked (vboard/hdmi_rx_model.h), it reports the source's
//   mode (vboard/source.h) in the generator's layout: active size, totals, horizontal sync start
//   and end, vertical blanking from the end of the active width, all polarities active high but
//   the syncs, which follow the source's (field-id low), the interlaced flag, field 1 as field 0
//   for an interlaced source and 0 otherwise. It reports the vertical sync start and end one line
//   before the generator's positions for the same timing (it latches them on the line before);
//   the driver's read-out adds the line back. Otherwise every detector register reads 0. Writes
//   are ignored.
// - Status register: a plain register (the value written is kept), except bit 8 (locked), which
//   reads 1 while the detector is locked to the input (enabled, not held in reset, receiver
//   locked) and ignores writes.
// - Error register: a plain register; the model raises no error of its own.
// - Every other offset: a plain register.
#pragma once
#include <cstdint>

// The video clock of the output path in this design (the 3840x1080p30 mode's pixel clock).
constexpr uint64_t VB_VTC_PIXEL_CLOCK_HZ = 148500000;

// A generator timing decoded into the numbers of a video mode. Positions count from the start of
// the active area, as the generator registers do; the differences are signed so that a
// mis-ordered programming shows as a negative porch.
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

// What the generator runs now (its active copies).
vb_vtc_timing vb_vtc_generator();
// What the generator registers hold (the shadow values, as written).
vb_vtc_timing vb_vtc_generator_registers();
// The core is held in reset (vtc-reset-stuck): it drives no timing at all.
bool vb_vtc_held_in_reset();
