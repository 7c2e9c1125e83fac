// Picture files the one way in: sound pictures of the camera view are decoded; files built to
// keep a decoder busy or make it allocate far more than its picture are refused on their
// structure before any decoder sees them; sizes other than the one wanted are refused by header
// and as decoded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "hostile_pictures.h"
#include "input_files/picture_file.h"
#include "input_files/picture_structure.h"

#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

// The bound derived for the camera view (16-bit RGBA rows of 1920 pixels and a filter byte,
// 1/64 more for storage, 1 MiB of other chunks), worked out by hand.
constexpr size_t CAMERA_VIEW_FILE_BOUND = 16589880 + 259216 + 1048576;

class PictureFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_dir("files");
    }

    std::string put(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    }

    std::string dir;
};

std::string encoded(const std::string& ext, const cv::Mat& picture,
                    const std::vector<int>& params = {})
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(ext, picture, bytes, params));
    return std::string(bytes.begin(), bytes.end());
}

// Grey levels that vary over the picture, so a decoder has real data to work on.
cv::Mat camera_view(int type = CV_8UC1)
{
    cv::Mat grey(1080, 1920, CV_8UC1);
    cv::randu(grey, 0, 256);
    cv::Mat out;
    if (CV_MAT_CN(type) == 1)
        out = grey;
    else
        cv::merge(std::vector<cv::Mat>(CV_MAT_CN(type), grey), out);
    out.convertTo(out, type, CV_MAT_DEPTH(type) == CV_16U ? 257 : 1);
    return out;
}

TEST_F(PictureFileTest, TheBoundIsTheLargestCameraViewStoredPlainly)
{
    EXPECT_EQ(picture_file_max_bytes(1920, 1080), CAMERA_VIEW_FILE_BOUND);
    // The largest camera view the library writes, 16-bit RGBA without compression, fits.
    const std::string plain =
        encoded(".png", camera_view(CV_16UC4), {cv::IMWRITE_PNG_COMPRESSION, 0});
    EXPECT_LT(plain.size(), CAMERA_VIEW_FILE_BOUND);
    const picture_read_t r =
        read_picture_file(put("plain.png", plain), {1920, 1080}, cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(r.refusal, picture_refusal::none);
    EXPECT_EQ(r.picture.size(), cv::Size(1920, 1080));
}

TEST_F(PictureFileTest, SoundCameraViewsAreDecoded)
{
    const cv::Mat grey = camera_view();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"grey.png", encoded(".png", grey)},
        {"colour.png", encoded(".png", camera_view(CV_8UC3))},
        {"deep.png", encoded(".png", camera_view(CV_16UC1))},
        {"photo.jpg", encoded(".jpg", camera_view(CV_8UC3))},
        {"progressive.jpg", encoded(".jpg", grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"restarts.jpg", encoded(".jpg", grey, {cv::IMWRITE_JPEG_RST_INTERVAL, 4})},
        {"bitmap.bmp", encoded(".bmp", camera_view(CV_8UC3))},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(picture_structure_sound(c.bytes)) << c.name;
        const picture_read_t r =
            read_picture_file(put(c.name, c.bytes), {1920, 1080}, cv::IMREAD_GRAYSCALE);
        EXPECT_EQ(r.refusal, picture_refusal::none) << c.name;
        EXPECT_EQ(r.picture.size(), cv::Size(1920, 1080)) << c.name;
    }
    // What was decoded is the picture itself.
    const picture_read_t r =
        read_picture_file(dir + "/grey.png", {1920, 1080}, cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(cv::norm(r.picture, grey, cv::NORM_INF), 0);
}

// A camera-view PNG with a text chunk whose length field says 64 KiB more than it holds, then an
// IEND chunk within the claimed length.
std::string chunk_past_the_end()
{
    std::string text = png_chunk("tEXt", "Comment\0hello");
    text[2] = 1;
    return png_start(1920, 1080) + text + png_chunk("IEND", "");
}

TEST_F(PictureFileTest, HostileStructuresAreRefusedBeforeDecoding)
{
    const struct {
        const char* name;
        std::string bytes;
        bool sound;
    } cases[] = {
        {"endless_chunk.png", png_with_endless_chunk(), false},
        {"chunk_past_the_end.png", chunk_past_the_end(), false},
        {"inflates_to_the_picture.png", png_inflating_to_rows(1080), true},
        {"inflates_past_the_picture.png", png_inflating_to_rows(1081), false},
        {"inflates_to_many_pictures.png", png_inflating_to_rows(20 * 1080), false},
        {"no_end.png", png_start(1920, 1080), false},
        {"scans_at_the_bound.jpg", jpeg_with_scans(JPEG_MAX_SCANS), true},
        {"scans_past_the_bound.jpg", jpeg_with_scans(JPEG_MAX_SCANS + 1), false},
        {"many_scans.jpg", jpeg_with_scans(100000), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picture_structure_sound(c.bytes), c.sound) << c.name;
        if (!c.sound) {
            const picture_read_t r =
                read_picture_file(put(c.name, c.bytes), {1920, 1080}, cv::IMREAD_GRAYSCALE);
            EXPECT_EQ(r.refusal, picture_refusal::unreadable) << c.name;
            EXPECT_TRUE(r.picture.empty()) << c.name;
        }
    }
}

// The BMP decoder reads rows of the header's size from the data there is: a camera-view header
// with its pixel data cut short, or claiming more palette colours than the format has, gives no
// more than a camera view (or nothing), without a structural check of ours.
TEST_F(PictureFileTest, TheBitmapDecoderBoundsItsOwnWork)
{
    const std::string bmp = encoded(".bmp", camera_view());
    std::string many_colours = bmp;
    many_colours[46] = many_colours[47] = many_colours[48] = '\xFF';
    many_colours[49] = '\x7F'; // colours used: 0x7fffffff
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut_short.bmp", bmp.substr(0, 2000)},
        {"many_colours.bmp", many_colours},
    };
    for (const auto& c : cases) {
        const picture_read_t r =
            read_picture_file(put(c.name, c.bytes), {1920, 1080}, cv::IMREAD_GRAYSCALE);
        EXPECT_TRUE(r.refusal == picture_refusal::unreadable ||
                    r.picture.size() == cv::Size(1920, 1080))
            << c.name;
    }
}

