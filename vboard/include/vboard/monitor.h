// The monitor on the HDMI output: writes the picture the DMA read channel shows as monitor.png in
// the directory of VBOARD_MONITOR, at most twice a second and once more at exit.
//
// - The picture is the store the read channel handed over at its last transfer (vb_vdma.shown):
//   vsize lines of hsize bytes, stride bytes apart, two bytes a pixel (luma, then chroma: Cb at
//   even pixels, Cr at odd ones). An odd pixel at the end of a line has no chroma pair and is
//   left out. The colour is limited-range BT.709 (input_picture.h), converted to RGB as
//     R = 255/219 (Y - 16) + 1.5748 x 255/224 (Cr - 128)
//     G = 255/219 (Y - 16) - 0.1873 x 255/224 (Cb - 128) - 0.4681 x 255/224 (Cr - 128)
//     B = 255/219 (Y - 16) + 1.8556 x 255/224 (Cb - 128)
//   rounded and clamped to 0-255: luma 16 is black, 235 white.
// - Taken when board time moves (a clock hook) and a picture was handed over since the last one
//   taken, at most once per half second of wall-clock time; the first picture after the board
//   opens is taken at once. The hook only copies the picture out of the store; a writer thread
//   converts, encodes (fast PNG compression) and writes it, so the board's frames keep their pace.
//   The writer keeps only the newest picture: one taken while it is still busy replaces one that
//   waits. A picture that cannot be written counts like a written one for the pace, and the first
//   failure on a board is reported on standard error ("VBOARD_MONITOR: cannot write PATH: WHY").
// - At process exit the writer ends after the picture in hand, and the last picture handed over
//   is written again, with what its store holds then.
// - The file is written as monitor.png.tmp and renamed, so a reader never sees half a picture.
// - No monitor directory: no hook, nothing is written. The board makes the directory when it
//   opens (vboard/board.h).
#pragma once
#include <cstdint>
#include <string>

// Called when the board opens: drops what the last board's monitor had not written yet. False,
// with the reason in ERROR naming the resource, when the writer thread cannot start.
bool vb_monitor_reset(std::string* error);

struct vb_monitor_stats {
    uint64_t taken = 0;   // pictures the hook copied out of a store since the board opened
    uint64_t written = 0; // files written
    uint64_t failed = 0;  // writes that failed
};
vb_monitor_stats vb_monitor_stats_now();

// Returns once the writer has nothing left to write (or, while held, nothing in hand).
void vb_monitor_flush();
// A held writer takes no picture, across board openings too, until let go; tests hold it to see
// what the hook alone does.
void vb_monitor_hold(bool held);
