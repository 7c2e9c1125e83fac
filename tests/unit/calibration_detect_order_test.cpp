// The calibration searches its pictures at once but tells them as one after the other would: in
// list order, whichever search ends first, and nothing of a right picture whose left picture
// has lost the pair.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "board_picture.h"
#include "board_fixture.h"
#include "calibration.h"
#include "test_dir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr size_t STORE_WORDS = 1080 * 4096; // a frame store's pixel words

TEST(CalibrationDetectOrder, LinesComeInListOrderAndALostLeftSilencesItsRight)
{
    vb_settings settings;
    settings.media = test_dir("media");
    const std::string calib = settings.media + "/calib";
    std::filesystem::create_directories(calib);
    open_board({}, settings);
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

} // namespace
