// The pictures the HDMI source sends: what the DMA write channel stores at each frame boundary.
//
// Colour on the board's HDMI links, input and output alike: limited-range BT.709 YCbCr 4:2:2, as
// an HDMI source of this mode sends. Luma runs from 16 (black) to 235 (white), chroma from 16 to
// 240 about 128 (no colour). Pictures entering the board are converted to it: a grey level g
// (0-255) becomes luma 16 + 219 g / 255, rounded, with chroma 128; a colour picture goes through
// the BT.709 matrix (picture_files.h). The monitor converts back with the inverse (monitor.h), so
// a grey level comes back within one step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "vboard/settings.h"

constexpr double VB_BT709_KR = 0.2126, VB_BT709_KB = 0.0722; // luma weights of red and blue
constexpr int VB_LUMA_BLACK = 16, VB_LUMA_SPAN = 219;         // luma 16 (black) to 235 (white)
constexpr int VB_CHROMA_ZERO = 128, VB_CHROMA_SPAN = 224;     // chroma 16 to 240
constexpr int VB_FULL_SPAN = 255;                             // RGB and grey levels 0 to 255

// Prepares the source of VBOARD_SOURCE when the board opens; false with a message when it
// cannot deliver (a missing file, a picture of the wrong size).
bool vb_input_picture_open(const vb_settings& settings, std::string* error);

// Draws the source's picture for board frame `frame` into dst: `lines` lines of `line_bytes`
// bytes (YCbCr 4:2:2, luma first), `stride` bytes apart.
void vb_input_picture_draw(uint8_t* dst, uint32_t line_bytes, uint32_t lines, size_t stride,
                           uint64_t frame);
