// Runs the board_search program on one picture over a socket pair: the picture goes to its
// standard input, the answer comes from its standard output. A socket rather than a pipe, so that
// a program that dies while it is sent the picture costs a send error (MSG_NOSIGNAL), never a
// SIGPIPE for the whole system. Every wait on the program (for room to send, for its answer, for
// its end) ends at one real-time deadline, after which the program is killed.
#include "board_search_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_search.h"
#include "board_search_wire.h"
#include "resource_shortage.h"

extern char** environ;

namespace {

// The C library's allocator as the search program runs best with it (tunables it reads as it
// starts): its memory in huge pages, taken from its heap rather than mapped afresh for each large
// picture, and kept when freed. A search touches some 10 MB of fresh memory, a page fault for
// every 4 KB page, and on a virtual machine, where a fault is dear, those faults cost a fifth of
// the search's CPU time (measured on rig pictures: some 2000 faults fewer a search, a fifth less
// CPU time, no more memory). A process that lives for one picture gains nothing by giving memory
// back.
constexpr const char* ALLOCATOR_TUNABLES = "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold="
                                           "33554432:glibc.malloc.trim_threshold=268435456";
constexpr const char* TUNABLES_VARIABLE = "GLIBC_TUNABLES=";
// Bytes of the answer taken from the socket at a time.
constexpr size_t RECEIVE_CHUNK = 4096;

// Sends the picture `grey`, whose rows follow each other in memory, in as few sends as the socket
// takes rather than a row at a time, each row a send and a wake-up of the program.
bool send_request(int fd, const cv::Mat& grey, cv::Size boardSize, wire_deadline deadline)
{
    const board_search_request request{grey.rows, grey.cols, boardSize.width, boardSize.height};
    return send_all(fd, &request, sizeof request, deadline) &&
           send_all(fd, grey.data, grey.total(), deadline);
}

// Everything the program writes on the non-blocking `fd` until it closes its end, but no more
// than `most` bytes (one more shows that it said too much); false when `deadline` passes first.
bool receive_answer(int fd, size_t most, wire_deadline deadline, std::string& bytes)
{
    char chunk[RECEIVE_CHUNK];
    while (bytes.size() <= most) {
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLIN, deadline))
                return false;
            continue;
        }
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

// Whether `corner` is a point of a picture of `size`: finite, and on a pixel of it.
bool in_picture(cv::Point2f corner, cv::Size size)
{
    return std::isfinite(corner.x) && std::isfinite(corner.y) && corner.x >= 0 &&
           corner.y >= 0 && corner.x < static_cast<float>(size.width) &&
           corner.y < static_cast<float>(size.height);
}

// The answer in `bytes` for a board of `boardSize` in a picture of `pictureSize`, when it is one
// the search can give: "found" with every corner of the board, each in the picture; "not found"
// and "library failed" with none. Anything else, however it came about, is no answer: the
// corners go on to the refinement and the calibration, which must never see a corner that
// no search found.
bool parse_answer(const std::string& bytes, cv::Size boardSize, cv::Size pictureSize,
                  board_search_result& result)
{
    board_search_answer answer;
    if (bytes.size() < sizeof answer)
        return false;
    std::memcpy(&answer, bytes.data(), sizeof answer);
    int32_t corners = 0;
    switch (answer.status) {
    case board_search_status::found:
        result.outcome = board_search_outcome::found;
        corners = boardSize.area();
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
    if (answer.corners != corners ||
        bytes.size() != sizeof answer + static_cast<size_t>(corners) * sizeof(cv::Point2f))
        return false;
    result.corners.resize(static_cast<size_t>(corners));
    if (!result.corners.empty())
        std::memcpy(result.corners.data(), bytes.data() + sizeof answer,
                    result.corners.size() * sizeof(cv::Point2f));
    for (const cv::Point2f& corner : result.corners)
        if (!in_picture(corner, pictureSize))
            return false;
    return true;
}

// The program's environment: ours, with ALLOCATOR_TUNABLES after any tunables of ours, which
// they override where both set the same; `tunables` holds that variable.
std::vector<char*> program_environment(std::string& tunables)
{
    std::vector<char*> environment;
    tunables = TUNABLES_VARIABLE;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, TUNABLES_VARIABLE, std::strlen(TUNABLES_VARIABLE)) == 0)
            tunables = std::string(*variable) + ":";
        else
            environment.push_back(*variable);
    }
    tunables += ALLOCATOR_TUNABLES;
    environment.push_back(&tunables[0]);
    environment.push_back(nullptr);
    return environment;
}

// The child's part of start_search, run in its parent's memory until the program runs, so system
// calls only, nothing that takes a lock or leaves a trace there but `failure`: it asks for the
// death signal, checks that its parent is still there, takes `child` as its standard input and
// output and closes everything else of ours, puts back the signals' defaults, unblocks them and
// runs the program. A step that fails leaves its errno in `failure`, which the parent reads once
// the child has ended.
[[noreturn]] void become_program(pid_t parent, int child, char* const* argv, char* const* envp,
                                 volatile int& failure)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        failure = errno;
        _exit(EXIT_FAILURE);
    }
    if (getppid() != parent) {
        failure = ESRCH; // the parent is gone
        _exit(EXIT_FAILURE);
    }
    if (dup2(child, STDIN_FILENO) < 0 || dup2(child, STDOUT_FILENO) < 0 ||
        close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
        failure = errno;
        _exit(EXIT_FAILURE);
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &plain, nullptr); // those that cannot be changed are at their default
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    failure = errno;
    _exit(EXIT_FAILURE);
}

