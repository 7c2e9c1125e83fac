// Stereo calibration from stored pairs: its messages, which pairs it accepts, the two files and
// the rectified replay in the output store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "board_picture.h"
#include "board_fixture.h"
#include "calibration.h"
#include "media_call_probe.h"
#include "media_files.h"
#include "reference_calibration.h"
#include "vboard/rig.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr int STORE_WORDS = 4096; // pixel words per frame-store line

// Random grey levels in blocks of grain x grain pixels on a camera view: no board, and a picture
// that keeps the library's board search busy for minutes.
cv::Mat noise_picture(int grain)
{
    cv::Mat blocks(1080 / grain, 1920 / grain, CV_8UC1);
    cv::RNG(0x5EED + grain).fill(blocks, cv::RNG::UNIFORM, 0, 256);
    cv::Mat picture;
    cv::resize(blocks, picture, cv::Size(1920, 1080), 0, 0, cv::INTER_NEAREST);
    return picture;
}

std::string text_of(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The top-level node names of a YAML file, in order, and whether every matrix holds doubles.
std::vector<std::string> node_names(const std::string& path, bool* all_doubles)
{
    std::vector<std::string> names;
    std::istringstream lines(text_of(path));
    std::string line;
    *all_doubles = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '%' && line[0] != '-' && line[0] != ' ')
            names.push_back(line.substr(0, line.find(':')));
        if (line.find("dt: ") != std::string::npos && line.find("dt: d") == std::string::npos)
            *all_doubles = false;
    }
    return names;
}

class StereoCalibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vb_settings s;
        s.media = test_dir("stereo_calib_media");
        fs::create_directories(s.media + "/calib");
        media = s.media;
        open_board({}, s);
        store.assign(static_cast<size_t>(NUMROWS) * STORE_WORDS, 0);
    }

    // Stores a picture under /media/calib/NAME.png; returns the /media name.
    std::string put(const std::string& name, const cv::Mat& picture)
    {
        cv::imwrite(media + "/calib/" + name + ".png", picture);
        return "/media/calib/" + name + ".png";
    }

    // Runs the calibration as the main loop does; returns what it printed.
    std::string run(const std::vector<std::string>& list)
    {
        CaptureStdout();
        StereoCalib(store.data(), list, cv::Size(10, 7), 1.0f, true, true, true);
        return GetCapturedStdout();
    }

    // Rig pairs at frames spread over its cycle, as a capture would have stored them.
    std::vector<std::string> rig_pairs(int pairs)
    {
        std::vector<std::string> list;
        for (int k = 0; k < pairs; ++k) {
            const cv::Mat picture = vb_rig_render(k * VB_RIG_CYCLE_FRAMES / pairs);
            char left[16], right[16];
            std::snprintf(left, sizeof left, "left%02d", k);
            std::snprintf(right, sizeof right, "right%02d", k);
            list.push_back(put(left, picture.colRange(0, VB_RIG_WIDTH)));
            list.push_back(put(right, picture.colRange(VB_RIG_WIDTH, 2 * VB_RIG_WIDTH)));
        }
        return list;
    }

    uint8_t luma(int row, int col) const
    {
        return static_cast<uint8_t>(store[static_cast<size_t>(row) * STORE_WORDS + col] & 0xff);
    }

    bool row_is_white(int row) const
    {
        for (int col = 0; col < NUMCOLS; ++col)
            if (luma(row, col) != 255)
                return false;
        return true;
    }

    std::string media;
    std::vector<uint16_t> store;
};

