// The board search of one calibration picture, run in the board_search program so that the
// kernel bounds its time (board_search.h); the corners come back exactly as the search found
// them.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

enum class board_search_outcome {
    found,
    not_found,      // corners: what the search found of the board, for display
    library_failed, // the library refused the picture
    out_of_time,    // ended by its CPU-time bound
    no_answer,      // could not be started, crashed, or answered nonsense
};

struct board_search_result {
    board_search_outcome outcome = board_search_outcome::no_answer;
    std::vector<cv::Point2f> corners;
};

// Searches 8-bit grey `grey` for a board of `boardSize` inner corners in a process of its own,
// and waits for that process to end.
board_search_result search_board_apart(const cv::Mat& grey, cv::Size boardSize);
