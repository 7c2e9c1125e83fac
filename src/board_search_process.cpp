// Runs the board_search program on one picture over a socket pair: the picture goes to its
// standard input, the answer comes from its standard output. A socket rather than a pipe, so that
// a program that dies while it is sent the picture costs a send error (MSG_NOSIGNAL), never a
// SIGPIPE for the whole system.
#include "board_search_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "board_search_wire.h"

extern char** environ;

namespace {

bool send_request(int fd, const cv::Mat& grey, cv::Size boardSize)
{
    const board_search_request request{grey.rows, grey.cols, boardSize.width, boardSize.height};
    if (!send_all(fd, &request, sizeof request))
        return false;
    for (int row = 0; row < grey.rows; ++row)
        if (!send_all(fd, grey.ptr(row), static_cast<size_t>(grey.cols)))
            return false;
    return true;
}

// Everything the program writes until it closes its end, but no more than `most` bytes (one
// more shows that it said too much).
std::string receive_answer(int fd, size_t most)
{
    std::string bytes;
    char chunk[4096];
    while (bytes.size() <= most) {
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

// The answer's corners when `bytes` is a whole answer for a board of `boardSize`.
bool parse_answer(const std::string& bytes, cv::Size boardSize, board_search_result& result)
{
    board_search_answer answer;
    if (bytes.size() < sizeof answer)
        return false;
    std::memcpy(&answer, bytes.data(), sizeof answer);
    if (answer.corners < 0 || answer.corners > boardSize.area() ||
        bytes.size() != sizeof answer + answer.corners * sizeof(cv::Point2f))
        return false;
    switch (answer.status) {
    case board_search_status::found:
        result.outcome = board_search_outcome::found;
        break;
    case board_search_status::not_found:
        result.outcome = board_search_outcome::not_found;
        break;
    case board_search_status::library_failed:
        result.outcome = board_search_outcome::library_failed;
        break;
    default:
        return false;
    }
    result.corners.resize(static_cast<size_t>(answer.corners));
    if (!result.corners.empty())
        std::memcpy(result.corners.data(), bytes.data() + sizeof answer,
                    result.corners.size() * sizeof(cv::Point2f));
    return true;
}

// Starts the program with `child` as its standard input and output and nothing else of ours;
// its signals as a fresh process has them, so that its bound is not blocked by our mask.
pid_t spawn_search(int child)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char program[] = BOARD_SEARCH_PATH;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &actions, &attributes, argv, environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

} // namespace

board_search_result search_board_apart(const cv::Mat& grey, cv::Size boardSize)
{
    board_search_result result;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return result;
    const pid_t pid = spawn_search(ends[1]);
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return result;
    }
    // A program that dies early leaves the send unfinished; its end tells why.
    send_request(ends[0], grey, boardSize);
    shutdown(ends[0], SHUT_WR);
    const std::string answer =
        receive_answer(ends[0], sizeof(board_search_answer) +
                                    static_cast<size_t>(boardSize.area()) * sizeof(cv::Point2f));
    close(ends[0]);
    const int status = wait_for(pid);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        parse_answer(answer, boardSize, result))
        return result;
    result.corners.clear();
    result.outcome = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                         ? board_search_outcome::out_of_time
                         : board_search_outcome::no_answer;
    return result;
}
