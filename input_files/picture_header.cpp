// Picture sizes from file headers (see picture_header.h).
#include "input_files/picture_header.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "picture_bytes.h"

namespace {

// Bitwise CRC-32 with PNG's initial and final inversion; `0u - (crc & 1u)` is all ones when the
// low bit is set, so the polynomial is folded in only then.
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

bool png_size(const std::string& bytes, picture_size_t* size)
{
    // Signature; IHDR: length, type, width, height, five one-byte fields; CRC of type and data.
    uint8_t h[8 + 4 + 4 + PNG_IHDR_LENGTH + 4];
    // A file shorter than the signature plus the whole IHDR chunk fails the read; the CRC covers
    // the chunk type and its 13 data bytes and is compared with the stored one after them.
    if (!read_at(bytes, 0, h, sizeof h) || std::memcmp(h, PNG_SIGNATURE, 8) != 0 ||
        big_endian32(h + 8) != PNG_IHDR_LENGTH || std::memcmp(h + 12, "IHDR", 4) != 0 ||
        png_crc(h + 12, 4 + PNG_IHDR_LENGTH) != big_endian32(h + 12 + 4 + PNG_IHDR_LENGTH))
        return false;
    const uint32_t width = big_endian32(h + 16), height = big_endian32(h + 20);
    // Capping each side at 2^31 - 1 keeps the cast to int below non-negative.
    if (width == 0 || height == 0 || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE)
        return false;
    *size = {static_cast<int>(width), static_cast<int>(height)};
    return true;
}

bool jpeg_frame_marker(uint8_t m)
{
    // DHT, JPG and DAC sit in the SOF range but define no frame.
    return m >= JPEG_SOF0 && m <= JPEG_SOF15 && m != JPEG_DHT && m != JPEG_JPG && m != JPEG_DAC;
}

bool jpeg_size(const std::string& bytes, picture_size_t* size)
{
    size_t at = 2; // after the start-of-image marker
    // Fill bytes count towards the limit too, so a run of 0xFF bytes also ends the search.
    for (int markers = 0; markers < JPEG_MAX_MARKERS; ++markers) {
        uint8_t m[2];
        if (!read_at(bytes, at, m, 2) || m[0] != JPEG_MARK)
            return false;
        if (m[1] == JPEG_MARK) { // a fill byte before the marker
            ++at;
            continue;
        }
        at += 2;
        // TEM and the restart markers have no length field, so only the marker itself is skipped.
        if (m[1] == JPEG_TEM || (m[1] >= JPEG_RST0 && m[1] <= JPEG_RST7))
            continue; // markers without a segment
        if (m[1] == JPEG_SOI || m[1] == JPEG_EOI || m[1] == JPEG_SOS)
            return false; // no frame before the picture data
        // Segment: length (counting itself), then for a frame the precision, height and width.
        uint8_t s[7];
        if (!read_at(bytes, at, s, 2) || big_endian16(s) < 2)
            return false;
        if (jpeg_frame_marker(m[1])) {
            // A frame segment needs 7 bytes: length (2), precision (1), height (2), width (2); a
            // zero height, left to a later marker, is refused below.
            if (big_endian16(s) < sizeof s || !read_at(bytes, at, s, sizeof s))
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

bool bmp_size(const std::string& bytes, picture_size_t* size)
{
    // File header (14 bytes), then the bitmap header: its length, then width and height.
    uint8_t h[14 + 4 + 8];
    if (!read_at(bytes, 0, h, 14 + 4 + 4))
        return false;
    const uint32_t header = little_endian32(h + 14);
    int64_t width = 0, height = 0;
    // The core header's sides are unsigned 16-bit; the larger headers' are signed 32-bit.
    if (header == BMP_CORE_HEADER) {
        width = little_endian16(h + 18);
        height = little_endian16(h + 20);
    } else if (header >= BMP_INFO_HEADER && read_at(bytes, 0, h, sizeof h)) {
        width = static_cast<int32_t>(little_endian32(h + 18));
        height = static_cast<int32_t>(little_endian32(h + 22));
        // Held in int64_t, so -2147483648 negates to 2147483648, which the check below refuses as
        // above INT_MAX.
        if (height < 0)
            height = -height; // top-down rows
    }
    if (width <= 0 || height <= 0 || height > INT_MAX)
        return false;
    *size = {static_cast<int>(width), static_cast<int>(height)};
    return true;
}

} // namespace

bool picture_size_of(const std::string& bytes, picture_size_t* size)
{
    uint8_t start[3];
    if (!read_at(bytes, 0, start, sizeof start))
        return false;
    // Only the first byte picks PNG; png_size checks the full signature.
    if (start[0] == PNG_SIGNATURE[0])
        return png_size(bytes, size);
    if (start[0] == JPEG_MARK && start[1] == JPEG_SOI && start[2] == JPEG_MARK)
        return jpeg_size(bytes, size);
    if (start[0] == 'B' && start[1] == 'M')
        return bmp_size(bytes, size);
    return false;
}
