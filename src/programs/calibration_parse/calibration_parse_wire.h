// What the calibration's load and the calibration_parse program send each other
// (program_wire.h). The request holds everything the program works on, so that a program can be
// started before anyone knows what it will parse: the uint32_t count of calibration texts, then
// for each text the names of the nodes to read in it (their uint32_t count, then each name as its
// uint32_t length and its bytes) and the text itself (its uint32_t length and its bytes). The
// answer says for each text, in turn, whether the library's parser took it and, when it did, what
// each named node is, in the order of the names:
//   uint8_t parsed (1) or not (0), then for each node
//   uint8_t parsed_kind_t, and for a text: uint32_t length and its bytes; for a matrix: int32_t
//   rows, int32_t cols, uint8_t doubles, uint8_t values, then rows x cols doubles when values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "program_wire.h"

// A calibration file larger than this is refused unread (the system's own are about 2 KB); the
// program takes no longer text, nor a longer node name.
constexpr size_t CALIBRATION_FILE_MAX_BYTES = 1 << 16;

enum class parsed_kind_t : uint8_t {
    missing = 0,
    text = 1,
    matrix = 2, // a map with whole-number rows and cols, a text dt and a data sequence
    other = 3,  // anything else the parser holds there, or a node it failed to read
};

// A matrix's values travel only when its data is a sequence of exactly rows x cols numbers, and
// no more than this many: every node of a calibration has at most 14, and one of more is
// refused by its declared shape before its data is looked at.
constexpr int64_t PARSED_MATRIX_MOST_VALUES = 16;
