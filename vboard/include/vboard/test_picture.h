// The board's test picture: what the HDMI source delivers until the stereo rig exists.
//
// A picture of `line_bytes` bytes per line (line_bytes / 2 pixels) and `lines` lines in the
// input's YCbCr 4:2:2 layout: each pixel is two bytes, luma first, then its chroma byte (Cb at
// even pixels, Cr at odd ones). Pixel x of line y in picture number `frame`, with w the picture
// width in pixels, h = w / 2 (rounded down) and xh = x in the left half (x < h), x - h in the
// right half:
//   luma   16 + ((xh + y + 2 x frame) mod 220)   a diagonal ramp that moves 2 pixels a frame
//   chroma left half (x < h):  Cb 64,  Cr 192   (reddish)
//          right half:         Cb 192, Cr 64    (bluish)
// so the two halves are told apart by their chroma, and consecutive pictures differ in luma.
// A trailing odd byte of a line is a luma byte.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t VB_TEST_PICTURE_LEFT_CB = 64, VB_TEST_PICTURE_LEFT_CR = 192;
constexpr uint8_t VB_TEST_PICTURE_RIGHT_CB = 192, VB_TEST_PICTURE_RIGHT_CR = 64;

// Byte `byte` (0 .. line_bytes - 1) of line y of picture `frame`.
uint8_t vb_test_picture_byte(uint32_t byte, uint32_t y, uint32_t line_bytes, uint64_t frame);

// Draws picture `frame` into dst: `lines` lines of `line_bytes` bytes, `stride` bytes apart.
void vb_test_picture_draw(uint8_t* dst, uint32_t line_bytes, uint32_t lines, size_t stride,
                          uint64_t frame);
