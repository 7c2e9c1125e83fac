// Frame-store rotation: which of the eight frame stores the DMA input channel fills and which one
// the output channel shows, decided once per frame on the main thread.
#pragma once
#include "plat/types.h"
#include "vdma.h"

struct fb_id_t {
    u32 writingFrame;       // the input channel is parked here and fills it from its next frame
    u32 nextInputFrame;     // still being filled during this frame
    u32 inputFrame;         // the newest complete input picture
    u32 previousInputFrame;
    u32 nextOutputFrame;
    u32 outputFrame;        // the hardware path writes its output picture here
    u32 readingFrame;       // the output channel is parked here (the picture on the HDMI output)
    u32 rwIsolationFrame;
};
extern fb_id_t fb_id;

// Polls of each channel's current store before SyncFB gives up: about 0.4 s of board time, a
// dozen frames at the slowest input rate, and short enough that "x" ends the system within a
// second when no video arrives.
constexpr u32 SYNC_FB_MAX_POLLS = 400000;

void StartFBParking(vdma_t& vdma);
// True once the output channel works on readingFrame and then the input channel on writingFrame;
// false when a channel did not get there within SYNC_FB_MAX_POLLS polls (no video arriving).
bool SyncFB(vdma_t& vdma);
void AdvanceFBPassthroughMode(vdma_t& vdma);
void AdvanceFBVideoMode(vdma_t& vdma);
void RestoreFBPassthroughMode(vdma_t& vdma);
