// Runs a program over a socket pair: the request goes to its standard input, the answer comes
// from its standard output. A socket rather than a pipe, so that a program that dies while it is
// sent the request costs a send error (MSG_NOSIGNAL), never a SIGPIPE for the whole system. Every
// wait on the program (for room to send, for its answer, for its end) ends at one real-time
// deadline, after which the program is killed.
#include "bounded_program.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "program_wire.h"
#include "resource_shortage.h"

extern char** environ;

namespace {

// The C library's allocator as the programs run best with it (tunables it reads as it starts):
// its memory in huge pages, taken from its heap rather than mapped afresh for each large block,
// and kept when freed. A board search touches some 10 MB of fresh memory, a page fault for every
// 4 KB page, and on a virtual machine, where a fault is dear, those faults cost a fifth of the
// search's CPU time (measured on rig pictures: some 2000 faults fewer a search, a fifth less CPU
// time, no more memory). A process that lives for one request gains nothing by giving memory
// back.
constexpr const char* ALLOCATOR_TUNABLES = "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold="
                                           "33554432:glibc.malloc.trim_threshold=268435456";
constexpr const char* TUNABLES_VARIABLE = "GLIBC_TUNABLES=";
// Bytes of the answer taken from the socket at a time.
constexpr size_t RECEIVE_CHUNK = 4096;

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

// Lowers the soft and hard limit of RESOURCE to BOUND, or to the hard limit we have when that is
// lower (a limit cannot be raised past it). A bound of 0 leaves the limit as it is.
bool bound_resource(int resource, rlim_t bound)
{
    rlimit limit{};
    if (bound == 0)
        return true;
    if (getrlimit(resource, &limit) != 0)
        return false;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bound)
        bound = limit.rlim_max;
    limit.rlim_cur = limit.rlim_max = bound;
    return setrlimit(resource, &limit) == 0;
}

// What the child needs, made before it starts, as it may allocate nothing.
struct start_t {
    pid_t parent;
    int channel;
    char* const* argv;
    char* const* envp;
    rlim_t cpu_seconds;
    rlim_t address_space_bytes;
};

// The child's part of start_program, run in its parent's memory until the program runs, so system
// calls only, nothing that takes a lock or leaves a trace there but `failure`: it asks for the
// death signal, checks that its parent is still there, takes the channel as its standard input
// and output and closes everything else of ours, sets the program's bounds, puts back the
// signals' defaults, unblocks them and runs the program. A step that fails leaves its errno in
// `failure`, which the parent reads once the child has ended.
[[noreturn]] void become_program(const start_t& start, volatile int& failure)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        failure = errno;
        _exit(EXIT_FAILURE);
    }
    if (getppid() != start.parent) {
        failure = ESRCH; // the parent is gone
        _exit(EXIT_FAILURE);
    }
    if (dup2(start.channel, STDIN_FILENO) < 0 || dup2(start.channel, STDOUT_FILENO) < 0 ||
        close_range(STDERR_FILENO + 1, ~0U, 0) != 0 ||
        !bound_resource(RLIMIT_CPU, start.cpu_seconds) ||
        !bound_resource(RLIMIT_AS, start.address_space_bytes)) {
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
    execve(start.argv[0], start.argv, start.envp);
    failure = errno;
    _exit(EXIT_FAILURE);
}

// Starts the program of START. Returns its pid, or -1; `failure` is the errno of the step that
// kept the program from running (vfork's, or the child's before or at the program's start), or
// 0. A pid with a failure is a child that has ended, still to be reaped.
//
// The child takes one step of its own before the program runs: it has the kernel send it SIGKILL
// when its parent dies (PR_SET_PDEATHSIG, which the program keeps), so no program outlives the
// system, however the system ends, SIGKILL included, and whatever program runs. Left to the
// program itself, the guard would hold for that program only, and from a moment later. The
// parent the kernel watches is the thread that starts the child: this one, which either waits
// for the program before it returns (run_bounded) or is the main thread (start_ahead), so it ends
// first only when the whole process does. A parent that died before the child asked shows as
// another parent, and the child ends at once.
//
// The child shares our memory until the program runs (vfork) rather than getting a copy of it
// (fork): a copy of the system's large address space costs its page tables, and then a fault on
// the next write to every page, in every thread, for every program. This thread waits meanwhile;
// all signals are blocked around the start, so that none of our handlers runs in the child on
// our memory before it has put the defaults back.
pid_t start_program(const start_t& start, int& failure)
{
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    volatile int child_failure = 0;
    const pid_t pid = vfork();
    if (pid == 0)
        become_program(start, child_failure);
    const int fork_failure = errno;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    failure = pid < 0 ? fork_failure : child_failure;
    return pid;
}

