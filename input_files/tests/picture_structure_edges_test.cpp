// The bounds of the structural checks and of the picture file, each exactly at the bound (taken)
// and one byte past it (refused): a PNG chunk's length against what is left of the file, the
// inflated picture data against what the header's picture holds, the file against its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>

#include "hostile_pictures.h"
#include "input_files/picture_file.h"
#include "input_files/picture_structure.h"

#include "test_dir.h"

namespace {

// The signature and an IHDR of the fields given (compression and filter method 0).
std::string png_header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type,
                       uint8_t interlace)
{
    const char fields[] = {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0,
                           static_cast<char>(interlace)};
    return std::string("\x89PNG\r\n\x1A\n", 8) +
           png_chunk("IHDR", big_endian_bytes(width) + big_endian_bytes(height) +
                                 std::string(fields, sizeof fields));
}

// A zlib stream of `bytes` zero bytes.
std::string deflated_zeros(size_t bytes)
{
    const std::vector<Bytef> zeros(bytes, 0);
    uLongf size = compressBound(bytes);
    std::vector<Bytef> out(size);
    EXPECT_EQ(compress2(out.data(), &size, zeros.data(), bytes, 9), Z_OK);
    return std::string(out.begin(), out.begin() + static_cast<long>(size));
}

TEST(PictureStructureEdges, PictureDataInflatingToTheHeadersPictureIsTakenOneByteMoreIsNot)
{
    // Filtered rows, a filter byte and the packed pixels each, worked out by hand; with Adam7
    // interlace the seven passes of 1921 x 1079 hold 241 x 135, 240 x 135, 481 x 135, 480 x 270,
    // 961 x 270, 960 x 540 and 1921 x 539 pixels.
    const struct {
        const char* name;
        uint32_t width, height;
        uint8_t depth, colour_type, interlace;
        size_t inflated;
    } cases[] = {
        {"8-bit grey", 1920, 1080, 8, 0, 0, 1080 * 1921},
        {"8-bit grey, 1921 x 1079, interlaced", 1921, 1079, 8, 0, 1,
         135 * 242 + 135 * 241 + 135 * 482 + 270 * 481 + 270 * 962 + 540 * 961 + 539 * 1922},
        {"8-bit RGB", 1920, 1080, 8, 2, 0, 1080 * (1 + 3 * 1920)},
        {"16-bit RGBA", 1920, 1080, 16, 6, 0, 1080 * (1 + 8 * 1920)},
        {"8-bit grey and alpha", 1920, 1080, 8, 4, 0, 1080 * (1 + 2 * 1920)},
        {"1-bit grey, 1921 wide", 1921, 1080, 1, 0, 0, 1080 * (1 + 241)},
        {"4-bit palette, 1921 wide", 1921, 1080, 4, 3, 0, 1080 * (1 + 961)},
    };
    for (const auto& c : cases)
        for (const size_t extra : {0, 1}) {
            const std::string file =
                png_header(c.width, c.height, c.depth, c.colour_type, c.interlace) +
                png_chunk("IDAT", deflated_zeros(c.inflated + extra)) + png_chunk("IEND", "");
            EXPECT_EQ(picture_structure_sound(file), extra == 0) << c.name << " + " << extra;
        }
}

// Bytes after the end of the deflate stream, in its chunk or in a chunk of their own, are never
// inflated (a decoder passes over them too): the check ends at the stream's end and takes the file.
// It runs in a child with an alarm, so that a check that keeps inflating past the end fails the
// test instead of freezing it.
TEST(PictureStructureEdgesDeathTest, BytesAfterTheEndOfThePictureDataAreNotInflated)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string head = png_header(1920, 1080, 8, 0, 0);
    const std::string data = deflated_zeros(1080 * 1921);
    const struct {
        const char* name;
        std::string chunks;
    } cases[] = {
        {"a byte after the stream in its chunk", png_chunk("IDAT", data + "x")},
        {"another IDAT chunk after the stream", png_chunk("IDAT", data) + png_chunk("IDAT", "xyz")},
        {"a second stream after the first", png_chunk("IDAT", data) + png_chunk("IDAT", data)},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                alarm(10);
                std::exit(picture_structure_sound(head + c.chunks + png_chunk("IEND", "")) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
}

TEST(PictureStructureEdges, AChunkUpToTheEndOfTheFileIsTakenOneByteLongerIsNot)
{
    // A sound picture whose last chunk carries four bytes of data and ends the file.
    const std::string sound = png_inflating_to_rows(1080);
    const std::string body = sound.substr(0, sound.size() - 12) + png_chunk("IEND", "four");
    std::string past = body;
    past[past.size() - 12 - 4 + 3] = 5; // the length field's last byte: one more than is left
    EXPECT_TRUE(picture_structure_sound(body));
    EXPECT_FALSE(picture_structure_sound(past));
}

TEST(PictureStructureEdges, ACameraViewFileOfExactlyTheBoundIsReadOneByteMoreIsNot)
{
    constexpr size_t BOUND = 17897672; // for 1920 x 1080, as the system states it
    constexpr size_t CHUNK = 1 << 20;
    const std::string dir = test_dir("files");
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(90)), encoded));
    const std::string picture(encoded.begin(), encoded.end());
    const std::string until_end = picture.substr(0, picture.size() - 12);
    for (const size_t extra : {0, 1}) {
        // Private ancillary chunks of at most 1 MiB (a decoder skips them) before IEND fill the
        // file up to the bound (and one byte).
        std::string file = until_end;
        size_t left = BOUND + extra - file.size() - 12;
        for (; left >= CHUNK + 24; left -= CHUNK + 12)
            file += png_chunk("prVt", std::string(CHUNK, 'x'));
        file += png_chunk("prVt", std::string(left - 12, 'x')) + png_chunk("IEND", "");
        ASSERT_EQ(file.size(), BOUND + extra);
        const std::string path = dir + "/bound_plus_" + std::to_string(extra) + ".png";
        std::ofstream(path, std::ios::binary) << file;
        const picture_read_t r = read_picture_file(path, {1920, 1080}, cv::IMREAD_GRAYSCALE);
        if (extra == 0) {
            EXPECT_EQ(r.refusal, picture_refusal::none);
            EXPECT_EQ(r.picture.size(), cv::Size(1920, 1080));
        } else {
            EXPECT_EQ(r.refusal, picture_refusal::too_large);
            EXPECT_TRUE(r.picture.empty());
        }
    }
}

} // namespace
