// The board's three hardware-function models, registered under their accelerator names:
// "w2_zkycrcb2y_1" (grey extraction), "w4_xFDepthChain_1" (rectification and block matching),
// "w1_zky2ycrcb_1" (output conversion). Each takes the ports of its calls one by one
// (vboard/accel_ports.h) and does its work when the block it gives back is received. Models are
// driven by one thread at a time, as the hardware-function runtime does.
//
// Each model states its throughput below, and a call takes the board time that follows from it
// (vboard/accel_timing.h): the longest of its pipeline and its data blocks, plus its tables.
#pragma once
#include <cstdint>

#include "vboard/accel.h"
#include "vboard/accel_timing.h"

// Registers (or re-registers, replacing whatever a test put there) the three models.
void vb_accel_register_board_models();

// Grey extraction: the luma of the first dst.cols pixels of each line of a YCbCr 4:2:2 picture.
//
// Throughput: one input word, 8 pixels, a clock (the word its records are built on), over all
// src.rows x src.cols pixels read. Its input words are 16 bytes and come through the 64-bit
// mover "dm_2:0" at 8 bytes a clock, so the mover sets the pace: 2 clocks a word. A 1080 x 4096
// frame-store half: 552960 words, 1105920 clocks, 7.3728 ms; the grey picture it gives back, 8
// bytes a word, keeps up (259200 clocks).
constexpr uint64_t VB_GREY_EXTRACTION_CLOCK_HZ = VB_ACCEL_CLOCK_HZ;
constexpr uint64_t VB_GREY_EXTRACTION_PIXELS_PER_CLOCK = 8;
constexpr uint64_t VB_GREY_EXTRACTION_MOVER_BYTES_PER_CLOCK = VB_MOVER_BYTES_PER_CLOCK;
bool vb_grey_extraction_port(const vb_accel_port& port);
void vb_grey_extraction_reset();

// Depth chain: both grey pictures rectified with the six camera tables, then block matching
// into unsigned 16-bit disparities in sixteenths of a pixel, 0 where no match is found.
//
// Throughput: the matcher compares ndisp_unit disparities of a pixel in one clock and sweeps a
// pixel's numberOfDisparities in sweepFactor passes, so it takes one pixel a clock in each pass:
// sweepFactor clocks a pixel (2 for the system's 128 disparities in passes of 64). The
// rectification of both views, one pixel a clock, runs ahead of it in the same dataflow, and its
// blocks (1-byte grey and 2-byte disparity words, one a clock on the movers "dm_3", "dm_4" and
// "dm_5") keep up. Before the pictures stream it reads its six tables (46 words). A 1920 x 1080
// pair: 4147200 clocks plus 46, 27.648 ms.
constexpr uint64_t VB_DEPTH_CHAIN_CLOCK_HZ = VB_ACCEL_CLOCK_HZ;
constexpr uint64_t VB_DEPTH_CHAIN_PIXELS_PER_CLOCK = 1; // in each sweep pass
constexpr uint64_t VB_DEPTH_CHAIN_MOVER_BYTES_PER_CLOCK = VB_MOVER_BYTES_PER_CLOCK;
constexpr uint64_t VB_DEPTH_CHAIN_TABLE_WORDS_PER_CLOCK = VB_TABLE_WORDS_PER_CLOCK;
bool vb_depth_chain_port(const vb_accel_port& port);
void vb_depth_chain_reset();

// Output conversion: the disparity as grey levels beside the left grey picture, YCbCr 4:2:2.
//
// Throughput: one output word, 4 pixels, a clock (the word its records are built on), over all
// dst.rows x dst.cols pixels written. Its blocks (8-byte output and disparity words, 4-byte grey
// words, on the movers "dm_1:1", "dm_0:0" and "dm_1:0") move one word a clock and keep up. A
// 1080 x 4096 output picture: 1105920 clocks, 7.3728 ms.
constexpr uint64_t VB_OUTPUT_CONVERSION_CLOCK_HZ = VB_ACCEL_CLOCK_HZ;
constexpr uint64_t VB_OUTPUT_CONVERSION_PIXELS_PER_CLOCK = 4;
constexpr uint64_t VB_OUTPUT_CONVERSION_MOVER_BYTES_PER_CLOCK = VB_MOVER_BYTES_PER_CLOCK;
bool vb_output_conversion_port(const vb_accel_port& port);
void vb_output_conversion_reset();
