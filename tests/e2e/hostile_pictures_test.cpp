// Pictures on the medium that anyone could have put there: one such pair among good rig pairs,
// then "1" typed as a user would. The calibration must go on with the good pairs, quickly, say
// nothing about the host directory that stands for the medium, and leave "x" working.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "harness.h"
#include "huge_png_header.h"
#include "vboard/rig.h"

namespace {

namespace fs = std::filesystem;

const std::string MENU_END = "x - exit\n";
constexpr int PAIRS = 4; // on the medium
// The pair that holds the hostile picture: the first, whose first readable picture sets the size
// that every later picture must have, so that it is examined in full rather than refused for
// its size.
constexpr int HOSTILE = 0;
constexpr int GOOD_PAIRS = 3; // all the others
// The whole run (start-up, the calibration with its one-second replay of each good pair, the
// exit) takes about 170 board frames. The library's work takes no board time, so a picture that
// keeps the calibration busy shows as the real-time limit.
constexpr uint64_t RUN_FRAMES_LIMIT = 10 * 30;
constexpr int REAL_SECONDS_LIMIT = 120;

std::string calib_name(const std::string& side, int pair)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d.png", side.c_str(), pair);
    return name;
}

// The rig's view `side` (0 left, 1 right) of pair `pair`, poses spread over its cycle.
cv::Mat rig_view(int pair, int side)
{
    const cv::Mat both = vb_rig_render(static_cast<uint64_t>(pair) * VB_RIG_CYCLE_FRAMES / PAIRS);
    return both.colRange(side * VB_RIG_WIDTH, (side + 1) * VB_RIG_WIDTH);
}

// A constant grey PNG of side x side pixels: a few hundred kilobytes that decode to side^2 bytes.
void write_constant_png(const std::string& path, int side)
{
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(side, side, CV_8UC1, cv::Scalar(128)),
                            {cv::IMWRITE_PNG_COMPRESSION, 9, cv::IMWRITE_PNG_STRATEGY,
                             cv::IMWRITE_PNG_STRATEGY_RLE}))
        << path;
}

// A camera-view PNG whose header is sound and whose picture data is damaged.
void write_damaged_png(const std::string& path)
{
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".png", rig_view(HOSTILE, 0), bytes));
    for (size_t k = bytes.size() / 2; k < bytes.size() / 2 + 64; ++k)
        bytes[k] ^= 0x5A;
    ASSERT_TRUE(write_bytes(path, std::string(bytes.begin(), bytes.end())));
}

struct hostile_case {
    const char* name;
    // Puts the hostile pair HOSTILE into the calib directory.
    std::function<void(const std::string& calib)> place;
};

TEST(HostilePictures, OnePairIsSkippedAndTheGoodPairsCalibrate)
{
    const auto with_good_right = [](const std::string& calib) {
        ASSERT_TRUE(cv::imwrite(calib + "/" + calib_name("right", HOSTILE), rig_view(HOSTILE, 1)));
    };
    const std::string left = calib_name("left", HOSTILE);
    const hostile_case cases[] = {
        {"8000 x 8000 picture",
         [&](const std::string& calib) {
             write_constant_png(calib + "/" + left, 8000);
             with_good_right(calib);
         }},
        {"20000 x 20000 picture",
         [&](const std::string& calib) {
             write_constant_png(calib + "/" + left, 20000);
             with_good_right(calib);
         }},
        {"header claiming 60000 x 60000",
         [&](const std::string& calib) {
             ASSERT_TRUE(write_bytes(calib + "/" + left, huge_png_header_bytes()));
             with_good_right(calib);
         }},
        {"damaged picture data",
         [&](const std::string& calib) {
             write_damaged_png(calib + "/" + left);
             with_good_right(calib);
         }},
        {"not a picture",
         [&](const std::string& calib) {
             ASSERT_TRUE(write_bytes(calib + "/" + left, "left01\n"));
             with_good_right(calib);
         }},
        {"missing right picture",
         [&](const std::string& calib) {
             ASSERT_TRUE(cv::imwrite(calib + "/" + left, rig_view(HOSTILE, 0)));
         }},
    };
    for (const hostile_case& c : cases) {
        const std::string media = fresh_dir("media_hostile");
        const std::string calib = media + "/calib";
        fs::create_directories(calib);
        for (int pair = 0; pair < PAIRS; ++pair) {
            for (int side = 0; side < 2 && pair != HOSTILE; ++side) {
                ASSERT_TRUE(cv::imwrite(calib + "/" + calib_name(side ? "right" : "left", pair),
                                        rig_view(pair, side)));
            }
        }
        c.place(calib);
        std::ofstream(calib + "/info.txt") << PAIRS << "\n";

        const demo_run run = run_demo({{MENU_END, "1\n"}, {"cameraMA_l = \n", "x\n"}},
                                      {{"VBOARD_MEDIA", media}}, REAL_SECONDS_LIMIT);
        EXPECT_FALSE(run.timed_out) << c.name << "\n" << run.out;
        EXPECT_TRUE(contains(run.out, std::to_string(GOOD_PAIRS) +
                                          " pairs have been successfully detected.\n"
                                          "Running stereo calibration ...\n"))
            << c.name << "\n" << run.out;
        EXPECT_TRUE(fs::exists(calib + "/intrinsics.yml")) << c.name;
        EXPECT_TRUE(fs::exists(calib + "/extrinsics.yml")) << c.name;
        EXPECT_FALSE(contains(run.out + run.err, media)) << c.name << "\n" << run.out << run.err;
        EXPECT_FALSE(contains(run.err, "[ WARN")) << c.name << "\n" << run.err;
        EXPECT_LE(run.last_frame, RUN_FRAMES_LIMIT) << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        fs::remove_all(media);
    }
}

} // namespace
