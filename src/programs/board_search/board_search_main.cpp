// board_search: searches one grey picture for the calibration board (board_search_wire.h on
// standard input and output). It bounds its own CPU time first, so that a picture that keeps
// the library busy ends with the process, whatever the machine's load.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include <opencv2/core.hpp>

#include "board_search.h"
#include "board_search_wire.h"

namespace {

constexpr int EXIT_REFUSED = 2; // no bound, or a request that is no picture

// Reads exactly `size` bytes; false at an early end or an error.
bool read_all(int fd, void* to, size_t size)
{
    char* at = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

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
        return EXIT_REFUSED;
    cv::Mat grey(request.rows, request.cols, CV_8UC1);
    if (!read_all(STDIN_FILENO, grey.data, grey.total()))
        return EXIT_REFUSED;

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
    const bool sent = send_all(STDOUT_FILENO, &answer, sizeof answer) &&
                      send_all(STDOUT_FILENO, corners.data(), corners.size() * sizeof(cv::Point2f));
    return sent ? 0 : EXIT_FAILURE;
}

} // namespace

int main()
{
    // Soft and hard alike: the kernel ends the search with SIGKILL, which nothing in the
    // process can catch or delay.
    const rlimit cpu{BOARD_SEARCH_CPU_SECONDS, BOARD_SEARCH_CPU_SECONDS};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0)
        return EXIT_REFUSED;
    // One thread: the CPU time is then the search's own work, not the pool's idle spinning.
    cv::setNumThreads(1);

    try {
        return search();
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem)
            throw;
    }
    return BOARD_SEARCH_EXIT_NO_MEMORY;
}
