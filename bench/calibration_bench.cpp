// The stereo calibration and one capture preview, each against the bare library calls doing the
// same work on the same pictures (rig pictures), so the cost of the system around them shows as
// a ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <iostream>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_compare.h"
#include "calibration.h"
#include "fb_ctrl.h"
#include "vboard/board.h"
#include "vboard/rig.h"

namespace {

constexpr int PAIRS = 20;
constexpr int STORE_WORDS = 4096;
const cv::Size BOARD(10, 7);
constexpr int FLAGS = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;

// The virtual board's medium, its board opened once; its host directory.
const std::string& bench_medium()
{
    static const std::string media = [] {
        vb_settings s;
        s.realtime = false;
        s.media = "/tmp/vboard_bench_calibration";
        std::filesystem::create_directories(s.media + "/calib");
        std::string error;
        vboard_open(s, &error);
        return s.media;
    }();
    return media;
}

// COUNT rig pairs at frames 0, STEP, 2 STEP, ... written under calib/DIR on the medium; their
// /media names, left and right of each pair in turn.
std::vector<std::string> write_rig_pairs(const std::string& dir, int count, uint64_t step)
{
    std::filesystem::create_directories(bench_medium() + "/calib/" + dir);
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
        const cv::Mat picture = vb_rig_render(static_cast<uint64_t>(k) * step);
        for (int view = 0; view < 2; ++view) {
            char name[96];
            std::snprintf(name, sizeof name, "/media/calib/%s/%s%02d.png", dir.c_str(),
                          view ? "right" : "left", k);
            cv::imwrite(bench_medium() + (name + 6),
                        picture.colRange(view * VB_RIG_WIDTH, (view + 1) * VB_RIG_WIDTH));
            names.push_back(name);
        }
    }
    return names;
}

// PAIRS rig pairs spread over the rig's cycle, as a capture would store them.
const std::vector<std::string>& rig_pairs()
{
    static const std::vector<std::string> list =
        write_rig_pairs("spread", PAIRS, VB_RIG_CYCLE_FRAMES / PAIRS);
    return list;
}

std::string host(const std::string& name)
{
    return vboard_settings().media + name.substr(6);
}

// The system's calibration, its console output sent to /dev/null; without the replay of the
// rectified pairs when REPLAY is false.
void system_calibration(const std::vector<std::string>& list, bool replay = true)
{
    static std::vector<uint16_t> store(static_cast<size_t>(NUMROWS) * STORE_WORDS);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    StereoCalib(store.data(), list, BOARD, 1.0f, true, true, replay);
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(quiet);
}

typedef std::vector<std::vector<cv::Point2f>> view_points;

// The library's corners of every picture of LIST, found and refined as the system does it, the
// left views' in POINTS[0], the right views' in POINTS[1].
void library_corners(const std::vector<std::string>& list, view_points (&points)[2], cv::Size& size)
{
    for (size_t i = 0; i < list.size(); ++i) {
        cv::Mat img = cv::imread(host(list[i]), cv::IMREAD_GRAYSCALE);
        size = img.size();
        std::vector<cv::Point2f> corners;
        bool found = cv::findChessboardCorners(img, BOARD, corners, FLAGS);
        if (!found) {
            cv::Mat big;
            cv::resize(img, big, cv::Size(), 2, 2, cv::INTER_LINEAR);
            found = cv::findChessboardCorners(big, BOARD, corners, FLAGS);
            cv::Mat(corners).convertTo(cv::Mat(corners), -1, 0.5);
        }
        cv::Mat shown = img.clone();
        cv::drawChessboardCorners(shown, BOARD, corners, found);
        cv::cornerSubPix(img, corners, cv::Size(11, 11), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
        points[i % 2].push_back(corners);
    }
}

// The board's corners in board squares, once for each of COUNT views.
std::vector<std::vector<cv::Point3f>> board_points(size_t count)
{
    std::vector<std::vector<cv::Point3f>> objects(count);
    for (auto& o : objects)
        for (int y = 0; y < BOARD.height; ++y)
            for (int x = 0; x < BOARD.width; ++x)
                o.emplace_back(x, y, 0);
    return objects;
}

// The same work as the system's calibration, as plain library calls.
void library_calibration(const std::vector<std::string>& list)
{
    {
        view_points points[2];
        cv::Size size;
        library_corners(list, points, size);
        const std::vector<std::vector<cv::Point3f>> objects = board_points(points[0].size());
        cv::Mat M[2], D[2], R, T, E, F, R1, R2, P1, P2, Q;
        for (int k = 0; k < 2; ++k)
            M[k] = cv::initCameraMatrix2D(objects, points[k], size, 0);
        cv::stereoCalibrate(objects, points[0], points[1], M[0], D[0], M[1], D[1], size, R, T, E, F,
                            0x5A8B, cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-5));
        for (size_t i = 0; i < points[0].size(); ++i)
            for (int k = 0; k < 2; ++k) {
                std::vector<cv::Vec3f> lines;
                cv::undistortPoints(points[k][i], points[k][i], M[k], D[k], cv::Mat(), M[k]);
                cv::computeCorrespondEpilines(points[k][i], k + 1, F, lines);
            }
        cv::Rect roi[2];
        cv::stereoRectify(M[0], D[0], M[1], D[1], size, R, T, R1, R2, P1, P2, Q, 0, -1, size,
                          &roi[0], &roi[1]);
        cv::FileStorage fs("/tmp/vboard_bench_calibration/lib.yml", cv::FileStorage::WRITE);
        fs << "M1" << M[0] << "D1" << D[0] << "M2" << M[1] << "D2" << D[1] << "R" << R << "T" << T
           << "R1" << R1 << "R2" << R2 << "P1" << P1 << "P2" << P2 << "Q" << Q;
        fs.release();
        cv::Mat map[2][2];
        for (int k = 0; k < 2; ++k)
            cv::initUndistortRectifyMap(M[k], D[k].colRange(0, 5), k ? R2 : R1,
                                        (k ? P2 : P1)(cv::Rect(0, 0, 3, 3)), size, CV_16SC2,
                                        map[k][0], map[k][1]);
        for (size_t i = 0; i < list.size(); ++i) {
            cv::Mat img = cv::imread(host(list[i]), cv::IMREAD_GRAYSCALE), rimg;
            cv::remap(img, rimg, map[i % 2][0], map[i % 2][1], cv::INTER_LINEAR);
        }
        benchmark::DoNotOptimize(Q.data);
    }
}

