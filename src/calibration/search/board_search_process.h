// The board search of one calibration picture, run in the board_search program so that the
// kernel bounds its time (board_search.h); the corners come back exactly as the search found
// them, and only when the answer is one the search can give.
#pragma once
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "bounded_program.h"

enum class board_search_outcome {
    found,          // corners: every corner of the board, each in the picture
    not_found,      // no corners
    library_failed, // the library refused the picture; no corners
    out_of_time,    // ended by its CPU-time bound
    no_answer,      // crashed, answered other than the above, or outlived its real-time bound
};

struct board_search_result {
    board_search_outcome outcome = board_search_outcome::no_answer;
    std::vector<cv::Point2f> corners;
};

// The system's own board_search program with the bounds set for it (board_search.h).
bounded_program_t system_board_search();

// Searches 8-bit grey `grey` for a board of `boardSize` inner corners in the program, run by
// run_bounded (bounded_program.h): its shortages and a program that cannot be started at all are
// thrown from here. Threads may search at once.
board_search_result search_board_apart(const cv::Mat& grey, cv::Size boardSize,
                                       const bounded_program_t& program = system_board_search());