// A shortage of a resource, when the errno `error` of a failing call names one, is thrown as
// such: the machine's state, not the input's fault.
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

// A program that could not be run, for its file (missing, not an executable, not to be read), is
// thrown as such; a failure of the steps before it (the parent gone) is not.
void throw_if_unstartable(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ETXTBSY:
    case ELIBBAD:
    case EIO:
        throw program_unstartable_t{path, error};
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

// How an exchange with a program ended.
enum class exchange_t {
    whole,   // the answer is whole in `bytes`, its frame's length first
    refused, // the answer is longer than it may be, or more came after it
    ended,   // the program closed its end before its answer was whole
    late,    // the deadline passed first
    partial, // more of the answer is still to come
};

// The state of the answer in BYTES: whole, refused, or partial.
exchange_t judge_frame(const std::string& bytes, size_t most)
{
    answer_length_t length = 0;
    if (bytes.size() < sizeof length)
        return exchange_t::partial;
    std::memcpy(&length, bytes.data(), sizeof length);
    if (length > most || bytes.size() > sizeof length + length)
        return exchange_t::refused;
    return bytes.size() == sizeof length + length ? exchange_t::whole : exchange_t::partial;
}

// Sends REQUEST on the non-blocking FD while it takes the answer into BYTES, until the answer is
// whole or refused, the program closes its end, or DEADLINE passes. Both at once, so that a
// program that answers before it has read everything is heard at once.
exchange_t exchange(int fd, const std::vector<std::pair<const void*, size_t>>& request,
                    size_t most, wire_deadline deadline, std::string& bytes)
{
    size_t piece = 0, sent = 0;
    bool sending = true;
    char chunk[RECEIVE_CHUNK];
    for (;;) {
        while (sending && piece < request.size() && sent == request[piece].second) {
            ++piece;
            sent = 0;
        }
        if (sending && piece == request.size()) {
            shutdown(fd, SHUT_WR);
            sending = false;
        }
        if (!wait_ready(fd, sending ? POLLIN | POLLOUT : POLLIN, deadline))
            return exchange_t::late;
        if (sending) {
            const ssize_t put = send(fd, static_cast<const char*>(request[piece].first) + sent,
                                     request[piece].second - sent, MSG_NOSIGNAL);
            if (put > 0)
                sent += static_cast<size_t>(put);
            else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                sending = false; // the program no longer reads: its end tells why
        }
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return exchange_t::ended;
        if (got > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
            const exchange_t state = judge_frame(bytes, most);
            if (state != exchange_t::partial)
                return state;
        }
    }
}

// Whether anything more waits on FD, once the program that wrote it has ended.
bool more_waits(int fd)
{
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) > 0;
}

// What execve takes to run a program, made before it starts, as its child may allocate nothing.
struct launch_t {
    std::vector<char*> argv;
    std::string tunables; // the variable that `envp` points into
    std::vector<char*> envp;
};

void prepare_launch(const bounded_program_t& program, launch_t& launch)
{
    for (const std::string& arg : program.argv)
        launch.argv.push_back(const_cast<char*>(arg.c_str()));
    launch.argv.push_back(nullptr);
    launch.envp = program_environment(launch.tunables);
}

// Starts PROGRAM, made ready to run in LAUNCH, on a socket pair of its own, into STARTED. The
// errno of the step that failed, or 0; a start that failed leaves nothing behind.
int start_bounded(const bounded_program_t& program, const launch_t& launch,
                  waiting_program_t& started)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return errno;
    const start_t start{getpid(), ends[1], launch.argv.data(), launch.envp.data(),
                        program.cpu_seconds, program.address_space_bytes};
    int failure = 0;
    const pid_t pid = start_program(start, failure);
    // The program's end as a descriptor to wait on with a deadline; the pid names our child
    // until we reap it, so it cannot name another process. (By its number: the C library's
    // header of this call declares it for C alone.) Taken while the program's end of the socket
    // is still open here, so that a start holds at most three descriptors at once.
    const int ended = failure != 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (failure == 0 && ended < 0)
        failure = errno;
    close(ends[1]);
    if (failure == 0 && fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0)
        failure = errno;
    started = {pid, ends[0], ended};
    if (failure != 0)
        end_waiting(started);
    return failure;
}