TEST_F(StereoCalibTest, ListsThatCannotCalibrate)
{
    const std::string board = put("left00", board_picture(60));
    const std::string board_right = put("right00", board_picture(60));
    const std::string board2 = put("left01", board_picture(60));
    const std::string small = put("right01", cv::Mat(540, 960, CV_8UC1, cv::Scalar(90)));
    const std::string tiny = put("left02", board_picture(4));
    const std::string tiny_right = put("right02", board_picture(4));
    const std::string missing = "/media/calib/right09.png";
    const std::string speck = put("left03", cv::Mat(4, 4, CV_8UC1, cv::Scalar(90)));
    const std::string speck_right = put("right03", cv::Mat(4, 4, CV_8UC1, cv::Scalar(90)));
    const std::string too_little = "Error: too little pairs to run the calibration\n";
    const struct {
        const char* name;
        std::vector<std::string> list;
        std::string printed;
    } cases[] = {
        {"odd list", {board, board_right, board2},
         "Error: the image list contains odd (non-even) number of elements\n"},
        {"empty list", {}, "0 pairs have been successfully detected.\n" + too_little},
        {"one pair, then a missing right picture", {board, board_right, board2, missing},
         board + "\n" + board_right + "\n" + board2 + "\n1 pairs have been successfully detected.\n" +
             too_little},
        {"a picture of another size", {board, board_right, board2, small},
         board + "\n" + board_right + "\n" + board2 + "\nThe image " + small +
             " has the size different from the first image size. Skipping the pair\n"
             "1 pairs have been successfully detected.\n" +
             too_little},
        {"a board found only at twice the size", {tiny, tiny_right},
         tiny + "\n" + tiny_right + "\n1 pairs have been successfully detected.\n" + too_little},
        // Only the camera view's size is taken, even from the first pair.
        {"a first pair of another size", {speck, speck_right},
         "The image " + speck + " has the size different from the first image size. Skipping "
         "the pair\n0 pairs have been successfully detected.\n" + too_little},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.list), c.printed) << c.name;
        EXPECT_FALSE(fs::exists(media + "/calib/intrinsics.yml")) << c.name;
        EXPECT_FALSE(fs::exists(media + "/calib/extrinsics.yml")) << c.name;
    }
}

// A noise picture is given up once its search has had its 8 seconds of CPU time; the pairs
// around it calibrate.
TEST_F(StereoCalibTest, GivesUpNoisePicturesAndCalibratesTheOtherPairs)
{
    std::vector<std::string> list = rig_pairs(3);
    const cv::Mat rig = vb_rig_render(VB_RIG_CYCLE_FRAMES / 2);
    const std::string fine = put("right03", rig.colRange(VB_RIG_WIDTH, 2 * VB_RIG_WIDTH));
    const std::string grain1 = put("left03", noise_picture(1));
    const std::string fine_left = put("left04", rig.colRange(0, VB_RIG_WIDTH));
    const std::string grain2 = put("right04", noise_picture(2));
    list.insert(list.begin() + 2, {grain1, fine});
    list.insert(list.end(), {fine_left, grain2});

    const std::string out = run(list);
    const std::string given_up = " has no board found within 8 seconds of search. Skipping the pair\n";
    EXPECT_NE(out.find("/media/calib/right00.png\nThe image " + grain1 + given_up +
                       "/media/calib/left01.png\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n" + fine_left + "\nThe image " + grain2 + given_up +
                       "3 pairs have been successfully detected.\nRunning stereo calibration"),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::exists(media + "/calib/intrinsics.yml"));
    EXPECT_TRUE(fs::exists(media + "/calib/extrinsics.yml"));
}

TEST_F(StereoCalibTest, WritesBothFilesAndReplaysTheRectifiedPairs)
{
    const std::string out = run(rig_pairs(4));
    EXPECT_NE(out.find("/media/calib/right03.png\n4 pairs have been successfully detected.\n"
                       "Running stereo calibration ...\ndone with RMS error="),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("average epipolar err = "), std::string::npos);
    EXPECT_NE(out.find("cameraMA_l = \n["), std::string::npos);

    bool doubles = false;
    EXPECT_EQ(node_names(media + "/calib/intrinsics.yml", &doubles),
              (std::vector<std::string>{"M1", "D1", "M2", "D2", "pair"}));
    EXPECT_TRUE(doubles);
    EXPECT_EQ(node_names(media + "/calib/extrinsics.yml", &doubles),
              (std::vector<std::string>{"R", "T", "R1", "R2", "P1", "P2", "Q", "pair"}));
    EXPECT_TRUE(doubles);
    cv::FileStorage intrinsics(media + "/calib/intrinsics.yml", cv::FileStorage::READ);
    cv::FileStorage extrinsics(media + "/calib/extrinsics.yml", cv::FileStorage::READ);
    cv::Mat D1;
    intrinsics["D1"] >> D1;
    EXPECT_GE(D1.total(), 8u);
    // Both files name the same pair, in a text a reader by node name takes as a string.
    ASSERT_TRUE(intrinsics["pair"].isString());
    EXPECT_FALSE(static_cast<std::string>(intrinsics["pair"]).empty());
    EXPECT_EQ(static_cast<std::string>(intrinsics["pair"]),
              static_cast<std::string>(extrinsics["pair"]));

    // The last composite stays: 23 white guide lines over the whole width, grey in between.
    for (int row = 0; row < NUMROWS; row += 48)
        EXPECT_TRUE(row_is_white(row)) << "row " << row;
    EXPECT_FALSE(row_is_white(24));
    EXPECT_FALSE(row_is_white(601));
    for (int col = 0; col < NUMCOLS; col += 97)
        EXPECT_EQ(store[static_cast<size_t>(500) * STORE_WORDS + col] >> 8, 128);
}

