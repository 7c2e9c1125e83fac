// Block matching of the depth chain (see the header for what it computes).
//
// The costs of one output pixel are kept as numberOfDisparities 16-bit lanes, k = 0 standing for
// the largest disparity, so that the right-picture pixels of consecutive lanes are consecutive in
// memory. For each column a vector of window-high column sums is updated line by line; the
// window sum slides along the line by adding the column entering and removing the one leaving.
// The lanes are the compiler's vector type, built for the best instruction set the processor
// offers (one source, a plain build elsewhere).
#include "vboard/block_matching.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

// The loops over lines are built for each instruction set; what they call is inlined into them.
#if defined(__x86_64__) && defined(__GNUC__)
#define VB_VECTOR_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define VB_VECTOR_TARGETS
#endif
#define VB_INLINED inline __attribute__((always_inline))

namespace {

constexpr int LANES = 16;
constexpr int LANES_BYTES = LANES * sizeof(uint16_t);
typedef uint16_t lanes16 __attribute__((vector_size(LANES_BYTES)));
// Lanes as they are stored. The alignment is spelled out: left to the compiler it would depend on
// the instruction set a function is built for, and lanes allocated by one would be misaligned
// for another.
struct alignas(LANES_BYTES) stored_lanes {
    lanes16 v;
};
typedef int16_t signed16 __attribute__((vector_size(LANES_BYTES)));
typedef uint8_t bytes16 __attribute__((vector_size(LANES)));

constexpr int MIN_WINDOW = 5, MAX_WINDOW = 255;
constexpr int MIN_CAP = 1, MAX_CAP = 63;
constexpr int MAX_DISPARITY = 4096;   // more than any picture is wide
constexpr int MAX_UNIQUENESS = 1000;  // percent
constexpr int LANE_LIMIT = 65535;     // largest window sum a 16-bit lane holds
constexpr int SUBPIXEL_SHIFT = 4;     // results in sixteenths of a pixel
constexpr int SUBPIXEL_SCALE = 256;   // the refinement works in 1/256 pixel ...
constexpr int SUBPIXEL_ROUND = 15;    // ... and rounds up by 15/256 before the shift
constexpr int PERCENT = 100;
constexpr uint16_t NO_MATCH = 0;
// Normalised response: the 5-pixel sum (weights 4 and 1) set against the window sum, both
// scaled to window-sized sums, in fixed point with 10 fraction bits.
constexpr int NORM_BITS = 10;
constexpr int NORM_CENTRE = 4;
constexpr int NORM_WEIGHTS = NORM_CENTRE + 4;

struct matcher_state {
    std::vector<uint8_t> left, right; // pre-filtered pictures
};
matcher_state matcher;

bool odd_in(int v, int lo, int hi)
{
    return v >= lo && v <= hi && v % 2 == 1;
}

uint8_t clip(int v, int cap)
{
    return static_cast<uint8_t>(std::min(std::max(v, -cap), cap) + cap);
}

void xsobel_lines(const uint8_t* src, int rows, int cols, int cap, uint8_t* dst, int y0, int y1)
{
    for (int y = y0; y < y1; ++y) {
        uint8_t* out = dst + static_cast<size_t>(y) * cols;
        if ((rows % 2 == 1 && y == rows - 1) || cols < 3) {
            std::memset(out, cap, cols);
            continue;
        }
        const int above = y > 0 ? y - 1 : std::min(1, rows - 1);
        const int below = y < rows - 1 ? y + 1 : std::max(rows - 2, 0);
        const uint8_t* a = src + static_cast<size_t>(above) * cols;
        const uint8_t* c = src + static_cast<size_t>(y) * cols;
        const uint8_t* b = src + static_cast<size_t>(below) * cols;
        out[0] = out[cols - 1] = static_cast<uint8_t>(cap);
        for (int x = 1; x < cols - 1; ++x)
            out[x] = clip((a[x + 1] - a[x - 1]) + 2 * (c[x + 1] - c[x - 1]) + (b[x + 1] - b[x - 1]),
                          cap);
    }
}

void normalised_lines(const uint8_t* src, int rows, int cols, int size, int cap, uint8_t* dst,
                      int y0, int y1)
{
    const int half = size / 2;
    const int centre_scale = size * size / NORM_WEIGHTS;
    const int sum_scale = ((1 << NORM_BITS) + centre_scale) / (centre_scale * 2);
    auto at = [&](int y, int x) {
        y = std::min(std::max(y, 0), rows - 1);
        x = std::min(std::max(x, 0), cols - 1);
        return static_cast<int>(src[static_cast<size_t>(y) * cols + x]);
    };
    // Column sums over the window's lines, edges repeated, with half + 1 repeated columns on
    // either side for the horizontal window.
    std::vector<int> column(static_cast<size_t>(cols) + 2 * (half + 1));
    int* col = column.data() + half + 1;
    for (int x = 0; x < cols; ++x) {
        col[x] = 0;
        for (int j = -half; j <= half; ++j)
            col[x] += at(y0 + j, x);
    }
    for (int y = y0; y < y1; ++y) {
        for (int x = 1; x <= half + 1; ++x) {
            col[-x] = col[0];
            col[cols - 1 + x] = col[cols - 1];
        }
        int sum = 0;
        for (int x = -half; x <= half; ++x)
            sum += col[x];
        uint8_t* out = dst + static_cast<size_t>(y) * cols;
        for (int x = 0; x < cols; ++x) {
            if (x > 0)
                sum += col[x + half] - col[x - half - 1];
            const int five = NORM_CENTRE * at(y, x) + at(y, x - 1) + at(y, x + 1) + at(y - 1, x) +
                             at(y + 1, x);
            out[x] = clip((five * centre_scale * sum_scale - sum * sum_scale) >> NORM_BITS, cap);
        }
        for (int x = 0; x < cols; ++x)
            col[x] += at(y + half + 1, x) - at(y - half, x);
    }
}

void prefilter(const uint8_t* src, int rows, int cols, const vb_bm_params& p, uint8_t* dst)
{
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& lines) {
        if (p.prefilter_type == VB_BM_PREFILTER_XSOBEL)
            xsobel_lines(src, rows, cols, p.prefilter_cap, dst, lines.start, lines.end);
        else
            normalised_lines(src, rows, cols, p.prefilter_size, p.prefilter_cap, dst, lines.start,
                             lines.end);
    });
}

