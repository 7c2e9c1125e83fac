// What the system and a program it runs on outside input send each other over one stream socket:
// the system's request, then the program's answer in one frame, its length first, so that the
// system knows when the answer is whole and ends the program then, without waiting for it. Both
// ends are built from the same sources for the same machine, so numbers travel in its own byte
// order.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The length of the answer's body, before the body.
typedef uint32_t answer_length_t;

// A program's exit status, with no answer, when the request is none it takes.
constexpr int PROGRAM_EXIT_REFUSED = 2;
// A program's exit status, with no answer, when it could not have the memory its work needs: the
// machine's state, which the system reports as such, never the fault of the input.
constexpr int PROGRAM_EXIT_NO_MEMORY = 3;
// Likewise, when a thread its work needs could not start for the limit of processes.
constexpr int PROGRAM_EXIT_NO_PROCESSES = 4;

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
// (without SIGPIPE: either end may end first) or on another error.
inline bool send_all(int fd, const void* from, size_t size)
{
    const char* at = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t put = send(fd, at, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Reads exactly SIZE bytes from FD; false at an early end or an error.
inline bool read_all(int fd, void* to, size_t size)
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

// The program's side: BODY as the whole answer, in its frame, on standard output.
inline bool send_answer(const std::string& body)
{
    const answer_length_t length = static_cast<answer_length_t>(body.size());
    return send_all(STDOUT_FILENO, &length, sizeof length) &&
           send_all(STDOUT_FILENO, body.data(), body.size());
}
