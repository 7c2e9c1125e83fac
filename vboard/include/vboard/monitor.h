// The monitor on the HDMI output: writes the picture the DMA read channel shows as monitor.png in
// the directory of VBOARD_MONITOR, at most twice a second and once more at exit.
#pragma once

// Called when the board opens.
void vb_monitor_reset();
