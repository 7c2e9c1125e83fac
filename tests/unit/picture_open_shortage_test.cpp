// A picture whose open fails for want of a descriptor (of the process or of the whole system) or
// of kernel memory is refused as a shortage of that resource, never as a picture that cannot be
// read. The system's file table cannot be filled for a test, so the open is refused by the probe.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "input_files/picture_file.h"
#include "media_call_probe.h"
#include "test_dir.h"

namespace {

TEST(PictureOpenShortage, AnOpenRefusedForWantOfAResourceIsNoFaultOfThePicture)
{
    const std::string file = test_dir("files") + "/view.png";
    ASSERT_TRUE(cv::imwrite(file, cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(128))));
    const struct {
        int error;
        picture_refusal want;
    } cases[] = {
        {EMFILE, picture_refusal::no_descriptor},
        {ENFILE, picture_refusal::no_descriptor},
        {ENOMEM, picture_refusal::no_memory},
        {0, picture_refusal::none}, // the open let through: the picture itself is sound
    };
    for (const auto& c : cases) {
        open_refusal_probe = [&](const char* path) { return file == path ? c.error : 0; };
        const picture_read_t read = read_picture_file(file, {1920, 1080}, cv::IMREAD_GRAYSCALE);
        open_refusal_probe = nullptr;
        EXPECT_EQ(read.refusal, c.want) << "errno " << c.error << ": " << std::strerror(c.error);
    }
}

} // namespace