// The last composite of the replay shows each camera's picture of the last pair, rectified, in
// its own half: each half is nearer to its camera's picture rectified with the rig's true
// rectification than to the other camera's (the two differ by the scene's disparity).
TEST_F(StereoCalibTest, TheReplayShowsEachCameraRectifiedInItsOwnHalf)
{
    const std::string out = run(rig_pairs(4));
    ASSERT_NE(out.find("\n4 pairs have been successfully detected.\n"), std::string::npos) << out;
    const cv::Mat last = vb_rig_render(3 * VB_RIG_CYCLE_FRAMES / 4);
    const vb_rig_truth& truth = vb_rig();
    const cv::Mat* const camera[2][4] = {{&truth.M1, &truth.D1, &truth.R1, &truth.P1},
                                         {&truth.M2, &truth.D2, &truth.R2, &truth.P2}};
    cv::Mat rectified[2], shown[2];
    for (int k = 0; k < 2; ++k) {
        cv::Mat map1, map2;
        cv::initUndistortRectifyMap(*camera[k][0], *camera[k][1], *camera[k][2], *camera[k][3],
                                    truth.image_size, CV_32FC1, map1, map2);
        cv::remap(last.colRange(k * VB_RIG_WIDTH, (k + 1) * VB_RIG_WIDTH), rectified[k], map1,
                  map2, cv::INTER_LINEAR);
        shown[k].create(NUMROWS, VB_RIG_WIDTH, CV_8UC1);
        for (int row = 0; row < NUMROWS; ++row)
            for (int col = 0; col < VB_RIG_WIDTH; ++col)
                shown[k].at<uint8_t>(row, col) = luma(row, k * VB_RIG_WIDTH + col);
    }
    for (int k = 0; k < 2; ++k) {
        const double own = cv::norm(shown[k], rectified[k], cv::NORM_L1);
        const double other = cv::norm(shown[k], rectified[1 - k], cv::NORM_L1);
        EXPECT_LT(own, 0.5 * other) << (k == 0 ? "left" : "right") << " half";
    }
}

// The pair text comes from the calibration alone: the same pairs give the same files again, and
// other pairs give another pair text.
TEST_F(StereoCalibTest, SameCalibrationSameFiles)
{
    const auto files = [&] {
        return text_of(media + "/calib/intrinsics.yml") + text_of(media + "/calib/extrinsics.yml");
    };
    const auto pair_of = [&] {
        return static_cast<std::string>(
            cv::FileStorage(media + "/calib/extrinsics.yml", cv::FileStorage::READ)["pair"]);
    };
    const std::vector<std::string> list = rig_pairs(4);
    run(list);
    const std::string first = files(), first_pair = pair_of();
    run(list);
    EXPECT_EQ(files(), first);
    const std::string other = run(rig_pairs(6));
    EXPECT_NE(pair_of(), first_pair) << other;
}

TEST_F(StereoCalibTest, FilesThatCannotBeWrittenKeepTheirOldContent)
{
    for (const char* name : {"intrinsics", "extrinsics"}) {
        std::ofstream(media + "/calib/" + name + ".yml") << "old\n";
        // A directory where the new file would be made: it cannot be written.
        fs::create_directories(media + "/calib/" + name + ".yml.new");
    }
    const std::string out = run(rig_pairs(3));
    EXPECT_NE(out.find("Error: can not save the intrinsic parameters\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: can not save the extrinsic parameters\n"
                       "The earlier calibration files are kept\n"),
              std::string::npos);
    EXPECT_EQ(text_of(media + "/calib/intrinsics.yml"), "old\n");
    EXPECT_EQ(text_of(media + "/calib/extrinsics.yml"), "old\n");
    EXPECT_TRUE(row_is_white(1056)); // the replay still ran
}

