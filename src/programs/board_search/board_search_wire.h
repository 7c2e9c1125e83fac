// What the calibration and the board_search program send each other over one stream: a request
// (its head, then the picture's grey pixels row by row) and an answer (its head, then the
// corners as x, y floats). Both ends are built from the same sources for the same machine, so
// the numbers travel in its own byte order and the floats arrive bit for bit.
#pragma once
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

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

// The program's exit status, with no answer, when it could not have the memory its search needs:
// the machine's state, which the calibration reports as such, never the picture's fault.
constexpr int BOARD_SEARCH_EXIT_NO_MEMORY = 3;

struct board_search_answer {
    board_search_status status;
    int32_t corners; // board_cols x board_rows when found, else none
};

typedef std::chrono::steady_clock::time_point wire_deadline;
constexpr wire_deadline NO_DEADLINE = wire_deadline::max();

// Waits until FD is ready for EVENTS (POLLIN, POLLOUT), or has hung up or failed, without
// spinning; false when DEADLINE passes first or the wait itself fails.
inline bool wait_ready(int fd, short events, wire_deadline deadline)
{
    for (;;) {
        timespec left{};
        if (deadline != NO_DEADLINE) {
            const auto rest = deadline - std::chrono::steady_clock::now();
            if (rest <= rest.zero())
                return false;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(rest);
            left.tv_sec = seconds.count();
            left.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(rest - seconds).count();
        }
        pollfd watched{fd, events, 0};
        const int ready = ppoll(&watched, 1, deadline == NO_DEADLINE ? nullptr : &left, nullptr);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Sends all SIZE bytes from FROM over the stream socket FD; false when the other end is gone
// (without SIGPIPE: either end may end first), on another error, or, on a non-blocking socket
// that stays full, once DEADLINE has passed.
inline bool send_all(int fd, const void* from, size_t size, wire_deadline deadline = NO_DEADLINE)
{
    const char* at = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t put = send(fd, at, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        if (put <= 0)
            return false;
        at += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}