struct match_job {
    const uint8_t* left; // pre-filtered
    const uint8_t* right;
    int rows, cols;
    vb_bm_params p;
    uint16_t* out;
};

// Columns [first, cols) hold sums: `first` is the first column whose every disparity has a
// right-picture pixel.
struct stripe_sums {
    int first;
    int vectors; // lane vectors per column
    std::vector<stored_lanes> cost;
    std::vector<int> texture;
    std::vector<stored_lanes> lane_index; // k of every lane
};

// Window sums are kept biased by -32768 (modulo 2^16), so that they compare as signed 16-bit
// numbers, which the vector units compare in one step.
constexpr uint16_t BIAS = 0x8000;

VB_INLINED int lowest(const signed16& v)
{
    signed16 t = v;
    signed16 s =
        __builtin_shufflevector(t, t, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    t = t < s ? t : s;
    s = __builtin_shufflevector(t, t, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3);
    t = t < s ? t : s;
    s = __builtin_shufflevector(t, t, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1);
    t = t < s ? t : s;
    s = __builtin_shufflevector(t, t, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0);
    t = t < s ? t : s;
    return t[0];
}

VB_INLINED int total(const signed16& v)
{
    signed16 t = v;
    t += __builtin_shufflevector(t, t, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    t += __builtin_shufflevector(t, t, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3);
    t += __builtin_shufflevector(t, t, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1);
    t += __builtin_shufflevector(t, t, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0);
    return t[0];
}

// Line `enter` enters the window, line `leave` (or nothing: a flat line) leaves it.
VB_VECTOR_TARGETS
void slide_down(const match_job& j, stripe_sums& s, const uint8_t* left_in, const uint8_t* right_in,
                const uint8_t* left_out, const uint8_t* right_out)
{
    const int cap = j.p.prefilter_cap;
    for (int x = s.first; x < j.cols; ++x) {
        const int c = x - s.first;
        stored_lanes* cost = &s.cost[static_cast<size_t>(c) * s.vectors];
        const bytes16 l_in = bytes16{} + left_in[x];
        const bytes16 l_out = bytes16{} + left_out[x];
        const uint8_t* r_in = right_in + c;
        const uint8_t* r_out = right_out + c;
        for (int v = 0; v < s.vectors; ++v) {
            bytes16 a, b;
            std::memcpy(&a, r_in + v * LANES, LANES);
            std::memcpy(&b, r_out + v * LANES, LANES);
            const bytes16 da = (l_in > a ? l_in : a) - (l_in > a ? a : l_in);
            const bytes16 db = (l_out > b ? l_out : b) - (l_out > b ? b : l_out);
            cost[v].v +=
                __builtin_convertvector(da, lanes16) - __builtin_convertvector(db, lanes16);
        }
        s.texture[c] += std::abs(left_in[x] - cap) - std::abs(left_out[x] - cap);
    }
}

// The disparity of one pixel from its biased window sums SAD (k = 0 the largest disparity).
VB_INLINED uint16_t pick(const match_job& j, const stripe_sums& s, const stored_lanes* sad)
{
    // The smallest sum, then the first k that has it: of equal sums the larger disparity.
    signed16 m = reinterpret_cast<signed16>(sad[0].v);
    for (int v = 1; v < s.vectors; ++v) {
        const signed16 sum = reinterpret_cast<signed16>(sad[v].v);
        m = sum < m ? sum : m;
    }
    const int16_t biased_best = static_cast<int16_t>(lowest(m));
    const signed16 none = signed16{} + int16_t{INT16_MAX};
    signed16 first = none;
    for (int v = 0; v < s.vectors; ++v) {
        const signed16 k = reinterpret_cast<signed16>(sad[v].v) == biased_best
                               ? reinterpret_cast<signed16>(s.lane_index[v].v)
                               : none;
        first = k < first ? k : first;
    }
    const int k = lowest(first);
    const int best = biased_best + BIAS;
    const int last = j.p.disparities - 1;
    auto at = [&](int i) { return static_cast<int>(sad[i / LANES].v[i % LANES] ^ BIAS); };
    if (j.p.uniqueness_ratio > 0) {
        // Apart from the best and its two neighbours no sum may come within the ratio.
        const int limit = best + best * j.p.uniqueness_ratio / PERCENT;
        const signed16 within =
            signed16{} + static_cast<int16_t>(std::min(limit, LANE_LIMIT) - BIAS);
        signed16 above = {};
        for (int v = 0; v < s.vectors; ++v)
            above -= reinterpret_cast<signed16>(sad[v].v) > within;
        const int near = 1 + (k > 0 && at(k - 1) <= limit) + (k < last && at(k + 1) <= limit);
        if (j.p.disparities - total(above) > near)
            return NO_MATCH;
    }
    const int p = at(k < last ? k + 1 : k - 1); // disparity d - 1
    const int n = at(k > 0 ? k - 1 : k + 1);    // disparity d + 1
    const int curve = p + n - 2 * best + std::abs(p - n);
    const int d = last - k + j.p.min_disparity;
    const int fraction = curve != 0 ? (p - n) * SUBPIXEL_SCALE / curve : 0;
    return static_cast<uint16_t>((d * SUBPIXEL_SCALE + fraction + SUBPIXEL_ROUND) >>
                                 SUBPIXEL_SHIFT);
}

// Output line y from the column sums of its window.
VB_VECTOR_TARGETS
void match_line(const match_job& j, const stripe_sums& s, int y, std::vector<stored_lanes>& sad)
{
    const int half = j.p.window / 2;
    const int begin = s.first + half, end = j.cols - half;
    uint16_t* out = j.out + static_cast<size_t>(y) * j.cols;
    std::fill(out, out + begin, NO_MATCH);
    std::fill(out + end, out + j.cols, NO_MATCH);
    const int nv = s.vectors;
    std::fill(sad.begin(), sad.end(), stored_lanes{lanes16{} + BIAS});
    int texture = 0;
    for (int c = 0; c < j.p.window; ++c) {
        for (int v = 0; v < nv; ++v)
            sad[v].v += s.cost[static_cast<size_t>(c) * nv + v].v;
        texture += s.texture[c];
    }
    for (int x = begin; x < end; ++x) {
        if (x > begin) {
            const int c_in = x + half - s.first, c_out = c_in - j.p.window;
            const stored_lanes* in = &s.cost[static_cast<size_t>(c_in) * nv];
            const stored_lanes* gone = &s.cost[static_cast<size_t>(c_out) * nv];
            for (int v = 0; v < nv; ++v)
                sad[v].v += in[v].v - gone[v].v;
            texture += s.texture[c_in] - s.texture[c_out];
        }
        out[x] = texture < j.p.texture_threshold ? NO_MATCH : pick(j, s, sad.data());
    }
}

// Output lines [y0, y1), all of them with a full window of lines.
void match_stripe(const match_job& j, int y0, int y1)
{
    stripe_sums s;
    s.first = j.p.min_disparity + j.p.disparities - 1;
    s.vectors = j.p.disparities / LANES;
    const int width = j.cols - s.first;
    s.cost.assign(static_cast<size_t>(width) * s.vectors, stored_lanes{});
    s.texture.assign(width, 0);
    s.lane_index.resize(s.vectors);
    for (int v = 0; v < s.vectors; ++v)
        for (int i = 0; i < LANES; ++i)
            s.lane_index[v].v[i] = static_cast<uint16_t>(v * LANES + i);
    std::vector<stored_lanes> sad(s.vectors);
    // A flat line (cap everywhere) adds nothing to the costs or the texture.
    const std::vector<uint8_t> flat(j.cols, static_cast<uint8_t>(j.p.prefilter_cap));
    const int half = j.p.window / 2;
    for (int enter = y0 - half; enter < y1 + half; ++enter) {
        const int leave = enter - j.p.window;
        const bool full = leave >= y0 - half;
        const size_t in = static_cast<size_t>(enter) * j.cols;
        const size_t out = static_cast<size_t>(full ? leave : 0) * j.cols;
        slide_down(j, s, j.left + in, j.right + in, full ? j.left + out : flat.data(),
                   full ? j.right + out : flat.data());
        if (enter - half >= y0)
            match_line(j, s, enter - half, sad);
    }
}

} // namespace

bool vb_bm_params_valid(const vb_bm_params& p)
{
    if (p.prefilter_type != VB_BM_PREFILTER_XSOBEL &&
        p.prefilter_type != VB_BM_PREFILTER_NORMALISED)
        return false;
    if (p.prefilter_type == VB_BM_PREFILTER_NORMALISED &&
        !odd_in(p.prefilter_size, MIN_WINDOW, MAX_WINDOW))
        return false;
    if (p.prefilter_cap < MIN_CAP || p.prefilter_cap > MAX_CAP ||
        !odd_in(p.window, MIN_WINDOW, MAX_WINDOW))
        return false;
    if (p.window * p.window * 2 * p.prefilter_cap > LANE_LIMIT)
        return false;
    return p.min_disparity >= 0 && p.min_disparity <= MAX_DISPARITY && p.disparities > 0 &&
           p.disparities <= MAX_DISPARITY && p.disparities % LANES == 0 &&
           p.texture_threshold >= 0 && p.uniqueness_ratio >= 0 &&
           p.uniqueness_ratio <= MAX_UNIQUENESS;
}

void vb_block_matching(const uint8_t* left, const uint8_t* right, int rows, int cols,
                       const vb_bm_params& p, uint16_t* disparity)
{
    const int half = p.window / 2;
    const int first = p.min_disparity + p.disparities - 1;
    if (rows < p.window || cols - half <= first + half) {
        std::fill(disparity, disparity + static_cast<size_t>(rows) * cols, NO_MATCH);
        return;
    }
    const size_t pixels = static_cast<size_t>(rows) * cols;
    matcher.left.resize(pixels);
    matcher.right.resize(pixels);
    prefilter(left, rows, cols, p, matcher.left.data());
    prefilter(right, rows, cols, p, matcher.right.data());
    std::fill(disparity, disparity + static_cast<size_t>(half) * cols, NO_MATCH);
    std::fill(disparity + static_cast<size_t>(rows - half) * cols, disparity + pixels, NO_MATCH);

    const match_job job{matcher.left.data(), matcher.right.data(), rows, cols, p, disparity};
    const int lines = rows - 2 * half;
    const int stripes = std::max(1, std::min(cv::getNumThreads(), lines));
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            match_stripe(job, half + lines * i / stripes, half + lines * (i + 1) / stripes);
    }, stripes);
}
