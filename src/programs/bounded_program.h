// The one way the system runs a library call on outside input that may never end, or may crash:
// in a program of its own, under bounds of CPU time, real time and address space, whose answer
// comes back over a socket (program_wire.h) and is given to the caller to judge. The programs lie
// beside the system's executable.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A program and its bounds: the system's own with the bounds set for it, or a stand-in for a
// test. A bound of 0 is none.
struct bounded_program_t {
    std::vector<std::string> argv; // the program's path, then its arguments
    std::chrono::milliseconds real_bound;
    unsigned cpu_seconds = 0;        // the kernel ends the program with SIGKILL past it
    size_t address_space_bytes = 0;  // allocations past it fail in the program
};

inline bool operator==(const bounded_program_t& a, const bounded_program_t& b)
{
    return a.argv == b.argv && a.real_bound == b.real_bound && a.cpu_seconds == b.cpu_seconds &&
           a.address_space_bytes == b.address_space_bytes;
}

enum class program_end_t {
    answered,    // the body: the whole answer, nothing after it
    out_of_time, // ended by its CPU-time bound
    no_answer,   // crashed, answered more than it may, ended without a whole answer, or outlived
                 // its real-time bound
};

struct program_answer_t {
    program_end_t end = program_end_t::no_answer;
    std::string body;
};

// A program that cannot be started at all: its file is missing, or not an executable. The
// calibration cannot go on without it, and no input is at fault.
struct program_unstartable_t {
    std::string path;
    int error; // what the start failed with
};

// The path of the system's program NAME: beside the executable that runs the system, as it is
// built and as it is installed.
std::string program_path(const char* name);

// Runs PROGRAM, sends it the REQUEST's pieces one after the other on its standard input (then
// closes that), and takes its answer of at most MOST bytes from its standard output. The program
// is ended as soon as its answer is whole or refused (too long, or followed by more), or at its
// real-time bound; it never outlives the system, and it gets none of the system's descriptors nor
// a copy of its memory. Threads may run programs at once. A program that cannot have the memory
// for its work (its exit status PROGRAM_EXIT_NO_MEMORY), or that cannot start for want of
// descriptors, processes or memory, throws the shortage (resource_shortage.h); one that cannot be
// started at all throws program_unstartable_t. Nothing is left behind: no process, no descriptor.
program_answer_t run_bounded(const bounded_program_t& program,
                             const std::vector<std::pair<const void*, size_t>>& request,
                             size_t most);

// A program started ahead of need (start_ahead), blocked on its empty input until a run sends it
// its request: its process, and our end of the socket it reads from.
struct waiting_program_t {
    pid_t pid;
    int channel; // our end of the socket pair
    int ended;   // the program's process descriptor, readable once it has ended
};

// Whether the caller is the process's main thread, which lives as long as the process.
bool on_main_thread();

// Starts PROGRAM as run_bounded does, under the same bounds, and leaves it waiting for the
// request of a run (run_bounded with it), which then spares the wait for the program's start.
// Its real-time bound counts from that request; its CPU time from now, but a program blocked on
// its input spends none. Nothing when it cannot be started, for whatever reason (the run then
// starts one and says why), and nothing off the main thread: the kernel's death signal, which
// ends the program with the system, watches the thread that started it, and only the main thread
// lives as long as the process.
std::optional<waiting_program_t> start_ahead(const bounded_program_t& program);

// Ends WAITING and reaps it, its descriptors closed.
void end_waiting(const waiting_program_t& waiting);

// run_bounded with WAITING, nothing or a program started ahead as PROGRAM, which it takes (leaves
// empty): the request goes to that program when it is still there. One that has ended before its
// request (killed from outside, say) has seen nothing of it: it is reaped and a program started in
// its place, as when there is none. Its real-time bound counts from the request.
program_answer_t run_bounded(const bounded_program_t& program,
                             const std::vector<std::pair<const void*, size_t>>& request,
                             size_t most, std::optional<waiting_program_t>& waiting);
