// Structural checks of picture files before decoding (see picture_structure.h).
#include "input_files/picture_structure.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <zlib.h>

#include "input_files/picture_header.h"
#include "picture_bytes.h"

namespace {

constexpr size_t INFLATE_CHUNK = 64 * 1024;

// Channels of each PNG colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA); 0 for
// a type the format does not define.
int png_channels(uint8_t colour_type)
{
    switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

// Bytes of filtered rows (a filter byte and the packed pixels each) of a width x height pass.
uint64_t png_pass_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel)
{
    if (width == 0 || height == 0)
        return 0;
    return height * (1 + (width * bits_per_pixel + 7) / 8);
}

// The inflated size of the IDAT data of a PNG of this header: its rows, or with Adam7 interlace
// the rows of its seven passes.
uint64_t png_inflated_bound(uint64_t width, uint64_t height, uint8_t depth, uint8_t colour_type,
                            uint8_t interlace)
{
    const uint64_t bits = uint64_t(png_channels(colour_type)) * depth;
    if (interlace == 0)
        return png_pass_bytes(width, height, bits);
    struct pass { uint64_t x0, y0, dx, dy; };
    constexpr pass ADAM7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const pass& p : ADAM7) {
        const uint64_t w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
        const uint64_t h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
        total += png_pass_bytes(w, h, bits);
    }
    return total;
}

// Inflates the IDAT data as it comes, counting what it gives; false once past the bound or on
// data that does not inflate. Memory the inflater cannot have is no fault of the data: it throws
// std::bad_alloc.
class bounded_inflater {
public:
    explicit bounded_inflater(uint64_t bound) : bound_(bound)
    {
        const int result = inflateInit(&z_);
        if (result == Z_MEM_ERROR)
            throw std::bad_alloc();
        ok_ = result == Z_OK;
    }
    ~bounded_inflater() { inflateEnd(&z_); }
    bounded_inflater(const bounded_inflater&) = delete;
    bounded_inflater& operator=(const bounded_inflater&) = delete;

    bool feed(const uint8_t* data, size_t n)
    {
        // What follows the end of the stream is never inflated by a decoder either.
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(n);
        while (ok_ && !ended_ && z_.avail_in > 0) {
            z_.next_out = out_;
            z_.avail_out = sizeof out_;
            const int result = inflate(&z_, Z_NO_FLUSH);
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            inflated_ += sizeof out_ - z_.avail_out;
            ended_ = result == Z_STREAM_END;
            ok_ = (result == Z_OK || result == Z_STREAM_END ||
                   (result == Z_BUF_ERROR && z_.avail_out != 0)) &&
                  inflated_ <= bound_;
        }
        return ok_;
    }

private:
    z_stream z_{};
    uint8_t out_[INFLATE_CHUNK];
    uint64_t bound_;
    uint64_t inflated_ = 0;
    bool ok_ = false;
    bool ended_ = false;
};

bool png_sound(const std::string& bytes)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    // The header reader has checked the signature and IHDR: width and height at 16, then the
    // bit depth, colour type, compression, filter and interlace bytes.
    bounded_inflater idat(png_inflated_bound(big_endian32(b + 16), big_endian32(b + 20), b[24],
                                             b[25], b[28]));
    size_t at = sizeof PNG_SIGNATURE;
    while (bytes.size() - at >= PNG_CHUNK_OVERHEAD) {
        const uint64_t length = big_endian32(b + at);
        if (length > PNG_MAX_SIDE || length > bytes.size() - at - PNG_CHUNK_OVERHEAD)
            return false;
        const uint8_t* type = b + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        if (std::memcmp(type, "IDAT", 4) == 0 && !idat.feed(type + 4, length))
            return false;
        at += PNG_CHUNK_OVERHEAD + length;
    }
    return false; // no IEND
}

bool jpeg_sound(const std::string& bytes)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t at = 2; // after the start-of-image marker
    int scans = 0;
    while (at + 1 < n) {
        if (b[at] != JPEG_MARK)
            return false;
        const uint8_t m = b[at + 1];
        if (m == JPEG_MARK) { // a fill byte before the marker
            ++at;
            continue;
        }
        at += 2;
        if (m == JPEG_EOI)
            return true;
        if (m == JPEG_TEM || (m >= JPEG_RST0 && m <= JPEG_RST7))
            continue;
        if (at + 2 > n || big_endian16(b + at) < 2)
            return false;
        at += big_endian16(b + at);
        if (m != JPEG_SOS)
            continue;
        if (++scans > JPEG_MAX_SCANS)
            return false;
        // The scan's coded data: up to the next marker that is neither a stuffed zero nor a
        // restart marker.
        while (at < n) {
            const void* mark = std::memchr(b + at, JPEG_MARK, n - at);
            if (!mark) {
                at = n;
                break;
            }
            at = static_cast<size_t>(static_cast<const uint8_t*>(mark) - b);
            if (at + 1 >= n)
                break;
            const uint8_t next = b[at + 1];
            if (next != 0 && next != JPEG_MARK && !(next >= JPEG_RST0 && next <= JPEG_RST7))
                break;
            at += next == JPEG_MARK ? 1 : 2;
        }
    }
    return true; // a file cut short is the decoder's to read as far as it goes
}

} // namespace

bool picture_structure_sound(const std::string& bytes)
{
    picture_size_t size;
    if (!picture_size_of(bytes, &size))
        return false;
    const uint8_t first = static_cast<uint8_t>(bytes[0]);
    if (first == PNG_SIGNATURE[0])
        return png_sound(bytes);
    if (first == JPEG_MARK)
        return jpeg_sound(bytes);
    return true; // BMP
}
