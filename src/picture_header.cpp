// Picture sizes from file headers (see picture_header.h).
#include "picture_header.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t PNG_IHDR_LENGTH = 13;
constexpr uint32_t PNG_MAX_SIDE = 0x7FFFFFFF;
constexpr uint32_t PNG_CRC_POLYNOMIAL = 0xEDB88320; // reflected, as PNG's CRC-32 uses it

constexpr uint8_t JPEG_MARK = 0xFF;
constexpr uint8_t JPEG_SOI = 0xD8, JPEG_EOI = 0xD9, JPEG_SOS = 0xDA;
constexpr uint8_t JPEG_TEM = 0x01, JPEG_RST0 = 0xD0, JPEG_RST7 = 0xD7;
constexpr uint8_t JPEG_SOF0 = 0xC0, JPEG_SOF15 = 0xCF;
constexpr uint8_t JPEG_DHT = 0xC4, JPEG_JPG = 0xC8, JPEG_DAC = 0xCC; // in the SOF range, no frame
constexpr int JPEG_MAX_MARKERS = 256;

constexpr uint32_t BMP_CORE_HEADER = 12, BMP_INFO_HEADER = 40;

// Exactly n bytes from offset `at`; false at the end of the file or on an error.
bool read_at(int fd, off_t at, uint8_t* into, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, into + done, n - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

uint32_t big_endian16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

uint32_t big_endian32(const uint8_t* p)
{
    return big_endian16(p) << 16 | big_endian16(p + 2);
}

uint32_t little_endian16(const uint8_t* p)
{
    return uint32_t(p[1]) << 8 | p[0];
}

uint32_t little_endian32(const uint8_t* p)
{
    return little_endian16(p + 2) << 16 | little_endian16(p);
}

uint32_t png_crc(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (PNG_CRC_POLYNOMIAL & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFF;
}

bool png_size(int fd, picture_size_t* size)
{
    // Signature; IHDR: length, type, width, height, five one-byte fields; CRC of type and data.
    uint8_t h[8 + 4 + 4 + PNG_IHDR_LENGTH + 4];
    if (!read_at(fd, 0, h, sizeof h) || std::memcmp(h, PNG_SIGNATURE, 8) != 0 ||
        big_endian32(h + 8) != PNG_IHDR_LENGTH || std::memcmp(h + 12, "IHDR", 4) != 0 ||
        png_crc(h + 12, 4 + PNG_IHDR_LENGTH) != big_endian32(h + 12 + 4 + PNG_IHDR_LENGTH))
        return false;
    const uint32_t width = big_endian32(h + 16), height = big_endian32(h + 20);
    if (width == 0 || height == 0 || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE)
        return false;
    *size = {static_cast<int>(width), static_cast<int>(height)};
    return true;
}

bool jpeg_frame_marker(uint8_t m)
{
    return m >= JPEG_SOF0 && m <= JPEG_SOF15 && m != JPEG_DHT && m != JPEG_JPG && m != JPEG_DAC;
}

bool jpeg_size(int fd, picture_size_t* size)
{
    off_t at = 2; // after the start-of-image marker
    for (int markers = 0; markers < JPEG_MAX_MARKERS; ++markers) {
        uint8_t m[2];
        if (!read_at(fd, at, m, 2) || m[0] != JPEG_MARK)
            return false;
        if (m[1] == JPEG_MARK) { // a fill byte before the marker
            ++at;
            continue;
        }
        at += 2;
        if (m[1] == JPEG_TEM || (m[1] >= JPEG_RST0 && m[1] <= JPEG_RST7))
            continue; // markers without a segment
        if (m[1] == JPEG_SOI || m[1] == JPEG_EOI || m[1] == JPEG_SOS)
            return false; // no frame before the picture data
        // Segment: length (counting itself), then for a frame the precision, height and width.
        uint8_t s[7];
        if (!read_at(fd, at, s, 2) || big_endian16(s) < 2)
            return false;
        if (jpeg_frame_marker(m[1])) {
            if (big_endian16(s) < sizeof s || !read_at(fd, at, s, sizeof s))
                return false;
            const int height = static_cast<int>(big_endian16(s + 3));
            const int width = static_cast<int>(big_endian16(s + 5));
            if (width == 0 || height == 0)
                return false;
            *size = {width, height};
            return true;
        }
        at += big_endian16(s);
    }
    return false;
}

bool bmp_size(int fd, picture_size_t* size)
{
    // File header (14 bytes), then the bitmap header: its length, then width and height.
    uint8_t h[14 + 4 + 8];
    if (!read_at(fd, 0, h, 14 + 4 + 4))
        return false;
    const uint32_t header = little_endian32(h + 14);
    int64_t width = 0, height = 0;
    if (header == BMP_CORE_HEADER) {
        width = little_endian16(h + 18);
        height = little_endian16(h + 20);
    } else if (header >= BMP_INFO_HEADER && read_at(fd, 0, h, sizeof h)) {
        width = static_cast<int32_t>(little_endian32(h + 18));
        height = static_cast<int32_t>(little_endian32(h + 22));
        if (height < 0)
            height = -height; // top-down rows
    }
    if (width <= 0 || height <= 0 || height > INT_MAX)
        return false;
    *size = {static_cast<int>(width), static_cast<int>(height)};
    return true;
}

bool size_of_open_file(int fd, picture_size_t* size)
{
    struct stat st;
    uint8_t start[3];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_at(fd, 0, start, sizeof start))
        return false;
    if (start[0] == PNG_SIGNATURE[0])
        return png_size(fd, size);
    if (start[0] == JPEG_MARK && start[1] == JPEG_SOI && start[2] == JPEG_MARK)
        return jpeg_size(fd, size);
    if (start[0] == 'B' && start[1] == 'M')
        return bmp_size(fd, size);
    return false;
}

} // namespace

bool read_picture_size(const std::string& path, picture_size_t* size)
{
    // Opened without waiting (a pipe would block) and judged by what was opened.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool known = size_of_open_file(fd, size);
    close(fd);
    return known;
}
