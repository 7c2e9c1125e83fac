// The checks a calibration load runs, on the rig's true calibration: the whole check against the
// bare library reading the two texts and building the two maps, and the judgement of one camera's
// view alone (it runs twice a load).
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/calib3d.hpp>

#include "bench_compare.h"
#include "calibration_check.h"
#include "calibration_view.h"
#include "vboard/rig.h"

namespace {

const cv::Size VIEW(1920, 1080);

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

void BM_CalibrationCheckVsLibrary(benchmark::State& state)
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
        });
}
BENCHMARK(BM_CalibrationCheckVsLibrary)->Unit(benchmark::kMillisecond);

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
