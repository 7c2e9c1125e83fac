// The checks a calibration load runs, on the rig's true calibration: the whole check against the
// bare library reading the two texts and building the two maps, as a user meets it (the spare
// parse program started well ahead) and with the parse's program started at need; and the
// judgement of one camera's view alone (it runs twice a load).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <opencv2/calib3d.hpp>

#include "bench_compare.h"
#include "calibration_check.h"
#include "calibration_parse.h"
#include "calibration_view.h"
#include "vboard/rig.h"

namespace {

const cv::Size VIEW(1920, 1080);
// Time given before each run to what the one before left running, the spare parse program it
// started, to be ready: its start takes a few milliseconds, and a user's "r" comes long after the
// start-up or the load that started it. Given with or without a spare, so that the two differ in
// the spare alone.
constexpr std::chrono::milliseconds SETTLE_TIME(100);

void settle()
{
    std::this_thread::sleep_for(SETTLE_TIME);
}

struct texts_t {
    std::string intrinsics, extrinsics;
};

const texts_t& true_texts()
{
    static const texts_t texts = [] {
        const vb_rig_truth& t = vb_rig();
        cv::FileStorage in(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        in << "M1" << t.M1 << "D1" << t.D1 << "M2" << t.M2 << "D2" << t.D2;
        cv::FileStorage ex(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        ex << "R" << t.R << "T" << t.T << "R1" << t.R1 << "R2" << t.R2 << "P1" << t.P1 << "P2"
           << t.P2 << "Q" << t.Q;
        return texts_t{in.releaseAndGetString(), ex.releaseAndGetString()};
    }();
    return texts;
}

// The system's checks of the true calibration and the library's read of it with its maps, in turn;
// SETTLE, untimed, before each.
void check_against_library(benchmark::State& state, const std::function<void()>& settle)
{
    const texts_t& texts = true_texts();
    compare(
        state,
        [&] {
            camera_calib_t cam[2];
            benchmark::DoNotOptimize(check_calibration(texts.intrinsics, texts.extrinsics, cam));
        },
        [&] {
            const cv::FileStorage in(texts.intrinsics, cv::FileStorage::READ | cv::FileStorage::MEMORY);
            const cv::FileStorage ex(texts.extrinsics, cv::FileStorage::READ | cv::FileStorage::MEMORY);
            for (const char* k : {"1", "2"}) {
                const std::string n = k;
                cv::Mat M, D, R, P, map[2];
                in["M" + n] >> M;
                in["D" + n] >> D;
                ex["R" + n] >> R;
                ex["P" + n] >> P;
                cv::initUndistortRectifyMap(M, D, R, P.colRange(0, 3), VIEW, CV_16SC2, map[0],
                                            map[1]);
            }
        },
        settle);
}

// As the system loads: the spare parse program kept, each load taking the one the load before
// started (or the start-up, for the first) and starting the next once its checks are done.
void BM_CalibrationCheckVsLibrary(benchmark::State& state)
{
    keep_spare_parse();
    check_against_library(state, settle);
    end_spare_parse();
}
BENCHMARK(BM_CalibrationCheckVsLibrary)->Unit(benchmark::kMillisecond);

// Without a spare: each load starts the parse's program and waits for its start.
void BM_CalibrationCheckStartingItsParse(benchmark::State& state)
{
    check_against_library(state, settle);
}
BENCHMARK(BM_CalibrationCheckStartingItsParse)->Unit(benchmark::kMillisecond);

void BM_OneCamerasViewJudged(benchmark::State& state)
{
    const vb_rig_truth& t = vb_rig();
    cv::Mat map[2];
    cv::initUndistortRectifyMap(t.M1, t.D1, t.R1, t.P1.colRange(0, 3), VIEW, CV_16SC2, map[0],
                                map[1]);
    for (auto _ : state)
        benchmark::DoNotOptimize(view_fault("left", map[0], VIEW));
}
BENCHMARK(BM_OneCamerasViewJudged)->Unit(benchmark::kMillisecond);

} // namespace
