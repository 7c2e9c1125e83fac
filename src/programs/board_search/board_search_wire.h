// What the calibration and the board_search program send each other (program_wire.h): a
// request (its head, then the picture's grey pixels row by row) and an answer (its head, then the
// corners as x, y floats, which arrive bit for bit).
#pragma once
#include <cstdint>

#include "program_wire.h"

struct board_search_request {
    int32_t rows;
    int32_t cols;
    int32_t board_cols; // inner corners across the board
    int32_t board_rows;
};

// Beyond these a request is no picture the calibration sends, and the program refuses it.
constexpr int32_t BOARD_SEARCH_MAX_SIDE = 8192;
constexpr int32_t BOARD_SEARCH_MAX_BOARD_SIDE = 64;

enum class board_search_status : int32_t { not_found = 0, found = 1, library_failed = 2 };

struct board_search_answer {
    board_search_status status;
    int32_t corners; // board_cols x board_rows when found, else none
};
