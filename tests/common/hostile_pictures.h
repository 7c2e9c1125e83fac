// Small hostile picture files made in the test: each a few kilobytes, each with a sound header
// of the camera view's 1920 x 1080, and each built to keep a decoder busy or to make it allocate
// far more than its picture. PNG chunks carry correct CRCs (PNG's CRC-32 computed here), so a
// decoder reaches the part that is hostile.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

inline uint32_t png_chunk_crc(const std::string& type_and_data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (const char ch : type_and_data) {
        crc ^= static_cast<uint8_t>(ch);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFF;
}

inline std::string big_endian_bytes(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

inline std::string png_chunk(const std::string& type, const std::string& data)
{
    return big_endian_bytes(static_cast<uint32_t>(data.size())) + type + data +
           big_endian_bytes(png_chunk_crc(type + data));
}

// The signature and an IHDR of width x height, 8-bit grey, no interlace.
inline std::string png_start(uint32_t width, uint32_t height)
{
    return std::string("\x89PNG\r\n\x1A\n", 8) +
           png_chunk("IHDR", big_endian_bytes(width) + big_endian_bytes(height) +
                                 std::string("\x08\x00\x00\x00\x00", 5));
}

// A camera-view PNG header followed by a chunk whose length field says 0x7fffffff.
inline std::string png_with_endless_chunk()
{
    return png_start(1920, 1080) + big_endian_bytes(0x7FFFFFFF) + "IDAT" + std::string(64, '\0');
}

// A PNG whose header says 1920 x 1080 grey and whose IDAT data inflate to `rows` rows of it: the
// library's own encoding of a black 1920 x `rows` picture with its IHDR replaced.
inline std::string png_inflating_to_rows(int rows)
{
    std::vector<uchar> encoded;
    cv::imencode(".png", cv::Mat(rows, 1920, CV_8UC1, cv::Scalar(0)), encoded,
                 {cv::IMWRITE_PNG_COMPRESSION, 9});
    const std::string file(encoded.begin(), encoded.end());
    const size_t after_ihdr = 8 + 12 + 13;
    return png_start(1920, 1080) + file.substr(after_ihdr);
}

// A progressive-like JPEG of 1920 x 1080 grey with `scans` empty scans.
inline std::string jpeg_with_scans(int scans)
{
    const std::string frame("\xFF\xC2\x00\x0B\x08\x04\x38\x07\x80\x01\x01\x11\x00", 13);
    const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    std::string file("\xFF\xD8", 2);
    file += frame;
    for (int k = 0; k < scans; ++k)
        file += scan;
    return file + "\xFF\xD9";
}

// A JPEG of PICTURE whose orientation tag says it is to be turned a quarter: an EXIF segment
// (big-endian TIFF, one IFD entry: tag 0x0112, a short, value 6) after the start of image. Its
// header gives PICTURE's size; the library turns it while decoding.
inline std::string turned_jpeg(const cv::Mat& picture)
{
    const std::string exif("\xFF\xE1\x00\x22"
                           "Exif\x00\x00"
                           "MM\x00\x2A\x00\x00\x00\x08"
                           "\x00\x01"
                           "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                           "\x00\x00\x00\x00",
                           36);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", picture, bytes);
    const std::string jpeg(bytes.begin(), bytes.end());
    return jpeg.substr(0, 2) + exif + jpeg.substr(2);
}
