// The calibration takes a picture only at the camera view's size, 1920 x 1080: a picture one
// pixel wider, narrower, taller or shorter is skipped with the size line, each side on its own,
// and so is a picture whose header says 1920 x 1080 but which the library turns as its
// orientation tag says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "board_fixture.h"
#include "calibration.h"
#include "hostile_pictures.h"
#include "test_dir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr size_t STORE_WORDS = 1080 * 4096; // a frame store's pixel words

TEST(CalibrationPictureSize, OnlyTheCameraViewsSizeIsTaken)
{
    const std::string calib = open_board_with_calib_dir();
    std::vector<unsigned short> store(STORE_WORDS, 0);

    const std::string too_little = "0 pairs have been successfully detected.\n"
                                   "Error: too little pairs to run the calibration\n";
    const struct {
        const char* name;
        int width, height;
        bool turned; // a JPEG with the orientation tag, else a PNG
        bool taken;
    } cases[] = {
        {"camera view", 1920, 1080, false, true},
        {"one column more", 1921, 1080, false, false},
        {"one column less", 1919, 1080, false, false},
        {"one row more", 1920, 1081, false, false},
        {"one row less", 1920, 1079, false, false},
        {"header of the camera view, turned when decoded", 1920, 1080, true, false},
    };
    for (const auto& c : cases) {
        const cv::Mat picture(c.height, c.width, CV_8UC1, cv::Scalar(90));
        const std::string file = std::string("left00.") + (c.turned ? "jpg" : "png");
        std::filesystem::remove_all(calib);
        std::filesystem::create_directories(calib);
        if (c.turned)
            std::ofstream(calib + "/" + file, std::ios::binary) << turned_jpeg(picture);
        else
            ASSERT_TRUE(cv::imwrite(calib + "/" + file, picture)) << c.name;
        const std::string name = "/media/calib/" + file;
        CaptureStdout();
        StereoCalib(store.data(), {name, "/media/calib/right00.png"}, cv::Size(10, 7), 1.0f, true,
                    true, true);
        // A picture taken is shown by name; it holds no board, so its pair ends there.
        EXPECT_EQ(GetCapturedStdout(),
                  (c.taken ? name + "\n"
                           : "The image " + name +
                                 " has the size different from the first image size. Skipping "
                                 "the pair\n") +
                      too_little)
            << c.name;
    }
}

} // namespace