// Whether the program of the process descriptor ENDED has ended (or cannot be told to be there).
bool has_ended(int ended)
{
    pollfd watched{ended, POLLIN, 0};
    return poll(&watched, 1, 0) != 0;
}

} // namespace

std::string program_path(const char* name)
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    path.erase(path.find_last_of('/') + 1);
    return path + name;
}

bool on_main_thread()
{
    return gettid() == getpid();
}

std::optional<waiting_program_t> start_ahead(const bounded_program_t& program)
{
    if (!on_main_thread())
        return std::nullopt;
    try {
        launch_t launch;
        prepare_launch(program, launch);
        waiting_program_t started{};
        if (start_bounded(program, launch, started) == 0)
            return started;
    } catch (const std::bad_alloc&) { // no memory to start it: a run starts one when it must
    }
    return std::nullopt;
}

// Whatever the program is doing. A start that failed half-way leaves a pid or descriptor of -1,
// which is none.
void end_waiting(const waiting_program_t& waiting)
{
    if (waiting.pid > 0) {
        kill(waiting.pid, SIGKILL);
        wait_for(waiting.pid);
    }
    close(waiting.channel);
    if (waiting.ended >= 0)
        close(waiting.ended);
}

program_answer_t run_bounded(const bounded_program_t& program,
                             const std::vector<std::pair<const void*, size_t>>& request,
                             size_t most)
{
    std::optional<waiting_program_t> none;
    return run_bounded(program, request, most, none);
}

program_answer_t run_bounded(const bounded_program_t& program,
                             const std::vector<std::pair<const void*, size_t>>& request,
                             size_t most, std::optional<waiting_program_t>& waiting)
{
    program_answer_t result;
    // All that the run allocates is allocated before a program runs for it, or one waiting is
    // taken, so that no allocation can fail while one does.
    launch_t launch;
    prepare_launch(program, launch);
    std::string bytes;
    bytes.reserve(sizeof(answer_length_t) + most + RECEIVE_CHUNK);
    waiting_program_t running{};
    int failure = 0;
    if (waiting && !has_ended(waiting->ended)) {
        running = *waiting;
    } else {
        if (waiting) // ended before it was sent anything: no request of ours is at fault
            end_waiting(*waiting);
        failure = start_bounded(program, launch, running);
    }
    waiting.reset();
    throw_if_shortage(failure);
    throw_if_unstartable(failure, program.argv.front());
    if (failure != 0)
        return result;
    const wire_deadline deadline = std::chrono::steady_clock::now() + program.real_bound;
    exchange_t state = exchange(running.channel, request, most, deadline, bytes);
    // A program whose answer is in or refused has nothing more to do for us; one that closed its
    // end is ending, and its exit status tells why, unless it outlives the deadline.
    bool killed = false;
    if (state != exchange_t::ended || !wait_ready(running.ended, POLLIN, deadline)) {
        kill(running.pid, SIGKILL);
        killed = true;
    }
    const int status = wait_for(running.pid);
    if (state == exchange_t::whole && more_waits(running.channel))
        state = exchange_t::refused;
    close(running.channel);
    close(running.ended);
    if (state == exchange_t::whole) {
        result.end = program_end_t::answered;
        result.body = bytes.substr(sizeof(answer_length_t));
    } else if (!killed && status != -1 && WIFEXITED(status) &&
               WEXITSTATUS(status) == PROGRAM_EXIT_NO_MEMORY) {
        throw resource_shortage_t(MEMORY);
    } else if (!killed && status != -1 && WIFEXITED(status) &&
               WEXITSTATUS(status) == PROGRAM_EXIT_NO_PROCESSES) {
        throw resource_shortage_t(PROCESSES);
    } else if (!killed && program.cpu_seconds != 0 && status != -1 && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL) {
        result.end = program_end_t::out_of_time;
    }
    return result;
}
