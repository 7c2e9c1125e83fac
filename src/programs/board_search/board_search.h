// The one search for the calibration board in a picture, and the bound on its time. The search
// runs in a program of its own (board_search_main.cpp) so that the kernel can end it: a picture
// without a board can keep the library's search busy for minutes, and a running library call
// cannot be cancelled.
#pragma once
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

// CPU seconds one picture's search may take before the kernel ends it. Measured on one thread:
// a rig picture with its board takes at most 0.6 s, a board found only at twice the size 0.6 s,
// a flat grey picture without a board 1.4 s, while random noise runs for minutes. 8 s is over
// five times the slowest of these. (The sanitizer build builds this program without the
// sanitizers, whose allocator makes the search several times slower: src/CMakeLists.txt.)
constexpr unsigned BOARD_SEARCH_CPU_SECONDS = 8;

// Real seconds one picture's search may take before the system ends it, for a program that
// makes no progress (blocks or sleeps) and so spends no CPU time. Four times the CPU bound, so
// that on a machine with four times as much work as cores a search still meets its CPU bound
// first and is told as such.
constexpr unsigned BOARD_SEARCH_REAL_SECONDS = 4 * BOARD_SEARCH_CPU_SECONDS;

// The address space one search may take. Measured (the least with which the program still
// answers, 1920 x 1080 pictures): 47 MB for a picture whose board is found at once, 97 MB for a
// picture of noise searched at both scales until its CPU bound; 512 MiB is over five times the
// larger.
constexpr size_t BOARD_SEARCH_ADDRESS_SPACE_BYTES = size_t{512} << 20;

// The board at scale 1 and, failing that, on a copy enlarged twice (corners scaled back).
bool find_board(const cv::Mat& grey, cv::Size boardSize, std::vector<cv::Point2f>& corners);
