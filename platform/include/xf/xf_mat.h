// xF::Mat: the image record handed to the hardware functions. A picture of at most ROWS x COLS
// pixels of type T, NPC pixels packed into each memory word (ap_uint<NPC * pixel bits>).
// Its fields are part of the call contract: rows, cols, size (memory words) and data, in order.
#pragma once
#include <cstddef>
#include <cstdio>

#include "hls/ap_uint.h"
#include "runtime/hw_runtime.h"

// Pixel types.
constexpr int XF_8UC1 = 0;  // one 8-bit channel
constexpr int XF_16UC1 = 1; // one 16-bit unsigned channel
constexpr int XF_8UC2 = 6;  // two 8-bit channels: one YCbCr 4:2:2 pixel
// Pixels per memory word.
constexpr int XF_NPPC1 = 1;
constexpr int XF_NPPC4 = 4;
constexpr int XF_NPPC8 = 8;

namespace xF {

constexpr int pixel_bits(int type)
{
    return type == XF_8UC1 ? 8 : type == XF_16UC1 || type == XF_8UC2 ? 16 : 0;
}

template <int T, int ROWS, int COLS, int NPC>
class Mat {
    static_assert(pixel_bits(T) > 0, "pixel type is XF_8UC1, XF_16UC1 or XF_8UC2");
    static_assert(NPC == XF_NPPC1 || NPC == XF_NPPC4 || NPC == XF_NPPC8, "NPC is 1, 4 or 8");
    static_assert(ROWS > 0 && COLS > 0 && COLS % NPC == 0, "whole words per line");

public:
    using word_type = ap_uint<NPC * pixel_bits(T)>;
    static constexpr int PIXEL_BYTES = pixel_bits(T) / 8;

    Mat(int rows_, int cols_)
        : rows(rows_), cols(cols_), size(rows_ * cols_ / NPC), data(nullptr)
    {
    }
    // Image records share buffers and frame stores; a set data pointer is handed back to the
    // runtime, which releases a buffer once and ignores every other address.
    ~Mat()
    {
        if (data)
            sds_free(data);
    }
    Mat(const Mat&) = delete;
    Mat& operator=(const Mat&) = delete;

    // Takes a dense rows x cols picture of its own; size keeps its constructed value.
    void init(int rows_, int cols_)
    {
        rows = rows_;
        cols = cols_;
        data = static_cast<word_type*>(sds_alloc_non_cacheable(
            static_cast<size_t>(rows_) * static_cast<size_t>(cols_) * PIXEL_BYTES));
        if (!data)
            std::fputs("\nFailed to allocate memory\n", stderr);
    }

    int rows;
    int cols;
    int size;
    word_type* data;
};

} // namespace xF
