// The camera tables the stereo hardware function reads from memory by their address: signed
// 32-bit fixed-point words with 20 fraction bits, in runtime buffers.
#pragma once
#include "hls/ap_fixed.h"

typedef ap_fixed<32, 12> cam_fix_t;

constexpr int CM_SIZE = 9; // words of a camera matrix table (3 x 3)
constexpr int DC_SIZE = 5; // words of a distortion table (k1, k2, p1, p2, k3)
