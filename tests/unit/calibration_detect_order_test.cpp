// The calibration searches its pictures at once but tells them as one after the other would: in
// list order, whichever search ends first, and nothing of a right picture whose left picture
// has lost the pair; such a right picture is not even searched. It starts no more search
// programs at once than the cores it may run on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "board_picture.h"
#include "board_fixture.h"
#include "board_search_process.h"
#include "calibration.h"
#include "test_dir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr size_t STORE_WORDS = 1080 * 4096; // a frame store's pixel words

TEST(CalibrationDetectOrder, LinesComeInListOrderAndALostLeftSilencesItsRight)
{
    const std::string calib = open_board_with_calib_dir();
    std::vector<unsigned short> store(STORE_WORDS, 0);
    const auto put = [&](const std::string& name, const cv::Mat& picture) {
        EXPECT_TRUE(cv::imwrite(calib + "/" + name, picture)) << name;
        return "/media/calib/" + name;
    };
    // A flat picture keeps its search busy for about a second, the refusals below for none.
    const std::string flat = put("left00.png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(90)));
    const std::string small = put("right00.png", cv::Mat(540, 960, CV_8UC1, cv::Scalar(90)));
    const std::string speck = put("left01.png", cv::Mat(4, 4, CV_8UC1, cv::Scalar(90)));
    std::filesystem::create_directories(calib + "/right01.png");
    const std::string board = put("left02.png", board_picture(60));
    const std::string board_right = put("right02.png", board_picture(60));
    const std::string other_size = " has the size different from the first image size. "
                                   "Skipping the pair\n";

    CaptureStdout();
    StereoCalib(store.data(),
                {flat, small, speck, "/media/calib/right01.png", board, board_right},
                cv::Size(10, 7), 1.0f, true, true, true);
    EXPECT_EQ(GetCapturedStdout(), flat + "\nThe image " + speck + other_size + board + "\n" +
                                       board_right +
                                       "\n1 pairs have been successfully detected.\n"
                                       "Error: too little pairs to run the calibration\n");
}

// CPU seconds spent by the children of this process that have ended and been waited for.
double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Pairs of pictures without a board cost the search of their left pictures alone: measured in
// the search programs' CPU time, against one search of the same picture on its own.
TEST(CalibrationDetectOrder, ARightPictureIsSearchedOnlyOnceItsLeftHasTheBoard)
{
    constexpr int PAIRS = 4;
    const std::string calib = open_board_with_calib_dir();
    std::vector<unsigned short> store(STORE_WORDS, 0);
    const cv::Mat flat(1080, 1920, CV_8UC1, cv::Scalar(90));

    const double before_one = children_cpu_seconds();
    ASSERT_EQ(search_board_apart(flat, cv::Size(10, 7)).outcome, board_search_outcome::not_found);
    const double one = children_cpu_seconds() - before_one;

    std::vector<std::string> list;
    for (int k = 0; k < PAIRS; ++k)
        for (const char* side : {"left", "right"}) {
            const std::string name = side + std::string("0") + std::to_string(k) + ".png";
            ASSERT_TRUE(cv::imwrite(calib + "/" + name, flat));
            list.push_back("/media/calib/" + name);
        }
    const double before = children_cpu_seconds();
    CaptureStdout();
    StereoCalib(store.data(), list, cv::Size(10, 7), 1.0f, true, true, true);
    GetCapturedStdout();
    const double pairs = children_cpu_seconds() - before;
    EXPECT_LT(pairs, 1.5 * PAIRS * one) << PAIRS << " pairs took " << pairs
                                        << " s of search, one picture " << one << " s";
}

// The search programs running now: the children of every thread of this process.
int search_programs_running()
{
    int running = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (const dirent* task = readdir(tasks)) {
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        for (int pid; children >> pid;)
            ++running;
    }
    closedir(tasks);
    return running;
}

// The most search programs seen at once while this process, confined to one core, calibrates
// from three board pairs. Watched by a thread that counts them throughout. Its medium is
// removed here: it runs in a process of its own, where the test's end never comes.
int most_searches_at_once_on_one_core()
{
    cpu_set_t cores;
    sched_getaffinity(0, sizeof cores, &cores);
    int first = 0;
    while (!CPU_ISSET(first, &cores))
        ++first;
    CPU_ZERO(&cores);
    CPU_SET(first, &cores);
    if (sched_setaffinity(0, sizeof cores, &cores) != 0)
        return -1;
    const std::string calib = open_board_with_calib_dir();
    std::vector<std::string> list;
    for (int k = 0; k < 3; ++k)
        for (const char* side : {"left", "right"}) {
            const std::string name = side + std::string("0") + std::to_string(k) + ".png";
            cv::imwrite(calib + "/" + name, board_picture(60));
            list.push_back("/media/calib/" + name);
        }
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
        while (!done) {
            most = std::max(most.load(), search_programs_running());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<unsigned short> store(STORE_WORDS, 0);
    CaptureStdout();
    StereoCalib(store.data(), list, cv::Size(10, 7), 1.0f, true, true, true);
    GetCapturedStdout();
    done = true;
    watch.join();
    std::filesystem::remove_all(std::filesystem::path(calib).parent_path().parent_path());
    return most;
}

// A process confined to one core starts one search program at a time (the death test runs the
// test program again, so the confinement starts from a fresh process).
TEST(CalibrationDetectOrder, AProcessConfinedToOneCoreSearchesOnePictureAtATime)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(most_searches_at_once_on_one_core()), ::testing::ExitedWithCode(1),
                "");
}

} // namespace
