// Rectification maps from the fixed-point camera tables, and the bilinear sampling.
#include "vboard/depth_chain_rectify.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

namespace {

// Fractions run from 0 to 31 in 1/32 pixel, so each fits the uint8_t fields of map_entry.
constexpr int SUBPIXEL_BITS = 5; // source positions in 1/32 pixel
constexpr int SUBPIXEL = 1 << SUBPIXEL_BITS;
// The four bilinear weights are products of two fractions out of 32, so they always add up to 32 *
// 32 = 1024 = 1 << WEIGHT_BITS, and the weighted sum is scaled back by this shift.
constexpr int WEIGHT_BITS = 2 * SUBPIXEL_BITS; // bilinear weights in 1/1024
constexpr int CAMERAS = 2;
// Beyond this many 1/32 pixels a position is far outside any picture (and safe to round).
constexpr double FAR_OUTSIDE = 1 << 30;

// Source position of a rectified pixel: the top-left pixel of its 2 x 2 neighbourhood and the
// fractions in 1/32 pixel.
struct map_entry {
    // Whole-pixel source position, clamped to the int16_t range; INT16_MIN on both marks a
    // rectified pixel with no usable source, which sample then reads as black.
    int16_t x, y;
    uint8_t fx, fy;
};

// A map is reused while the camera tables and the picture size match those it was built for; rows
// == 0 marks a map not (yet) built.
struct camera_map {
    vb_camera_tables tables;
    int rows = 0, cols = 0;
    std::vector<map_entry> entries;
};

struct rectify_state {
    camera_map maps[CAMERAS];
};
rectify_state rectify;

// Converts a fixed-point word to double: a word of 3 << VB_FIXED_FRACTION_BITS gives 3.0.
double word_value(int32_t word)
{
    return std::ldexp(static_cast<double>(word), -VB_FIXED_FRACTION_BITS);
}

int16_t saturate16(int v)
{
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

// cam and inv are read as row-major 3 x 3 matrices (words 0 to 8), and the distortion words are
// read in the order k1, k2, p1, p2, k3.
struct lens {
    double cam[VB_CAMERA_WORDS];
    double k1, k2, p1, p2, k3;
    double inv[VB_CAMERA_WORDS];
};

lens lens_of(const vb_camera_tables& t)
{
    lens l;
    for (int i = 0; i < VB_CAMERA_WORDS; ++i) {
        l.cam[i] = word_value(t.camera[i]);
        l.inv[i] = word_value(t.inverse[i]);
    }
    l.k1 = word_value(t.distortion[0]);
    l.k2 = word_value(t.distortion[1]);
    l.p1 = word_value(t.distortion[2]);
    l.p2 = word_value(t.distortion[3]);
    l.k3 = word_value(t.distortion[4]);
    return l;
}

// Maps a rectified pixel back to the raw picture: through the inverse matrix to normalised
// coordinates, through the radial and tangential distortion polynomial, then through the camera
// matrix, in 1/32 pixel. For su = 100.5 * 32 = 3216 this gives x = 100 and fx = 16; for su = -8 (a
// quarter pixel left of 0) the shift floors to x = -1 and fx = 24.
map_entry source_position(const lens& l, int u, int v)
{
    const double* ir = l.inv;
    const double w = 1.0 / (ir[6] * u + ir[7] * v + ir[8]);
    const double x = (ir[0] * u + ir[1] * v + ir[2]) * w;
    const double y = (ir[3] * u + ir[4] * v + ir[5]) * w;
    const double x2 = x * x, y2 = y * y, r2 = x2 + y2, xy2 = 2 * x * y;
    const double radial = 1 + ((l.k3 * r2 + l.k2) * r2 + l.k1) * r2;
    const double xd = x * radial + l.p1 * xy2 + l.p2 * (r2 + 2 * x2);
    const double yd = y * radial + l.p1 * (r2 + 2 * y2) + l.p2 * xy2;
    const double* m = l.cam;
    const double h = 1.0 / (m[6] * xd + m[7] * yd + m[8]);
    const double su = (m[0] * xd + m[1] * yd + m[2]) * h * SUBPIXEL;
    const double sv = (m[3] * xd + m[4] * yd + m[5]) * h * SUBPIXEL;
    // The negated test also rejects NaN and infinities from a zero denominator, so cvRound is only
    // given values that fit an int.
    if (!(std::fabs(su) < FAR_OUTSIDE && std::fabs(sv) < FAR_OUTSIDE))
        return map_entry{INT16_MIN, INT16_MIN, 0, 0};
    const int iu = cvRound(su), iv = cvRound(sv);
    return map_entry{saturate16(iu >> SUBPIXEL_BITS), saturate16(iv >> SUBPIXEL_BITS),
                     static_cast<uint8_t>(iu & (SUBPIXEL - 1)),
                     static_cast<uint8_t>(iv & (SUBPIXEL - 1))};
}

// Tables are compared byte for byte, as one block.
bool same_tables(const vb_camera_tables& a, const vb_camera_tables& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const camera_map& map_for(int camera, const vb_camera_tables& tables, int rows, int cols)
{
    camera_map& map = rectify.maps[camera];
    if (map.rows == rows && map.cols == cols && same_tables(map.tables, tables))
        return map;
    // The key is set last: a map that could not be made, for want of the host's memory, must not
    // pass for made at the next call.
    map.rows = 0;
    map.entries.resize(static_cast<size_t>(rows) * cols);
    const lens l = lens_of(tables);
    // Each worker fills whole lines of its own range, so no two workers write the same entry.
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& lines) {
        for (int v = lines.start; v < lines.end; ++v)
            for (int u = 0; u < cols; ++u)
                map.entries[static_cast<size_t>(v) * cols + u] = source_position(l, u, v);
    });
    map.tables = tables;
    map.rows = rows;
    map.cols = cols;
    return map;
}

// A source pixel, 0 outside the picture.
int pixel_or_zero(const uint8_t* src, int rows, int cols, int x, int y)
{
    // Reads out of bounds give 0, so pixels past the picture's edges count as black in the
    // weighted sum.
    return x >= 0 && x < cols && y >= 0 && y < rows ? src[static_cast<size_t>(y) * cols + x] : 0;
}

uint8_t sample(const uint8_t* src, int rows, int cols, const map_entry& e)
{
    // For fx = 16, fy = 0 the weights are 512, 512, 0, 0: the mean of the two pixels on the top
    // line.
    const int w00 = (SUBPIXEL - e.fx) * (SUBPIXEL - e.fy), w01 = e.fx * (SUBPIXEL - e.fy);
    const int w10 = (SUBPIXEL - e.fx) * e.fy, w11 = e.fx * e.fy;
    int sum;
    // The fast path needs the right and lower neighbours inside too, hence cols - 1 and rows - 1;
    // every other case goes through the bounds-checked reads.
    if (e.x >= 0 && e.x < cols - 1 && e.y >= 0 && e.y < rows - 1) {
        const uint8_t* p = src + static_cast<size_t>(e.y) * cols + e.x;
        sum = p[0] * w00 + p[1] * w01 + p[cols] * w10 + p[cols + 1] * w11;
    } else {
        sum = pixel_or_zero(src, rows, cols, e.x, e.y) * w00 +
              pixel_or_zero(src, rows, cols, e.x + 1, e.y) * w01 +
              pixel_or_zero(src, rows, cols, e.x, e.y + 1) * w10 +
              pixel_or_zero(src, rows, cols, e.x + 1, e.y + 1) * w11;
    }
    // Adding 512 rounds to nearest; the largest sum, 255 * 1024, still gives 255.
    return static_cast<uint8_t>((sum + (1 << (WEIGHT_BITS - 1))) >> WEIGHT_BITS);
}

} // namespace

// src and dst are rows * cols grey bytes each; the map for this camera is built or reused first,
// then every output pixel is sampled from src in parallel.
void vb_rectify(int camera, const vb_camera_tables& tables, const uint8_t* src, int rows, int cols,
                uint8_t* dst)
{
    const camera_map& map = map_for(camera, tables, rows, cols);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& lines) {
        for (int v = lines.start; v < lines.end; ++v) {
            const size_t line = static_cast<size_t>(v) * cols;
            for (int u = 0; u < cols; ++u)
                dst[line + u] = sample(src, rows, cols, map.entries[line + u]);
        }
    });
}
