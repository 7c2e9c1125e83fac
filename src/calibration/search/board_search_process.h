// The board search of one calibration picture, run in the board_search program so that the
// kernel bounds its time (board_search.h); the corners come back exactly as the search found
// them, and only when the answer is one the search can give.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

enum class board_search_outcome {
    found,          // corners: every corner of the board, each in the picture
    not_found,      // no corners
    library_failed, // the library refused the picture; no corners
    out_of_time,    // ended by its CPU-time bound
    no_answer,      // could not be started, crashed, answered other than the above, or
                    // outlived its real-time bound
};

struct board_search_result {
    board_search_outcome outcome = board_search_outcome::no_answer;
    std::vector<cv::Point2f> corners;
};

// The program that searches and the real time it is given: the system's own board_search
// within BOARD_SEARCH_REAL_SECONDS, or a stand-in and a short bound for a test.
struct board_search_program {
    std::vector<std::string> argv; // the program's path, then its arguments
    std::chrono::milliseconds real_bound;
};

board_search_program system_board_search();

// Searches 8-bit grey `grey` for a board of `boardSize` inner corners in a process of its own,
// and waits for that process to end, no longer than the program's real-time bound: past it the
// process is killed and the search has no answer. The kernel kills it as well when the system's
// process dies first, so no search outlives the system. Threads may search at once. A search
// that cannot start for want of file descriptors, processes or memory throws the shortage
// (resource_shortage.h), leaving no process and no descriptor behind; std::bad_alloc passes.
board_search_result search_board_apart(const cv::Mat& grey, cv::Size boardSize,
                                       const board_search_program& program = system_board_search());
