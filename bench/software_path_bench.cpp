// The software disparity path on one rig frame against the bare library calls doing its work on
// the same frame: two remaps, the matcher, the conversion to the 8-bit picture.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_compare.h"
#include "calibration.h"
#include "fb_ctrl.h"
#include "vboard/rig.h"

namespace {

// Each store line is 8192 bytes, with the luma of pixel c at byte 2*c and the odd bytes left at
// 128; COLS is the width of one view of the side-by-side picture.
constexpr int LINE_BYTES = 8192, COLS = 1920;

struct software_frame {
    std::vector<uint8_t> in, out;
    UINTPTR stores[8];
    cv::Mat rmap[2][2];
    cv::Mat view[2];
};

// A frame store holding a rig picture, the shown store, and the maps of the rig's calibration.
software_frame& frame()
{
    // Built on the first call and kept for the whole run, so the timed loops never pay for
    // rendering or map building.
    static software_frame* f = [] {
        auto* s = new software_frame;
        s->in.assign(static_cast<size_t>(NUMROWS) * LINE_BYTES, 128);
        s->out.assign(s->in.size(), 0);
        const cv::Mat picture = vb_rig_render(100);
        for (int r = 0; r < NUMROWS; ++r)
            for (int c = 0; c < NUMCOLS; ++c)
                s->in[static_cast<size_t>(r) * LINE_BYTES + 2 * c] = picture.at<uint8_t>(r, c);
        for (UINTPTR& store : s->stores)
            store = reinterpret_cast<UINTPTR>(s->out.data());
        // Only the input slot points at the rig picture; every other slot shares the out buffer.
        s->stores[fb_id.inputFrame] = reinterpret_cast<UINTPTR>(s->in.data());
        const vb_rig_truth& t = vb_rig();
        for (int k = 0; k < 2; ++k) {
            // Both paths use these maps from the rig's true calibration, with P's left 3x3 block
            // as the new camera matrix.
            cv::initUndistortRectifyMap(k ? t.M2 : t.M1, k ? t.D2 : t.D1, k ? t.R2 : t.R1,
                                        (k ? t.P2 : t.P1)(cv::Rect(0, 0, 3, 3)),
                                        cv::Size(COLS, NUMROWS), CV_16SC2, s->rmap[k][0],
                                        s->rmap[k][1]);
            // Cloned so that each view is contiguous and stands apart from the rendered picture.
            s->view[k] = picture.colRange(k * COLS, (k + 1) * COLS).clone();
        }
        return s;
    }();
    return *f;
}

void library_path(const software_frame& f, const cv::Ptr<cv::StereoBM>& bm)
{
    cv::Mat rectified[2], disparity16, disparity8;
    for (int k = 0; k < 2; ++k)
        cv::remap(f.view[k], rectified[k], f.rmap[k][0], f.rmap[k][1], cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar());
    bm->compute(rectified[0], rectified[1], disparity16);
    // StereoBM gives disparities times 16; scaling by 0.125 halves that, so a 40-pixel disparity
    // stored as 640 becomes 80.
    disparity16.convertTo(disparity8, CV_8U, 0.125, 0);
    benchmark::DoNotOptimize(disparity8.data);
}

void BM_SoftwarePathVsLibrary(benchmark::State& state)
{
    software_frame& f = frame();
    // The matcher is created and configured once, outside the timed work, so the library side
    // times matching alone.
    cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(128, 23);
    bm->setPreFilterCap(31);
    bm->setUniquenessRatio(15);
    bm->setTextureThreshold(20);
    // The same empty matrix goes to all eight matrix parameters of the system's call.
    cv::Mat unused;
    compare(
        state,
        [&] { stereoBM(f.stores, unused, unused, unused, unused, unused, unused, unused, unused, f.rmap); },
        [&] { library_path(f, bm); });
}
BENCHMARK(BM_SoftwarePathVsLibrary)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
