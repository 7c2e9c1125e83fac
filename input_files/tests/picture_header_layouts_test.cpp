// Every header layout the reader understands, built byte by byte with a width other than the
// height and with bytes that differ within each field, so that swapped fields, a field read in
// the wrong byte order or a segment taken for a frame give another size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "hostile_pictures.h"
#include "input_files/picture_header.h"

namespace {

std::string little_endian_bytes(uint32_t v, size_t n)
{
    std::string bytes;
    for (size_t i = 0; i < n; ++i)
        bytes += static_cast<char>(v >> (8 * i));
    return bytes;
}

// A JPEG start, then a segment of marker `before` (0: none) whose content would read as a frame
// of 16 x 32 pixels, then a frame header of marker `frame` for 1921 x 1079 grey pixels.
std::string jpeg_header(uint8_t before, uint8_t frame)
{
    std::string bytes("\xFF\xD8", 2);
    if (before != 0)
        bytes += std::string("\xFF", 1) + static_cast<char>(before) +
                 std::string("\x00\x0B\x08\x00\x10\x00\x20\x01\x01\x11\x00", 11);
    return bytes + std::string("\xFF", 1) + static_cast<char>(frame) +
           std::string("\x00\x0B\x08\x04\x37\x07\x81\x01\x01\x11\x00", 11);
}

constexpr int BMP_WIDTH = 259, BMP_HEIGHT = 7; // 0x0103 and 0x0007: no field reads the same both ways

// A 24-bit BMP of BMP_WIDTH x BMP_HEIGHT with a bitmap header of `header_bytes` (12: the core
// header with 16-bit sides; 40, 108 or 124: 32-bit sides, a negative height for top-down rows),
// and its rows of pixels, so that the library can decode it too.
std::string bmp(uint32_t header_bytes, bool top_down)
{
    const uint32_t row = (3 * BMP_WIDTH + 3) / 4 * 4;
    const uint32_t offset = 14 + header_bytes, size = offset + row * BMP_HEIGHT;
    std::string header = little_endian_bytes(header_bytes, 4);
    if (header_bytes == 12) {
        header += little_endian_bytes(BMP_WIDTH, 2) + little_endian_bytes(BMP_HEIGHT, 2) +
                  little_endian_bytes(1, 2) + little_endian_bytes(24, 2);
    } else {
        const int32_t height = top_down ? -BMP_HEIGHT : BMP_HEIGHT;
        header += little_endian_bytes(BMP_WIDTH, 4) +
                  little_endian_bytes(static_cast<uint32_t>(height), 4) +
                  little_endian_bytes(1, 2) + little_endian_bytes(24, 2) +
                  little_endian_bytes(0, 4) +                   // no compression
                  little_endian_bytes(row * BMP_HEIGHT, 4);     // image bytes
        header.resize(header_bytes, '\0');
    }
    return "BM" + little_endian_bytes(size, 4) + little_endian_bytes(0, 4) +
           little_endian_bytes(offset, 4) + header + std::string(row * BMP_HEIGHT, '\x55');
}

TEST(PictureHeaderLayouts, EachLayoutGivesItsWidthAndHeight)
{
    struct Case {
        std::string name;
        std::string bytes;
        int width, height;
        bool decodable; // the library decodes it too, to the same size
    };
    std::vector<Case> cases = {
        {"PNG", png_start(1921, 1079), 1921, 1079, false},
    };
    const struct {
        const char* name;
        uint8_t marker;
    } frames[] = {{"baseline", 0xC0}, {"progressive", 0xC2}},
      before[] = {{"", 0}, {" after a DHT segment", 0xC4}, {" after a JPG segment", 0xC8},
                  {" after a DAC segment", 0xCC}};
    for (const auto& f : frames)
        for (const auto& b : before)
            cases.push_back({std::string("JPEG ") + f.name + b.name, jpeg_header(b.marker, f.marker),
                             1921, 1079, false});
    cases.push_back({"BMP core header", bmp(12, false), BMP_WIDTH, BMP_HEIGHT, true});
    for (const uint32_t header : {40u, 108u, 124u})
        for (const bool top_down : {false, true})
            cases.push_back({"BMP " + std::to_string(header) + "-byte header, " +
                                 (top_down ? "top-down" : "bottom-up"),
                             bmp(header, top_down), BMP_WIDTH, BMP_HEIGHT, true});
    for (const Case& c : cases) {
        picture_size_t size;
        ASSERT_TRUE(picture_size_of(c.bytes, &size)) << c.name;
        EXPECT_EQ(size.width, c.width) << c.name;
        EXPECT_EQ(size.height, c.height) << c.name;
        if (c.decodable) {
            const cv::Mat decoded = cv::imdecode(
                std::vector<uchar>(c.bytes.begin(), c.bytes.end()), cv::IMREAD_UNCHANGED);
            EXPECT_EQ(decoded.size(), cv::Size(c.width, c.height)) << c.name << " as decoded";
        }
    }
}

} // namespace
