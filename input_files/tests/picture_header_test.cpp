// Picture sizes read from file headers without decoding: pictures the library wrote give back
// the size written; a header claiming a huge size gives that size; anything that is not a
// picture header understood gives none.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "huge_png_header.h"
#include "input_files/bounded_read.h"
#include "input_files/picture_header.h"

#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

// Gives a size only when read_bounded reads the whole file within 1 MiB (1 << 20 = 1048576 bytes)
// and picture_size_of then understands its header; a missing, special or larger file gives false,
// just as a header not understood does.
bool size_of_file(const std::string& path, picture_size_t* size)
{
    std::string bytes;
    return read_bounded(path, 1 << 20, &bytes) == read_refusal::none &&
           picture_size_of(bytes, size);
}

class PictureHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_dir("files");
    }

    std::string dir;
};

// Width differs from height in every case but the one pixel, so a reader that swaps the two
// fields, or reads one in the wrong byte order, gives another size.
TEST_F(PictureHeaderTest, PicturesWrittenByTheLibraryGiveTheirSize)
{
    const struct {
        const char* name;
        int width, height, type;
    } cases[] = {
        {"camera_view.png", 1920, 1080, CV_8UC1},
        {"colour.png", 641, 479, CV_8UC3},
        {"deep.png", 37, 5, CV_16UC1},
        {"one_pixel.png", 1, 1, CV_8UC1},
        {"photo.jpg", 1280, 721, CV_8UC3},
        {"grey.jpg", 33, 2000, CV_8UC1},
        {"bitmap.bmp", 3841, 7, CV_8UC3},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        // cv::imwrite picks the format by the name's extension; the ASSERT ends the test at the
        // first picture the library cannot write, since no size can be checked without it.
        ASSERT_TRUE(cv::imwrite(path, cv::Mat(c.height, c.width, c.type, cv::Scalar::all(77))))
            << c.name;
        picture_size_t size;
        ASSERT_TRUE(size_of_file(path, &size)) << c.name;
        EXPECT_EQ(size.width, c.width) << c.name;
        EXPECT_EQ(size.height, c.height) << c.name;
    }
}

// A JPEG start, `fill` fill bytes, and a frame header for 16 x 16 grey pixels.
std::string jpeg_frame_after(size_t fill)
{
    // A baseline frame (FF C0): length 11, 8-bit samples, height 16 and width 16 as big-endian
    // pairs, then one component with sampling 0x11.
    const char frame[] = {'\xFF', '\xC0', 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0};
    // The 0xFF fill bytes stand between the start marker and the frame marker; five of them still
    // give 16 x 16.
    return "\xFF\xD8" + std::string(fill, '\xFF') + std::string(frame, sizeof frame);
}

TEST_F(PictureHeaderTest, CraftedHeadersGiveTheSizeTheyClaim)
{
    const struct {
        const char* name;
        std::string bytes;
        int side;
    } cases[] = {
        {"huge.png", huge_png_header_bytes(), HUGE_PNG_SIDE},
        {"fill_bytes.jpg", jpeg_frame_after(5), 16},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(write_bytes(path, c.bytes)) << c.name;
        picture_size_t size;
        ASSERT_TRUE(size_of_file(path, &size)) << c.name;
        EXPECT_EQ(size.width, c.side) << c.name;
        EXPECT_EQ(size.height, c.side) << c.name;
    }
}

// Gives the first `bytes` bytes, or fewer when the file is shorter: gcount says how many were
// read, and the resize drops the zeros never filled.
std::string file_start(const std::string& path, size_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(bytes, '\0');
    in.read(&text[0], static_cast<std::streamsize>(bytes));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

TEST_F(PictureHeaderTest, NoSizeWithoutAHeaderUnderstood)
{
    const std::string png = dir + "/real.png", jpeg = dir + "/real.jpg", bmp = dir + "/real.bmp";
    ASSERT_TRUE(cv::imwrite(png, cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(9))));
    ASSERT_TRUE(cv::imwrite(jpeg, cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(9))));
    ASSERT_TRUE(cv::imwrite(bmp, cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(9))));

    // Only the 'P' of the signature changes, so the header after it still claims its huge size.
    std::string bad_signature = huge_png_header_bytes();
    bad_signature[1] = 'Q';
    const struct {
        const char* name;
        bool write; // the test writes BYTES to NAME
        std::string bytes;
    } cases[] = {
        {"empty.png", true, ""},
        {"text.png", true, "this is not a picture\n"},
        {"bad_crc.png", true, huge_png_header_bytes(false)},
        {"bad_signature.png", true, bad_signature},
        {"truncated.png", true, file_start(png, 30)},
        {"truncated.jpg", true, file_start(jpeg, 40)},
        {"far_frame.jpg", true, jpeg_frame_after(300)}, // more fill bytes than the reader walks
        {"truncated.bmp", true, file_start(bmp, 20)},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (c.write) {
            ASSERT_TRUE(write_bytes(path, c.bytes)) << c.name;
        }
        picture_size_t size;
        // Either way in size_of_file counts here, a refused read or a header not understood.
        EXPECT_FALSE(size_of_file(path, &size)) << c.name;
    }
}

} // namespace
