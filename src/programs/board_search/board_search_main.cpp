// board_search: searches one grey picture for the calibration board (board_search_wire.h on
// standard input and output). The system runs it under bounds of its CPU time, real time and
// address space, so that a picture that keeps the library busy ends with the process, whatever
// the machine's load.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "board_search.h"
#include "board_search_wire.h"

namespace {

bool within(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// Reads the request, searches and answers; the exit status.
int search()
{
    board_search_request request{};
    if (!read_all(STDIN_FILENO, &request, sizeof request) ||
        !within(request.rows, 1, BOARD_SEARCH_MAX_SIDE) ||
        !within(request.cols, 1, BOARD_SEARCH_MAX_SIDE) ||
        !within(request.board_cols, 2, BOARD_SEARCH_MAX_BOARD_SIDE) ||
        !within(request.board_rows, 2, BOARD_SEARCH_MAX_BOARD_SIDE))
        return PROGRAM_EXIT_REFUSED;
    cv::Mat grey(request.rows, request.cols, CV_8UC1);
    if (!read_all(STDIN_FILENO, grey.data, grey.total()))
        return PROGRAM_EXIT_REFUSED;

    board_search_answer answer{board_search_status::not_found, 0};
    std::vector<cv::Point2f> corners;
    try {
        if (find_board(grey, cv::Size(request.board_cols, request.board_rows), corners))
            answer.status = board_search_status::found;
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem)
            throw; // not the picture's fault
        answer.status = board_search_status::library_failed;
    }
    // Corners only with the board: the calibration takes no other answer.
    if (answer.status != board_search_status::found)
        corners.clear();
    answer.corners = static_cast<int32_t>(corners.size());
    std::string body(reinterpret_cast<const char*>(&answer), sizeof answer);
    body.append(reinterpret_cast<const char*>(corners.data()), corners.size() * sizeof(cv::Point2f));
    return send_answer(body) ? 0 : EXIT_FAILURE;
}

} // namespace

int main()
{
    // One thread: the CPU time is then the search's own work, not the pool's idle spinning.
    cv::setNumThreads(1);

    try {
        return search();
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem)
            throw;
    }
    return PROGRAM_EXIT_NO_MEMORY;
}
