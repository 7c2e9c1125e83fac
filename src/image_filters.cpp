// The hardware disparity path.
//
// A transfer that fails is only reported by the runtime's wait ("Wait failed"); the call entries
// give no status. So that such a frame cannot leave a half-made picture that looks valid, the
// frame compares the runtime's count of failed waits after each stage and hands nothing further
// to the hardware once a stage has failed: the output store then keeps its previous picture.
#include "image_filters.h"

#include "common/bm_params.h"
#include "hw_calls.h"
#include "main.h"
#include "runtime/hw_runtime.h"
#include "xf_depth_chain_accel.h"

frame8_mat_t inFrameLeft(FRAME_ROWS, FRAME_COLS);
frame8_mat_t inFrameRight(FRAME_ROWS, FRAME_COLS);
grey8_mat_t imgY_left(FRAME_ROWS, VIEW_COLS);
grey8_mat_t imgY_right(FRAME_ROWS, VIEW_COLS);
grey1_mat_t imgY_left1(FRAME_ROWS, VIEW_COLS);
grey4_mat_t imgY_left4(FRAME_ROWS, VIEW_COLS);
grey1_mat_t imgY_right1(FRAME_ROWS, VIEW_COLS);
frame4_mat_t outFrame(FRAME_ROWS, FRAME_COLS);
disp1_mat_t dispMat(FRAME_ROWS, VIEW_COLS);
disp4_mat_t dispMat1(FRAME_ROWS, VIEW_COLS);

namespace {

// Points a record of another word width at the same memory.
template <class To, class From>
void share(To& to, const From& from)
{
    to.data = reinterpret_cast<typename To::word_type*>(from.data);
}

// Takes the three buffers that are still missing; true when all three are there.
bool take_buffers()
{
    if (!imgY_left.data) {
        imgY_left.init(FRAME_ROWS, VIEW_COLS);
        share(imgY_left1, imgY_left);
        share(imgY_left4, imgY_left);
    }
    if (!imgY_right.data) {
        imgY_right.init(FRAME_ROWS, VIEW_COLS);
        share(imgY_right1, imgY_right);
    }
    if (!dispMat.data) {
        dispMat.init(FRAME_ROWS, VIEW_COLS);
        share(dispMat1, dispMat);
    }
    return imgY_left.data && imgY_right.data && dispMat.data;
}

} // namespace

void img_filters(u16* hdmi_in, u16* hdmi_out)
{
    inFrameLeft.data = reinterpret_cast<frame8_mat_t::word_type*>(hdmi_in);
    inFrameRight.data = reinterpret_cast<frame8_mat_t::word_type*>(hdmi_in + RIGHT_VIEW_PIXEL);
    outFrame.data = reinterpret_cast<frame4_mat_t::word_type*>(hdmi_out);
    if (!take_buffers())
        return;
    sbm_state_t bm_state = BM_PARAMS;
    const unsigned long long failed_before = cf_failed_waits();

    _p0_w2_zkycrcb2y_1_async_0(inFrameLeft, imgY_left);
    _p0_w2_zkycrcb2y_1_async_1(inFrameRight, imgY_right);
    sds_wait(0);
    sds_wait(1);
    if (cf_failed_waits() != failed_before)
        return;

    depthchain_accel(imgY_left1, imgY_right1, dispMat, bm_state, cameraMA_l_fix, cameraMA_r_fix,
                     distC_l_fix, distC_r_fix, irA_l_fix, irA_r_fix, CM_SIZE, DC_SIZE);
    if (cf_failed_waits() != failed_before)
        return;

    _p0_w1_zky2ycrcb_1_noasync(dispMat1, imgY_left4, outFrame);
}