TEST_F(PictureFileTest, OtherSizesAndFilesAreRefusedAsSuch)
{
    put("too_large.png", encoded(".png", camera_view()) +
                             std::string(CAMERA_VIEW_FILE_BOUND, '\0'));
    put("narrow.png", encoded(".png", cv::Mat(1080, 1919, CV_8UC1, cv::Scalar(9))));
    put("quarter.jpg", encoded(".jpg", cv::Mat(540, 960, CV_8UC1, cv::Scalar(9))));
    put("turned.jpg", turned_jpeg(camera_view()));
    put("text.png", "not a picture\n");
    fs::create_directories(dir + "/folder.png");
    const struct {
        const char* name;
        picture_refusal refusal;
        int width, height; // the size found, for other_size
    } cases[] = {
        {"missing.png", picture_refusal::missing, 0, 0},
        {"folder.png", picture_refusal::not_regular, 0, 0},
        {"too_large.png", picture_refusal::too_large, 0, 0},
        {"text.png", picture_refusal::unreadable, 0, 0},
        {"narrow.png", picture_refusal::other_size, 1919, 1080},
        {"quarter.jpg", picture_refusal::other_size, 960, 540},
        {"turned.jpg", picture_refusal::other_size, 1080, 1920},
    };
    for (const auto& c : cases) {
        const picture_read_t r =
            read_picture_file(dir + "/" + c.name, {1920, 1080}, cv::IMREAD_GRAYSCALE);
        EXPECT_EQ(r.refusal, c.refusal) << c.name;
        EXPECT_TRUE(r.picture.empty()) << c.name;
        if (c.refusal == picture_refusal::other_size) {
            EXPECT_EQ(r.found.width, c.width) << c.name;
            EXPECT_EQ(r.found.height, c.height) << c.name;
        }
    }
}

} // namespace