// A medium with room for the new intrinsics but not for the extrinsics: the flush of the second
// file fails as a full medium fails it, and the console says that nothing was replaced.
TEST_F(StereoCalibTest, AFullMediumSaysTheEarlierFilesAreKept)
{
    for (const char* name : {"intrinsics", "extrinsics"})
        std::ofstream(media + "/calib/" + name + ".yml") << "old " << name << "\n";
    fsync_probe = [](int fd) {
        return descriptor_path(fd).find("/extrinsics.yml.new") != std::string::npos ? ENOSPC : 0;
    };
    const std::string out = run(rig_pairs(3));
    fsync_probe = nullptr;
    EXPECT_NE(out.find("\nError: can not save the extrinsic parameters\n"
                       "The earlier calibration files are kept\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("intrinsic parameters"), std::string::npos) << out;
    EXPECT_EQ(text_of(media + "/calib/intrinsics.yml"), "old intrinsics\n");
    EXPECT_EQ(text_of(media + "/calib/extrinsics.yml"), "old extrinsics\n");
    EXPECT_FALSE(fs::exists(media + "/calib/intrinsics.yml.new"));
    EXPECT_FALSE(fs::exists(media + "/calib/extrinsics.yml.new"));
}

// The second rename failing after the first (a directory appears in place of the extrinsics
// meanwhile): the new intrinsics are in force, and the console says where the rest waits.
TEST_F(StereoCalibTest, ASecondRenameFailingSaysWhereTheNewExtrinsicsWait)
{
    static std::string extrinsics;
    extrinsics = media + "/calib/extrinsics.yml";
    replacement_step_hook = [](size_t renamed) {
        if (renamed == 1)
            fs::create_directories(extrinsics + "/inside");
    };
    const std::string out = run(rig_pairs(3));
    replacement_step_hook = nullptr;
    EXPECT_NE(out.find("\nError: can not save the extrinsic parameters\n"
                       "The new intrinsic parameters are stored: \"r\" finishes the replacement "
                       "from /media/calib/extrinsics.yml.new\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("are kept"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(media + "/calib/extrinsics.yml.new"));
}

// The stored calibration is the one the library gives, with the settings the calibration is to
// use, on the same pairs; the coefficients those settings keep at zero (p1, p2, k3, k4, k5) are
// stored as exact zeros.
TEST_F(StereoCalibTest, StoresTheReferenceCalibrationOfItsPairs)
{
    constexpr int PAIRS = 6;
    const std::vector<std::string> list = rig_pairs(PAIRS);
    const std::string out = run(list);
    ASSERT_NE(out.find("\n6 pairs have been successfully detected.\n"), std::string::npos) << out;

    std::vector<reference_corner_list> corners[2];
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string stored = media + list[i].substr(std::string("/media").size());
        reference_corner_list found;
        ASSERT_TRUE(reference_corners(cv::imread(stored, cv::IMREAD_GRAYSCALE), &found)) << stored;
        corners[i % 2].push_back(found);
    }
    const reference_calibration want =
        reference_stereo_calibration(corners, cv::Size(VB_RIG_WIDTH, VB_RIG_HEIGHT));

    cv::FileStorage intrinsics(media + "/calib/intrinsics.yml", cv::FileStorage::READ);
    cv::FileStorage extrinsics(media + "/calib/extrinsics.yml", cv::FileStorage::READ);
    const struct {
        const char* node;
        const cv::FileStorage* file;
        const cv::Mat* want;
    } nodes[] = {
        {"M1", &intrinsics, &want.M[0]}, {"D1", &intrinsics, &want.D[0]},
        {"M2", &intrinsics, &want.M[1]}, {"D2", &intrinsics, &want.D[1]},
        {"R", &extrinsics, &want.R},     {"T", &extrinsics, &want.T},
        {"R1", &extrinsics, &want.R1},   {"R2", &extrinsics, &want.R2},
        {"P1", &extrinsics, &want.P1},   {"P2", &extrinsics, &want.P2},
        {"Q", &extrinsics, &want.Q},
    };
    for (const auto& n : nodes) {
        cv::Mat stored;
        (*n.file)[n.node] >> stored;
        ASSERT_EQ(stored.size(), n.want->size()) << n.node;
        ASSERT_EQ(stored.type(), CV_64F) << n.node;
        EXPECT_LE(cv::norm(stored, *n.want, cv::NORM_INF), 1e-9 * cv::norm(*n.want, cv::NORM_INF))
            << n.node << " stored\n" << stored << "\nreference\n" << *n.want;
        if (n.node[0] == 'D') {
            for (int zero = 2; zero <= 6; ++zero)
                EXPECT_EQ(stored.at<double>(zero), 0.0) << n.node << " coefficient " << zero;
        }
    }
}

} // namespace
