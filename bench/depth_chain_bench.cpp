// The hardware disparity path on the virtual board, one rig frame at a time, through the call
// entries and the hardware-function models, against the bare library doing the software path's
// work on the same frame: two cv::remap calls and cv::StereoBM (created, configured and run, as
// the software path does every frame). Both run on the library's thread pool, so with the same
// thread count. Each benchmark alternates the two and reports both per-frame times and their
// ratio.
//
// The board runs in virtual time: a wait for a hardware function's modelled board time
// (vboard/accel_timing.h) moves the board clock and takes no wall-clock time, so the times below
// are the models' computation on the host, not the modelled hardware (49.77 ms a frame of board
// time). In real time the waits would sleep until the modelled time had passed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_compare.h"
#include "common/image_records.h"
#include "hw_calls.h"
#include "runtime/hw_runtime.h"
#include "vboard/board.h"
#include "vboard/rig.h"

namespace {

constexpr uint64_t FRAME = 100;
constexpr int ROWS = 1080, COLS = 1920;
constexpr size_t LINE_BYTES = 8192;
constexpr size_t RIGHT_VIEW_BYTES = 3840;
constexpr int NDISP = 128, WINDOW = 23, CAP = 31, UNIQUENESS = 15, TEXTURE = 20;

template <typename T>
T* runtime_buffer(size_t bytes)
{
    return static_cast<T*>(sds_alloc_non_cacheable(bytes));
}

// One frame of the hardware path as start-up and the first call of the path leave it: the input
// store holding a rig picture, the three buffers, the records over them, the six tables.
struct hw_frame {
    frame8_mat_t in_left{ROWS, FRAME_COLS}, in_right{ROWS, FRAME_COLS};
    grey8_mat_t grey_left{ROWS, COLS}, grey_right{ROWS, COLS};
    grey1_mat_t grey_left1{ROWS, COLS}, grey_right1{ROWS, COLS};
    grey4_mat_t grey_left4{ROWS, COLS};
    disp1_mat_t disp{ROWS, COLS};
    disp4_mat_t disp4{ROWS, COLS};
    frame4_mat_t out{ROWS, FRAME_COLS};
    sbm_state_t bm{0, WINDOW, CAP, WINDOW, 0, NDISP, TEXTURE, UNIQUENESS, SBM_NDISP_UNIT,
                   NDISP / SBM_NDISP_UNIT, 0};
    cam_fix_t* camera[2];
    cam_fix_t* distortion[2];
    cam_fix_t* inverse[2];
};

// The library's software path on the same frame: the grey views and their maps.
struct library_frame {
    cv::Mat view[2];
    cv::Mat map[2][2];
};

struct bench_state {
    hw_frame hw;
    library_frame lib;
};

// The frame, prepared once and kept for the whole run; null when the virtual board does not open.
bench_state* frame()
{
    static bench_state* s = []() -> bench_state* {
        vb_settings settings;
        settings.realtime = false;
        settings.media = "/tmp/vboard_bench_depth_chain";
        std::string error;
        if (!vboard_open(settings, &error))
            return nullptr;
        auto* b = new bench_state;
        const cv::Mat picture = vb_rig_render(FRAME);
        const vb_rig_truth& t = vb_rig();

        // The side-by-side YCbCr picture; the right view's block runs 3840 bytes past the lines.
        auto* store = runtime_buffer<uint8_t>(ROWS * LINE_BYTES + RIGHT_VIEW_BYTES);
        std::memset(store, 128, ROWS * LINE_BYTES + RIGHT_VIEW_BYTES);
        for (int r = 0; r < ROWS; ++r)
            for (int c = 0; c < 2 * COLS; ++c)
                store[r * LINE_BYTES + 2 * c] = picture.at<uint8_t>(r, c);
        hw_frame& hw = b->hw;
        hw.in_left.data = reinterpret_cast<frame8_mat_t::word_type*>(store);
        hw.in_right.data = reinterpret_cast<frame8_mat_t::word_type*>(store + RIGHT_VIEW_BYTES);
        auto* left = runtime_buffer<uint8_t>(ROWS * COLS);
        auto* right = runtime_buffer<uint8_t>(ROWS * COLS);
        auto* disp = runtime_buffer<uint8_t>(ROWS * COLS * 2);
        hw.grey_left.data = reinterpret_cast<grey8_mat_t::word_type*>(left);
        hw.grey_left1.data = reinterpret_cast<grey1_mat_t::word_type*>(left);
        hw.grey_left4.data = reinterpret_cast<grey4_mat_t::word_type*>(left);
        hw.grey_right.data = reinterpret_cast<grey8_mat_t::word_type*>(right);
        hw.grey_right1.data = reinterpret_cast<grey1_mat_t::word_type*>(right);
        hw.disp.data = reinterpret_cast<disp1_mat_t::word_type*>(disp);
        hw.disp4.data = reinterpret_cast<disp4_mat_t::word_type*>(disp);
        hw.out.data = runtime_buffer<frame4_mat_t::word_type>(ROWS * LINE_BYTES);

        // The calibration as the system loads it: quantised tables, the maps from the values
        // written back.
        library_frame& lib = b->lib;
        for (int k = 0; k < 2; ++k) {
            cv::Mat m = (k ? t.M2 : t.M1).clone(), d = (k ? t.D2 : t.D1).clone();
            const cv::Mat r = k ? t.R2 : t.R1, p = (k ? t.P2 : t.P1)(cv::Rect(0, 0, 3, 3));
            const cv::Mat inverse = (p * r).inv(cv::DECOMP_LU);
            hw.camera[k] = runtime_buffer<cam_fix_t>(CM_SIZE * sizeof(cam_fix_t));
            hw.inverse[k] = runtime_buffer<cam_fix_t>(CM_SIZE * sizeof(cam_fix_t));
            hw.distortion[k] = runtime_buffer<cam_fix_t>(DC_SIZE * sizeof(cam_fix_t));
            for (int i = 0; i < CM_SIZE; ++i) {
                hw.camera[k][i] = m.at<double>(i / 3, i % 3);
                hw.inverse[k][i] = inverse.at<double>(i / 3, i % 3);
                m.at<double>(i / 3, i % 3) = hw.camera[k][i];
            }
            for (int i = 0; i < DC_SIZE; ++i) {
                hw.distortion[k][i] = d.at<double>(i);
                d.at<double>(i) = hw.distortion[k][i];
            }
            lib.view[k] = picture.colRange(k * COLS, (k + 1) * COLS).clone();
            cv::initUndistortRectifyMap(m, d, r, p, cv::Size(COLS, ROWS), CV_16SC2,
                                        lib.map[k][0], lib.map[k][1]);
        }
        return b;
    }();
    return s;
}

void grey_extraction(hw_frame& hw)
{
    _p0_w2_zkycrcb2y_1_async_0(hw.in_left, hw.grey_left);
    _p0_w2_zkycrcb2y_1_async_1(hw.in_right, hw.grey_right);
    sds_wait(0);
    sds_wait(1);
}

void depth_chain(hw_frame& hw)
{
    _p0_w4_xFDepthChain_1_noasync(hw.grey_left1, hw.grey_right1, hw.disp, hw.bm, hw.camera[0],
                                  hw.camera[1], hw.distortion[0], hw.distortion[1],
                                  hw.inverse[0], hw.inverse[1], CM_SIZE, DC_SIZE);
}

void output_conversion(hw_frame& hw)
{
    _p0_w1_zky2ycrcb_1_noasync(hw.disp4, hw.grey_left4, hw.out);
}

void library_path(const library_frame& lib)
{
    cv::Mat rectified[2], disparity;
    for (int k = 0; k < 2; ++k)
        cv::remap(lib.view[k], rectified[k], lib.map[k][0], lib.map[k][1], cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(NDISP, WINDOW);
    bm->setPreFilterCap(CAP);
    bm->setUniquenessRatio(UNIQUENESS);
    bm->setTextureThreshold(TEXTURE);
    bm->compute(rectified[0], rectified[1], disparity);
    benchmark::DoNotOptimize(disparity.data);
}

// The whole hardware path: both grey extractions, the depth chain, the output conversion.
void BM_HardwarePathVsLibrary(benchmark::State& state)
{
    bench_state* s = frame();
    if (!s) {
        state.SkipWithError("virtual board did not open");
        return;
    }
    compare(
        state,
        [&] {
            grey_extraction(s->hw);
            depth_chain(s->hw);
            output_conversion(s->hw);
        },
        [&] { library_path(s->lib); });
}
BENCHMARK(BM_HardwarePathVsLibrary)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The depth chain alone (rectification and block matching).
void BM_DepthChainVsLibrary(benchmark::State& state)
{
    bench_state* s = frame();
    if (!s) {
        state.SkipWithError("virtual board did not open");
        return;
    }
    grey_extraction(s->hw);
    compare(state, [&] { depth_chain(s->hw); }, [&] { library_path(s->lib); });
}
BENCHMARK(BM_DepthChainVsLibrary)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The grey extractions and the output conversion alone.
void BM_GreyExtractionAndOutputConversion(benchmark::State& state)
{
    bench_state* s = frame();
    if (!s) {
        state.SkipWithError("virtual board did not open");
        return;
    }
    for (auto _ : state) {
        grey_extraction(s->hw);
        output_conversion(s->hw);
    }
    state.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_GreyExtractionAndOutputConversion)->Unit(benchmark::kMillisecond);

} // namespace
