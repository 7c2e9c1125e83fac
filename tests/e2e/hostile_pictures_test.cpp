// Pictures on the medium that anyone could have put there: one such pair among good rig pairs,
// then "1" typed as a user would. The calibration must say why it skips the pair, go on with the
// good pairs, quickly, say nothing about the host directory that stands for the medium, leave
// the medium as it was but for the calibration files, and leave "x" working. So must a pair
// count file that is not a count, without calibrating.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "harness.h"
#include "hostile_pictures.h"
#include "huge_png_header.h"
#include "vboard/rig.h"

namespace {

namespace fs = std::filesystem;

const std::string MENU_END = "x - exit\n";
constexpr int PAIRS = 4; // on the medium
// The pair that holds the hostile picture: the first, so that the pairs after it show that it
// spoils nothing for them.
constexpr int HOSTILE = 0;
constexpr int GOOD_PAIRS = 3; // all the others
// The whole run (start-up, the calibration with its one-second replay of each good pair, the
// exit) takes about 170 board frames. The library's work takes no board time, so a picture that
// keeps the calibration busy shows as the real-time limit.
constexpr uint64_t RUN_FRAMES_LIMIT = 10 * 30;
constexpr int REAL_SECONDS_LIMIT = 120;
// The largest camera-view picture file taken: 16-bit RGBA rows of 1920 pixels and a filter byte
// each, 1/64 more for storage, 1 MiB of other chunks (worked out by hand).
constexpr size_t CAMERA_VIEW_FILE_BOUND = 17897672;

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

// Random grey levels on a camera view: no board, and minutes of the library's board search.
cv::Mat noise_picture()
{
    cv::Mat picture(VB_RIG_HEIGHT, VB_RIG_WIDTH, CV_8UC1);
    cv::RNG(0x5EED).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

struct hostile_case {
    const char* name;
    // Puts the hostile pair HOSTILE into the calib directory (the right picture is a good one
    // unless `place` puts its own).
    std::function<void(const std::string& calib)> place;
    std::string message; // the line the run prints for it ("" for none)
};

// A medium of PAIRS rig pairs, pair HOSTILE placed by the case, and the pair count.
std::string hostile_medium(const hostile_case& c)
{
    const std::string media = fresh_dir("media_hostile");
    const std::string calib = media + "/calib";
    fs::create_directories(calib);
    fs::create_directories(media + "/snapshot"); // as the system makes it at start
    for (int pair = 0; pair < PAIRS; ++pair)
        for (int side = 0; side < 2; ++side)
            if (pair != HOSTILE || side == 1) {
                EXPECT_TRUE(cv::imwrite(calib + "/" + calib_name(side ? "right" : "left", pair),
                                        rig_view(pair, side)));
            }
    c.place(calib);
    if (!fs::exists(calib + "/info.txt"))
        std::ofstream(calib + "/info.txt") << PAIRS << "\n";
    return media;
}

// "1" on the medium of each case: the good pairs calibrate, the case's line is said.
void calibrate_each(const std::vector<hostile_case>& cases)
{
    for (const hostile_case& c : cases) {
        const std::string media = hostile_medium(c);
        std::map<std::string, std::string> expected = directory_contents(media);
        const demo_run run = run_demo({{MENU_END, "1\n"}, {"cameraMA_l = \n", "x\n"}},
                                      {{"VBOARD_MEDIA", media}}, REAL_SECONDS_LIMIT);
        EXPECT_FALSE(run.timed_out) << c.name << "\n" << run.out;
        EXPECT_TRUE(contains(run.out, c.message)) << c.name << "\n" << run.out;
        EXPECT_TRUE(contains(run.out, std::to_string(GOOD_PAIRS) +
                                          " pairs have been successfully detected.\n"
                                          "Running stereo calibration ...\n"))
            << c.name << "\n" << run.out;
        std::map<std::string, std::string> found = directory_contents(media);
        EXPECT_TRUE(found.count("calib/intrinsics.yml")) << c.name;
        EXPECT_TRUE(found.count("calib/extrinsics.yml")) << c.name;
        found.erase("calib/intrinsics.yml");
        found.erase("calib/extrinsics.yml");
        EXPECT_TRUE(found == expected) << c.name;
        EXPECT_FALSE(contains(run.out + run.err, media)) << c.name << "\n" << run.out << run.err;
        EXPECT_FALSE(contains(run.err, "[ WARN")) << c.name << "\n" << run.err;
        EXPECT_LE(run.last_frame, RUN_FRAMES_LIMIT) << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        fs::remove_all(media);
    }
}

const std::string LEFT = calib_name("left", HOSTILE);

std::string skipped(const std::string& why)
{
    return "The image /media/calib/" + LEFT + " " + why + ". Skipping the pair\n";
}

std::function<void(const std::string&)> left_bytes(const std::string& bytes)
{
    return [bytes](const std::string& calib) {
        ASSERT_TRUE(write_bytes(calib + "/" + LEFT, bytes));
    };
}

std::function<void(const std::string&)> left_picture(const cv::Mat& picture)
{
    return [picture](const std::string& calib) {
        ASSERT_TRUE(cv::imwrite(calib + "/" + LEFT, picture));
    };
}

const std::string OTHER_SIZE = skipped("has the size different from the first image size");
const std::string UNREADABLE = skipped("cannot be read");

TEST(HostilePictures, LargePicturesAndDamagedDataAreSkipped)
{
    calibrate_each({
        {"8000 x 8000 picture",
         [](const std::string& calib) { write_constant_png(calib + "/" + LEFT, 8000); },
         OTHER_SIZE},
        {"20000 x 20000 picture",
         [](const std::string& calib) { write_constant_png(calib + "/" + LEFT, 20000); },
         OTHER_SIZE},
        {"header claiming 60000 x 60000", left_bytes(huge_png_header_bytes()), OTHER_SIZE},
        {"damaged picture data",
         [](const std::string& calib) { write_damaged_png(calib + "/" + LEFT); }, UNREADABLE},
        {"not a picture", left_bytes("left01\n"), UNREADABLE},
        {"missing right picture",
         [](const std::string& calib) {
             ASSERT_TRUE(cv::imwrite(calib + "/" + LEFT, rig_view(HOSTILE, 0)));
             fs::remove(calib + "/" + calib_name("right", HOSTILE));
         },
         ""},
    });
}

TEST(HostilePictures, BombsAndSpecialFilesAreSkippedByName)
{
    calibrate_each({
        {"a FIFO", [](const std::string& calib) {
             ASSERT_EQ(mkfifo((calib + "/" + LEFT).c_str(), 0600), 0);
         },
         skipped("is not a regular file")},
        {"a directory",
         [](const std::string& calib) { fs::create_directories(calib + "/" + LEFT); },
         skipped("is not a regular file")},
        {"a chunk of 0x7fffffff bytes", left_bytes(png_with_endless_chunk()), UNREADABLE},
        {"data inflating to 20 pictures", left_bytes(png_inflating_to_rows(20 * 1080)),
         UNREADABLE},
        {"100000 scans", left_bytes(jpeg_with_scans(100000)), UNREADABLE},
        {"a file past the bound",
         left_bytes(std::string(CAMERA_VIEW_FILE_BOUND + 1, '\0')),
         skipped("is larger than " + std::to_string(CAMERA_VIEW_FILE_BOUND) + " bytes")},
    });
}

TEST(HostilePictures, OddSizedFirstPicturesSpoilNoOtherPair)
{
    calibrate_each({
        {"1 x 1", left_picture(cv::Mat(1, 1, CV_8UC1, cv::Scalar(90))), OTHER_SIZE},
        {"1919 x 1080", left_picture(rig_view(HOSTILE, 0).colRange(0, 1919).clone()),
         OTHER_SIZE},
        {"960 x 540", left_picture(cv::Mat(540, 960, CV_8UC1, cv::Scalar(90))), OTHER_SIZE},
    });
}

// Its search is ended after 8 seconds of CPU time, well within the run's real-time limit.
TEST(HostilePictures, APictureWithoutABoardIsGivenUpWithinSeconds)
{
    calibrate_each({
        {"random noise", left_picture(noise_picture()),
         skipped("has no board found within 8 seconds of search")},
    });
}

TEST(HostilePictures, PairCountFilesThatAreNoCountAreRefusedByName)
{
    const auto count_text = [](const std::string& text) {
        return [text](const std::string& calib) {
            ASSERT_TRUE(write_bytes(calib + "/info.txt", text));
        };
    };
    const std::string not_a_count = "\" in /media/calib/info.txt is not a whole number from 0 to 70\n";
    const hostile_case cases[] = {
        {"a FIFO",
         [](const std::string& calib) {
             ASSERT_EQ(mkfifo((calib + "/info.txt").c_str(), 0600), 0);
         },
         "The pair count file /media/calib/info.txt is not a regular file\n"},
        {"a NUL byte, then 3", count_text(std::string("\0" "3\n", 3)),
         "Pair count \"\\x003" + not_a_count},
        {"70 zeros, then 3", count_text(std::string(70, '0') + "3\n"),
         "Pair count \"0000000000000000..." + not_a_count},
        {"binary bytes", count_text("\x89PNG\r\n"), "Pair count \"\\x89PNG" + not_a_count},
        {"1000", count_text("1000\n"), "Pair count \"1000" + not_a_count},
        {"blanks only", count_text(" \n\t\n"), "No pair count in /media/calib/info.txt\n"},
    };
    for (const hostile_case& c : cases) {
        const std::string media = hostile_medium(c);
        const std::map<std::string, std::string> expected = directory_contents(media);
        const demo_run run = run_demo({{MENU_END, "1\n"}, {c.message, "x\n"}},
                                      {{"VBOARD_MEDIA", media}}, REAL_SECONDS_LIMIT);
        EXPECT_FALSE(run.timed_out) << c.name << "\n" << run.out;
        EXPECT_TRUE(contains(run.out, c.message)) << c.name << "\n" << run.out;
        EXPECT_FALSE(contains(run.out, "pairs have been successfully detected")) << c.name;
        EXPECT_TRUE(directory_contents(media) == expected) << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        fs::remove_all(media);
    }
}

} // namespace