void BM_Calibration20Pairs(benchmark::State& state)
{
    const std::vector<std::string>& list = rig_pairs();
    compare(state, [&] { system_calibration(list); }, [&] { library_calibration(list); });
}

// `1` on as many pairs as a calibration takes, of the rig's board held nearly still from pair to
// pair (consecutive frames), the rig's set on which the calibration converges slowest: the
// system's search and calibration without the replay (`system_ms`); the library's stereo
// calibration of the same corners with the system's settings run to its last iteration, the
// most the calibration of this count can cost whatever the pictures (`last_iteration_ms`); and
// the process's peak memory.
void BM_CalibrationAtThePairBound(benchmark::State& state)
{
    const std::vector<std::string> list = write_rig_pairs("bound", MAX_CALIBRATION_PAIRS, 1);
    view_points points[2];
    cv::Size size;
    library_corners(list, points, size);
    const std::vector<std::vector<cv::Point3f>> objects = board_points(points[0].size());
    double system_ms = 0, last_iteration_ms = 0;
    for (auto _ : state) {
        system_ms += milliseconds_of([&] { system_calibration(list, false); });
        last_iteration_ms += milliseconds_of([&] {
            cv::Mat M[2], D[2], R, T, E, F;
            for (int k = 0; k < 2; ++k)
                M[k] = cv::initCameraMatrix2D(objects, points[k], size, 0);
            cv::stereoCalibrate(objects, points[0], points[1], M[0], D[0], M[1], D[1], size, R, T,
                                E, F, 0x5A8B, cv::TermCriteria(cv::TermCriteria::COUNT, 100, 0));
        });
    }
    const double n = static_cast<double>(state.iterations());
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["pairs"] = MAX_CALIBRATION_PAIRS;
    state.counters["system_ms"] = system_ms / n;
    state.counters["last_iteration_ms"] = last_iteration_ms / n;
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

// A frame store holding a rig picture as the input channel leaves it.
std::vector<uint8_t>& input_store()
{
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(static_cast<size_t>(NUMROWS) * 8192, 128);
        const cv::Mat picture = vb_rig_render(100);
        for (int r = 0; r < NUMROWS; ++r)
            for (int c = 0; c < NUMCOLS; ++c)
                b[static_cast<size_t>(r) * 8192 + 2 * c] = picture.at<uint8_t>(r, c);
        return b;
    }();
    return bytes;
}

void library_preview(std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    {
        cv::Mat inMat(NUMROWS, NUMCOLS, CV_8UC2, in.data(), 8192), y;
        cv::extractChannel(inMat, y, 0);
        for (int view = 0; view < 2; ++view) {
            cv::Mat small;
            cv::resize(y.colRange(view * 1920, (view + 1) * 1920), small, cv::Size(), 0.25, 0.25,
                       cv::INTER_LINEAR);
            std::vector<cv::Point2f> corners;
            if (cv::findChessboardCorners(small, BOARD, corners, FLAGS))
                cv::drawChessboardCorners(small, BOARD, corners, true);
            cv::Mat chroma(small.size(), CV_8UC1, cv::Scalar(128)), planes[] = {small, chroma};
            cv::Mat outMat(small.rows, small.cols, CV_8UC2, out.data() + view * 3840, 8192);
            cv::merge(planes, 2, outMat);
        }
    }
}

void BM_CapturePreview(benchmark::State& state)
{
    std::vector<uint8_t>& in = input_store();
    std::vector<uint8_t> out(in.size());
    UINTPTR stores[8];
    for (UINTPTR& s : stores)
        s = reinterpret_cast<UINTPTR>(out.data());
    stores[fb_id.inputFrame] = reinterpret_cast<UINTPTR>(in.data());
    compare(state, [&] { benchmark::DoNotOptimize(show_previews(stores)); },
            [&] { library_preview(in, out); });
}

BENCHMARK(BM_Calibration20Pairs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CalibrationAtThePairBound)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CapturePreview)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
