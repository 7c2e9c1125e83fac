// The calibration searches its pictures at once but tells them as one after the other would: in
// list order, whichever search ends first, and nothing of a right picture whose left picture
// has lost the pair.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "board_fixture.h"
#include "calibration.h"
#include "test_dir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr size_t STORE_WORDS = 1080 * 4096; // a frame store's pixel words

// A clean 10 x 7-corner board with squares of 60 pixels on a camera view.
cv::Mat board_picture()
{
    cv::Mat p(1080, 1920, CV_8UC1, cv::Scalar(200));
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 11; ++i)
            if ((i + j) % 2 == 0)
                p(cv::Rect(300 + i * 60, 200 + j * 60, 60, 60)).setTo(30);
    return p;
}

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
    const std::string board = put("left02.png", board_picture());
    const std::string board_right = put("right02.png", board_picture());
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
