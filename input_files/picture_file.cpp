// Picture files read the one way in (see picture_file.h).
#include "input_files/picture_file.h"

#include <new>

#include <opencv2/imgcodecs.hpp>

#include "input_files/bounded_read.h"
#include "input_files/picture_structure.h"

namespace {

constexpr size_t PNG_WORST_BYTES_PER_PIXEL = 8; // 16-bit RGBA
constexpr size_t STORAGE_OVERHEAD_DIVISOR = 64;
constexpr size_t OTHER_CHUNKS_BYTES = 1 << 20;

picture_refusal refusal_of(read_refusal r)
{
    switch (r) {
    case read_refusal::none: return picture_refusal::none;
    case read_refusal::missing: return picture_refusal::missing;
    case read_refusal::not_regular: return picture_refusal::not_regular;
    case read_refusal::too_large: return picture_refusal::too_large;
    case read_refusal::unreadable: break;
    }
    return picture_refusal::unreadable;
}

bool same_size(picture_size_t a, picture_size_t b)
{
    return a.width == b.width && a.height == b.height;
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
    if (!picture_structure_sound(bytes)) {
        r.refusal = picture_refusal::unreadable;
        return r;
    }
    try {
        const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, &bytes[0]);
        r.picture = cv::imdecode(encoded, flags);
    } catch (const cv::Exception&) {
        r.picture.release(); // the decoder failed on the data, or could not allocate
    } catch (const std::bad_alloc&) {
        r.picture.release();
    }
    if (r.picture.empty()) {
        r.refusal = picture_refusal::unreadable;
        return r;
    }
    r.found = {r.picture.cols, r.picture.rows};
    if (!same_size(r.found, want)) {
        r.refusal = picture_refusal::other_size;
        r.picture.release();
    }
    return r;
}
