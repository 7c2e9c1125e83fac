// The pictures the HDMI source sends, by VBOARD_SOURCE:
// - rig: the stereo rig's grey picture of the board frame (rig.h), each level turned into luma
//   (input_picture.h), chroma 128.
// - pairs:DIR: pair number (frame mod pairs) each frame, so consecutive frames show
//   consecutive pairs; sbs:FILE: the same picture every frame (picture_files.h). The files are
//   read and checked when the board opens and kept in memory (8 MiB a pair, at most
//   VB_MAX_PAIRS pairs).
// - none: nothing is drawn.
// A store of another size than 3840 x 1080 gets the picture's top-left part; what lies beyond
// the picture is black (luma 16, chroma 128).
#include "vboard/input_picture.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "resources/resource_names.h"
#include "vboard/picture_files.h"
#include "vboard/rig.h"

namespace {

enum class source_kind { rig, files, none };

struct input_state {
    std::mutex lock;
    source_kind kind = source_kind::rig;
    std::vector<cv::Mat> pictures; // CV_8UC2, for the file sources
};

input_state& state()
{
    static input_state* s = new input_state;
    return *s;
}

constexpr uint8_t PAD_LUMA = VB_LUMA_BLACK, NEUTRAL_CHROMA = VB_CHROMA_ZERO;

// Grey level to luma: 16 + 219 g / 255, rounded (219 g / 255 is never halfway between two steps).
constexpr std::array<uint8_t, 256> grey_luma_table()
{
    std::array<uint8_t, 256> t{};
    for (int g = 0; g < 256; ++g)
        t[g] = static_cast<uint8_t>(VB_LUMA_BLACK +
                                    (VB_LUMA_SPAN * g + VB_FULL_SPAN / 2) / VB_FULL_SPAN);
    return t;
}

constexpr std::array<uint8_t, 256> GREY_LUMA = grey_luma_table();

// Draws `picture` (CV_8UC1 grey levels, or CV_8UC2 luma and chroma) cropped or padded to the
// store.
void draw(const cv::Mat& picture, uint8_t* dst, uint32_t line_bytes, uint32_t lines,
          size_t stride)
{
    const bool grey = picture.channels() == 1;
    const uint32_t have_bytes =
        std::min<uint32_t>(line_bytes, 2 * static_cast<uint32_t>(picture.cols));
    // Lines in parallel: a frame is drawn at every frame boundary, and in virtual time this is
    // most of what a passthrough frame costs.
    cv::parallel_for_(cv::Range(0, static_cast<int>(lines)), [&](const cv::Range& range) {
    for (uint32_t y = static_cast<uint32_t>(range.start); y < static_cast<uint32_t>(range.end); ++y) {
        uint8_t* line = dst + static_cast<size_t>(y) * stride;
        uint32_t b = 0;
        if (y < static_cast<uint32_t>(picture.rows)) {
            const uint8_t* src = picture.ptr<uint8_t>(static_cast<int>(y));
            if (grey) {
                for (; b + 1 < have_bytes; b += 2) {
                    line[b] = GREY_LUMA[src[b / 2]];
                    line[b + 1] = NEUTRAL_CHROMA;
                }
                if (b < have_bytes) {
                    line[b] = GREY_LUMA[src[b / 2]];
                    ++b;
                }
            } else {
                std::memcpy(line, src, have_bytes);
                b = have_bytes;
            }
        }
        for (; b < line_bytes; ++b)
            line[b] = b % 2 ? NEUTRAL_CHROMA : PAD_LUMA;
    }
    });
}

} // namespace

bool vb_input_picture_open(const vb_settings& settings, std::string* error)
{
    const std::string& source = settings.source;
    source_kind kind = source_kind::none;
    std::vector<cv::Mat> pictures;
    std::string why;
    bool ok = true;
    if (source == "rig") {
        kind = source_kind::rig;
    } else if (source.rfind("pairs:", 0) == 0) {
        kind = source_kind::files;
        ok = vb_load_pairs(source.substr(6), &pictures, &why);
    } else if (source.rfind("sbs:", 0) == 0) {
        kind = source_kind::files;
        ok = vb_load_sbs(source.substr(4), &pictures, &why);
    }
    if (!ok) {
        *error = "VBOARD_SOURCE=" + source + ": " + why;
        return false;
    }
    input_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.kind = kind;
    s.pictures = std::move(pictures);
    return true;
}

void vb_input_picture_draw(uint8_t* dst, uint32_t line_bytes, uint32_t lines, size_t stride,
                           uint64_t frame)
{
    input_state& s = state();
    cv::Mat picture;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.kind == source_kind::none)
            return;
        if (s.kind == source_kind::files)
            picture = s.pictures[frame % s.pictures.size()];
    }
    // The rig's picture is made on the host; a camera does not fail for the host's memory. Without
    // the memory for it, the store keeps its last picture, as after a frame the camera missed,
    // and the board goes on.
    unless_out_of_memory([&] {
        if (picture.empty())
            picture = vb_rig_render(frame);
        draw(picture, dst, line_bytes, lines, stride);
    });
}
