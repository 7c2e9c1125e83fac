// How fast virtual time runs: board frames per wall-clock second in passthrough, the main loop's
// own frame protocol (SyncFB, then AdvanceFBPassthroughMode) on a board brought up as start-up
// does, with no monitor. Two sources: `sbs:` (one picture file, so a frame costs little more than
// copying it into the store) and the rig (a frame is rendered).
//
// The rig's first picture after the board opens is measured apart: each iteration opens a fresh
// board with the rig, brings it up (not timed), then times its first frame, the one that stores
// the first picture, and the frame after it; first_slowest_ms and later_slowest_ms are the
// slowest of each. Run alone (--benchmark_filter=RigFirstPicture) the first iteration is the
// process's first rig board, which is where a rig that prepares its static data late would show.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "adv7611_edid_im.h"
#include "adv7611_im.h"
#include "fb_ctrl.h"
#include "hw/iic_regs.h"
#include "hw/vdma_regs.h"
#include "i2c_im.h"
#include "plat/memdev.h"
#include "plat/ptime.h"
#include "vboard/board.h"
#include "vboard/vdma_model.h"
#include "vdma.h"

namespace {

const std::string WORK_DIR = "/tmp/vboard_virtual_time_bench";

// The side-by-side picture of the `sbs:` source, written once.
std::string sbs_picture()
{
    static const std::string path = [] {
        const std::string file = WORK_DIR + "_sbs.png";
        cv::Mat picture(1080, 3840, CV_8UC3);
        cv::randu(picture, 0, 256);
        cv::imwrite(file, picture);
        return file;
    }();
    return path;
}

UINTPTR map_window(u32 phys)
{
    const int fd = mem_dev_open("/dev/mem", O_RDWR | O_SYNC);
    void* p = mem_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
    mem_dev_close(fd);
    return p == MAP_FAILED ? 0 : reinterpret_cast<UINTPTR>(p);
}

// Opens a board in virtual time with `source` and brings it up as start-up does: I2C, receiver
// with its EDID, the output channel, the receiver locked, then the input channel (so that the
// next frame stores the board's first picture), both channels parked.
// The board opening's wall time goes to *open_ms. False (with the reason) when a step fails.
bool bring_up(const std::string& source, vdma_t* v, double* open_ms, std::string* why)
{
    vb_settings s;
    s.realtime = false;
    s.source = source;
    s.media = WORK_DIR + "_media";
    const auto opening = std::chrono::steady_clock::now();
    if (!vboard_open(s, why))
        return false;
    *open_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening)
                   .count();
    const UINTPTR iic = map_window(IIC_PHYS_BASE);
    const UINTPTR dma = map_window(VDMA_PHYS_BASE);
    if (!iic || !dma || i2c_im_init(iic) != 0 || adv7611_im_init(iic, adv7611_im_edid, 0) != 0) {
        *why = "bring-up of the I2C bus or the receiver failed";
        return false;
    }
    *v = vdma_t{};
    v->fb_base = 0x20000000;
    v->fb_num = VDMA_MAX_FRAME_STORES;
    v->storage_res = {3840, 1200};
    v->rx_pix_bytes = v->tx_pix_bytes = 2;
    v->rx_timing.res = v->tx_timing.res = {3840, 1080};
    if (XAxiVdma_CfgInitialize(&v->inst, XAxiVdma_LookupConfig(0), dma) != 0 ||
        vdma_tx_init(v) != 0) {
        *why = "bring-up of the output channel failed";
        return false;
    }
    plat_sleep(1); // the receiver locks
    if (vdma_rx_init(v) != 0) {
        *why = "bring-up of the input channel failed";
        return false;
    }
    // StartFBParking's parks, without its console line.
    fb_id = fb_id_t{7, 6, 5, 4, 3, 2, 1, 0};
    XAxiVdma_StartParking(&v->inst, static_cast<int>(fb_id.writingFrame), VDMA_DIR_WRITE);
    XAxiVdma_StartParking(&v->inst, static_cast<int>(fb_id.readingFrame), VDMA_DIR_READ);
    return true;
}

// One board frame of the main loop in passthrough.
bool passthrough_frame(vdma_t& v)
{
    if (!SyncFB(v))
        return false;
    AdvanceFBPassthroughMode(v);
    return true;
}

void passthrough(benchmark::State& state, const std::string& source)
{
    vdma_t v;
    double open_ms = 0;
    std::string why;
    if (!bring_up(source, &v, &open_ms, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    // The first frames fill the stores once; the loop measures the steady state.
    for (u32 k = 0; k < 2 * VDMA_MAX_FRAME_STORES; ++k)
        passthrough_frame(v);
    const uint64_t boundaries = vb_vdma.boundaries;
    const uint64_t pictures = vb_vdma.pictures;
    for (auto _ : state) {
        if (!passthrough_frame(v)) {
            state.SkipWithError("the frame synchronisation gave up");
            return;
        }
    }
    state.counters["board_frames_per_s"] = benchmark::Counter(
        static_cast<double>(vb_vdma.boundaries - boundaries), benchmark::Counter::kIsRate);
    state.counters["pictures_per_frame"] =
        static_cast<double>(vb_vdma.pictures - pictures) /
        static_cast<double>(std::max<uint64_t>(1, vb_vdma.boundaries - boundaries));
}

void BM_VirtualTimePassthroughSbs(benchmark::State& state)
{
    passthrough(state, "sbs:" + sbs_picture());
}
BENCHMARK(BM_VirtualTimePassthroughSbs)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_VirtualTimePassthroughRig(benchmark::State& state)
{
    passthrough(state, "rig");
}
BENCHMARK(BM_VirtualTimePassthroughRig)->Unit(benchmark::kMillisecond)->MinTime(3.0);

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The board opening and bring-up (not timed), the first frame after it (timed) and the next one.
void BM_RigFirstPicture(benchmark::State& state)
{
    double first_ms = 0, later_ms = 0, open_ms = 0;
    for (auto _ : state) {
        vdma_t v;
        double opening_ms = 0;
        std::string why;
        if (!bring_up("rig", &v, &opening_ms, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        const uint64_t pictures = vb_vdma.pictures;
        auto start = std::chrono::steady_clock::now();
        passthrough_frame(v);
        const double first = ms_since(start);
        start = std::chrono::steady_clock::now();
        passthrough_frame(v);
        later_ms = std::max(later_ms, ms_since(start));
        if (vb_vdma.pictures != pictures + 2) {
            state.SkipWithError("a frame did not store one picture");
            return;
        }
        state.SetIterationTime(first / 1000);
        first_ms = std::max(first_ms, first);
        open_ms = std::max(open_ms, opening_ms);
    }
    state.counters["first_slowest_ms"] = first_ms;
    state.counters["later_slowest_ms"] = later_ms;
    state.counters["open_slowest_ms"] = open_ms;
}
BENCHMARK(BM_RigFirstPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
