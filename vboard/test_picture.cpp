// The board's test picture (see test_picture.h).
#include "vboard/test_picture.h"

namespace {

constexpr uint32_t RAMP = 220;
constexpr uint8_t LUMA_BLACK = 16;

// Luma ramp start of line y in picture frame.
uint32_t ramp_phase(uint32_t y, uint64_t frame)
{
    return static_cast<uint32_t>((y + 2 * (frame % RAMP)) % RAMP);
}

// One half of a line: `pixels` pixels starting at dst, luma phase p; cb is the chroma of the
// half's first pixel and every second one after it, cr that of the others.
void draw_half(uint8_t* dst, uint32_t pixels, uint32_t p, uint8_t cb, uint8_t cr)
{
    for (uint32_t x = 0; x < pixels; ++x) {
        dst[2 * x] = static_cast<uint8_t>(LUMA_BLACK + p);
        dst[2 * x + 1] = (x & 1) ? cr : cb;
        if (++p == RAMP)
            p = 0;
    }
}

} // namespace

uint8_t vb_test_picture_byte(uint32_t byte, uint32_t y, uint32_t line_bytes, uint64_t frame)
{
    const uint32_t width = line_bytes / 2;
    const uint32_t half = width / 2;
    const uint32_t x = byte / 2;
    const bool left = x < half;
    const uint32_t xh = left || half == 0 ? x : x - half;
    if (byte % 2 == 0 || x >= width)
        return static_cast<uint8_t>(LUMA_BLACK + (xh + ramp_phase(y, frame)) % RAMP);
    if (left)
        return (x & 1) ? VB_TEST_PICTURE_LEFT_CR : VB_TEST_PICTURE_LEFT_CB;
    return (x & 1) ? VB_TEST_PICTURE_RIGHT_CR : VB_TEST_PICTURE_RIGHT_CB;
}

void vb_test_picture_draw(uint8_t* dst, uint32_t line_bytes, uint32_t lines, size_t stride,
                          uint64_t frame)
{
    const uint32_t width = line_bytes / 2;
    const uint32_t half = width / 2;
    for (uint32_t y = 0; y < lines; ++y) {
        uint8_t* line = dst + static_cast<size_t>(y) * stride;
        const uint32_t p = ramp_phase(y, frame);
        draw_half(line, half, p, VB_TEST_PICTURE_LEFT_CB, VB_TEST_PICTURE_LEFT_CR);
        // The right half starts at pixel `half`; its chroma parity follows the absolute x.
        uint8_t* right = line + 2 * static_cast<size_t>(half);
        const bool odd_start = half & 1;
        draw_half(right, width - half, p,
                  odd_start ? VB_TEST_PICTURE_RIGHT_CR : VB_TEST_PICTURE_RIGHT_CB,
                  odd_start ? VB_TEST_PICTURE_RIGHT_CB : VB_TEST_PICTURE_RIGHT_CR);
        if (line_bytes % 2)
            line[line_bytes - 1] = vb_test_picture_byte(line_bytes - 1, y, line_bytes, frame);
    }
}