// Starts the program of `argv` in the environment `envp` with `child` as its standard input and
// output and nothing else of ours; its signals as a fresh process has them, so that its bound is
// not blocked by our mask. Returns its pid, or -1; `failure` is the errno of the step that kept the program from running
// (fork's, or the child's before or at the program's start), or 0. A pid with a failure is a
// child that has ended, still to be reaped.
//
// The child takes one step of its own before the program runs: it has the kernel send it SIGKILL
// when its parent dies (PR_SET_PDEATHSIG, which the program keeps), so no search outlives the
// system, however the system ends, SIGKILL included, and whatever program searches. Left to the
// program itself, the guard would hold for that program only, and from a moment later. The
// parent the kernel watches is the thread that starts the child: this one, which waits for the
// program before it returns, so it ends first only when the whole process does. A parent that
// died before the child asked shows as another parent, and the child ends at once.
//
// The child shares our memory until the program runs (vfork) rather than getting a copy of it
// (fork): a copy of the system's large address space costs its page tables, and then a fault on
// the next write to every page, in every thread, for every picture. This thread waits meanwhile;
// all signals are blocked around the start, so that none of our handlers runs in the child on
// our memory before it has put the defaults back.
pid_t start_search(int child, const std::vector<char*>& argv, const std::vector<char*>& envp,
                   int& failure)
{
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    const pid_t parent = getpid();
    volatile int child_failure = 0;
    const pid_t pid = vfork();
    if (pid == 0)
        become_program(parent, child, argv.data(), envp.data(), child_failure);
    const int fork_failure = errno;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    failure = pid < 0 ? fork_failure : child_failure;
    return pid;
}

// A shortage of a resource, when the errno `error` of a failing call names one, is thrown as
// such: the machine's state, not the picture's fault. Any other error is the search's own.
void throw_if_shortage(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
        throw resource_shortage_t(FILE_DESCRIPTORS);
    case EAGAIN: // of a fork or an exec: as many processes as the user or the machine may have
        throw resource_shortage_t(PROCESSES);
    case ENOMEM:
    case ENOBUFS:
        throw resource_shortage_t(MEMORY);
    }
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

board_search_program system_board_search()
{
    return {{BOARD_SEARCH_PATH}, std::chrono::seconds(BOARD_SEARCH_REAL_SECONDS)};
}

board_search_result search_board_apart(const cv::Mat& grey, cv::Size boardSize,
                                       const board_search_program& program)
{
    const wire_deadline deadline = std::chrono::steady_clock::now() + program.real_bound;
    board_search_result result;
    // All that the search allocates is allocated before the program runs, so that no allocation
    // can fail while it does.
    std::vector<char*> argv;
    for (const std::string& arg : program.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string tunables;
    const std::vector<char*> envp = program_environment(tunables);
    const cv::Mat pixels = grey.isContinuous() ? grey : grey.clone();
    const size_t most =
        sizeof(board_search_answer) + static_cast<size_t>(boardSize.area()) * sizeof(cv::Point2f);
    std::string answer;
    answer.reserve(most + RECEIVE_CHUNK);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw_if_shortage(errno);
        return result;
    }
    int failure = 0;
    const pid_t pid = start_search(ends[1], argv, envp, failure);
    // The program's end as a descriptor to wait on with the deadline; the pid names our child
    // until we reap it, so it cannot name another process. (By its number: the C library's
    // header of this call declares it for C alone.) Taken while the program's end of the socket
    // is still open here, so that the search holds at most the three at once that
    // board_searches_at_once counts.
    const int ended = failure != 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (failure == 0 && ended < 0)
        failure = errno;
    close(ends[1]);
    bool in_time = failure == 0 && fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0;
    if (in_time) {
        // A program that dies early leaves the send unfinished; its end tells why.
        send_request(ends[0], pixels, boardSize, deadline);
        shutdown(ends[0], SHUT_WR);
        in_time = receive_answer(ends[0], most, deadline, answer) &&
                  wait_ready(ended, POLLIN, deadline);
    }
    close(ends[0]);
    if (ended >= 0)
        close(ended);
    if (pid < 0) {
        throw_if_shortage(failure);
        return result;
    }
    if (!in_time)
        kill(pid, SIGKILL);
    const int status = wait_for(pid);
    throw_if_shortage(failure);
    if (in_time && status != -1 && WIFEXITED(status) &&
        WEXITSTATUS(status) == BOARD_SEARCH_EXIT_NO_MEMORY)
        throw resource_shortage_t(MEMORY);
    if (in_time && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        parse_answer(answer, boardSize, grey.size(), result))
        return result;
    result.corners.clear();
    result.outcome = in_time && status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                         ? board_search_outcome::out_of_time
                         : board_search_outcome::no_answer;
    return result;
}
