// The pictures the HDMI source sends: what the DMA write channel stores at each frame boundary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "vboard/settings.h"

// Prepares the source of VBOARD_SOURCE when the board opens; false with a message when it
// cannot deliver (a missing file, a picture of the wrong size).
bool vb_input_picture_open(const vb_settings& settings, std::string* error);

// Draws the source's picture for board frame `frame` into dst: `lines` lines of `line_bytes`
// bytes (YCbCr 4:2:2, luma first), `stride` bytes apart.
void vb_input_picture_draw(uint8_t* dst, uint32_t line_bytes, uint32_t lines, size_t stride,
                           uint64_t frame);
