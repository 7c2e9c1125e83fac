// Frame-store rotation.
//
// Both DMA channels run parked, so each stays on the store it was last parked on; the rotation
// re-parks them once per frame and keeps fb_id, which tells every processing step where the
// newest complete input picture is and where to draw. The input stores always satisfy
// {writingFrame, nextInputFrame, inputFrame} = {p + 3, p + 2, p + 1} (mod 8, p =
// previousInputFrame) in one of the three cyclic orders of (p + 3, p + 2, p + 1); both advances
// keep this, which is what bounds the restoration to two frames.
//
// SyncFB gives up after SYNC_FB_MAX_POLLS polls per channel and returns false, so that a missing
// input (no valid HDMI signal at start-up, a halted channel) cannot stop the console's "x" from
// ending the process; the caller reports. Park and error-clearing results are ignored: a park on
// a channel that does not run has nothing to change.
#include "fb_ctrl.h"

#include <cstdio>

fb_id_t fb_id = {7, 6, 5, 4, 3, 2, 1, 0};

namespace {

// True once the channel works on `store`; false after SYNC_FB_MAX_POLLS polls.
bool wait_for_store(vdma_t& vdma, u16 channel, u32 store)
{
    for (u32 poll = 0; poll < SYNC_FB_MAX_POLLS; ++poll) {
        if (XAxiVdma_CurrFrameStore(&vdma.inst, channel) == store)
            return true;
    }
    return false;
}

void park(vdma_t& vdma, u32 store, u16 channel)
{
    XAxiVdma_StartParking(&vdma.inst, static_cast<int>(store), channel);
}

} // namespace

void StartFBParking(vdma_t& vdma)
{
    vdma_clr_errors(&vdma);
    park(vdma, fb_id.writingFrame, VDMA_DIR_WRITE);
    vdma_clr_errors(&vdma);
    park(vdma, fb_id.readingFrame, VDMA_DIR_READ);
    vdma_clr_errors(&vdma);
    printf("Parking started\r\n");
    vdma_clr_errors(&vdma);
}

bool SyncFB(vdma_t& vdma)
{
    // The output channel first: both take up their stores at the same boundary, so once the
    // input channel is there too the whole frame lies ahead.
    if (!wait_for_store(vdma, VDMA_DIR_READ, fb_id.readingFrame))
        return false;
    return wait_for_store(vdma, VDMA_DIR_WRITE, fb_id.writingFrame);
}

void AdvanceFBPassthroughMode(vdma_t& vdma)
{
    u32* const ids[] = {&fb_id.writingFrame,       &fb_id.nextInputFrame, &fb_id.inputFrame,
                        &fb_id.previousInputFrame, &fb_id.nextOutputFrame, &fb_id.outputFrame,
                        &fb_id.readingFrame,       &fb_id.rwIsolationFrame};
    for (u32* id : ids)
        *id = (*id + 1) % vdma.fb_num;
    park(vdma, fb_id.readingFrame, VDMA_DIR_READ);
    park(vdma, fb_id.writingFrame, VDMA_DIR_WRITE);
}

void AdvanceFBVideoMode(vdma_t& vdma)
{
    // The input channel refills the oldest of its three stores; the output channel stays put.
    const u32 w = fb_id.writingFrame;
    const u32 n = fb_id.nextInputFrame;
    const u32 i = fb_id.inputFrame;
    fb_id.writingFrame = i;
    fb_id.nextInputFrame = w;
    fb_id.inputFrame = n;
    park(vdma, fb_id.writingFrame, VDMA_DIR_WRITE);
}

void RestoreFBPassthroughMode(vdma_t& vdma)
{
    // Each pass rotates the input stores by one, so by the invariant at most two passes run,
    // whether or not SyncFB saw the channels arrive.
    while (fb_id.inputFrame != (fb_id.previousInputFrame + 1) % vdma.fb_num) {
        SyncFB(vdma);
        AdvanceFBVideoMode(vdma);
    }
}
