// Picture files read the one way in (see picture_file.h).
#include "input_files/picture_file.h"

#include <new>

#include <opencv2/imgcodecs.hpp>

#include "input_files/bounded_read.h"
#include "input_files/picture_structure.h"
#include "resources/memory_room.h"

namespace {

constexpr size_t PNG_WORST_BYTES_PER_PIXEL = 8; // 16-bit RGBA
constexpr size_t STORAGE_OVERHEAD_DIVISOR = 64;
constexpr size_t OTHER_CHUNKS_BYTES = 1 << 20;
// What a decoder may hold at once for a picture, a pixel: the decoded colour picture (3 bytes),
// a progressive JPEG's coefficients (2 bytes a sample, 3 samples) and room for its rows.
constexpr size_t DECODE_BYTES_PER_PIXEL = 12;

picture_refusal refusal_of(read_refusal r)
{
    switch (r) {
    case read_refusal::none: return picture_refusal::none;
    case read_refusal::missing: return picture_refusal::missing;
    case read_refusal::not_regular: return picture_refusal::not_regular;
    case read_refusal::too_large: return picture_refusal::too_large;
    case read_refusal::no_descriptor: return picture_refusal::no_descriptor;
    case read_refusal::no_memory: return picture_refusal::no_memory;
    case read_refusal::unreadable: break;
    }
    return picture_refusal::unreadable;
}

bool same_size(picture_size_t a, picture_size_t b)
{
    return a.width == b.width && a.height == b.height;
}

// Whether as much memory as a decode of a WANT picture holds can be had now (memory_room.h). The
// decoders give up without saying why, so a decode that gives nothing all the same is put down to
// memory when that room is gone.
bool room_to_decode(picture_size_t want)
{
    return room_for(DECODE_BYTES_PER_PIXEL * static_cast<size_t>(want.width) *
                    static_cast<size_t>(want.height));
}

// Decodes the checked BYTES of a WANT picture with imread FLAGS into R.
void decode(std::string& bytes, picture_size_t want, int flags, picture_read_t& r)
{
    if (!room_to_decode(want))
        throw std::bad_alloc();
    try {
        const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, &bytes[0]);
        r.picture = cv::imdecode(encoded, flags);
    } catch (const cv::Exception& e) {
        r.picture.release();
        if (e.code == cv::Error::StsNoMem)
            throw std::bad_alloc();
    }
    if (r.picture.empty())
        r.refusal = room_to_decode(want) ? picture_refusal::unreadable : picture_refusal::no_memory;
}

} // namespace

size_t picture_file_max_bytes(int width, int height)
{
    const size_t rows = (PNG_WORST_BYTES_PER_PIXEL * static_cast<size_t>(width) + 1) *
                        static_cast<size_t>(height);
    return rows + rows / STORAGE_OVERHEAD_DIVISOR + OTHER_CHUNKS_BYTES;
}

picture_read_t read_picture_file(const std::string& path, picture_size_t want, int flags)
{
    picture_read_t r;
    std::string bytes;
    r.refusal = refusal_of(read_bounded(path, picture_file_max_bytes(want.width, want.height),
                                        &bytes));
    if (r.refusal != picture_refusal::none)
        return r;
    if (!picture_size_of(bytes, &r.found)) {
        r.refusal = picture_refusal::unreadable;
        return r;
    }
    if (!same_size(r.found, want)) {
        r.refusal = picture_refusal::other_size;
        return r;
    }
    try {
        if (!picture_structure_sound(bytes)) {
            r.refusal = picture_refusal::unreadable;
            return r;
        }
        decode(bytes, want, flags, r);
    } catch (const std::bad_alloc&) {
        r.picture.release();
        r.refusal = picture_refusal::no_memory;
    }
    if (r.refusal != picture_refusal::none)
        return r;
    r.found = {r.picture.cols, r.picture.rows};
    if (!same_size(r.found, want)) {
        r.refusal = picture_refusal::other_size;
        r.picture.release();
    }
    return r;
}
