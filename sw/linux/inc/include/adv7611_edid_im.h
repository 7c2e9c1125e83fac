// The EDID this system's HDMI input offers to the source: an EDID 1.4 base block (bytes 0 to 127)
// and one CEA-861 extension block (bytes 128 to 255), each summing to 0 modulo 256.
#pragma once
#include "plat/types.h"

constexpr unsigned ADV7611_EDID_BYTES = 256;
constexpr unsigned ADV7611_EDID_BLOCK_BYTES = 128;

extern const u8 adv7611_im_edid[ADV7611_EDID_BYTES];
