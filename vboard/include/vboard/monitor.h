// The monitor on the HDMI output: writes the picture the DMA read channel shows as monitor.png in
// the directory of VBOARD_MONITOR, at most twice a second and once more at exit.
//
// - The picture is the store the read channel handed over at its last transfer (vb_vdma.shown):
//   vsize lines of hsize bytes, stride bytes apart, two bytes a pixel (luma, then chroma: Cb at
//   even pixels, Cr at odd ones). An odd pixel at the end of a line has no chroma pair and is
//   left out. The colour conversion is the library's YCbCr 4:2:2 one (limited-range BT.601).
// - Written when board time moves (a clock hook) and a picture was handed over since the last
//   write, at most once per half second of wall-clock time; the first picture after the board
//   opens is written at once. At process exit the last picture handed over is written again,
//   with what its store holds then.
// - The file is written as monitor.png.tmp and renamed, so a reader never sees half a picture.
// - No monitor directory: no hook, nothing is written. The directory must exist.
// - The hook runs on whichever thread moves board time, right after the DMA model's own hook.
#pragma once

// Called when the board opens.
void vb_monitor_reset();
