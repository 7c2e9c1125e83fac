// The one way the system runs a library call on outside input that may never end, or may crash:
// in a program of its own, under bounds of CPU time, real time and address space, whose answer
// comes back over a socket (program_wire.h) and is given to the caller to judge. The programs lie
// beside the system's executable.
#pragma once
#include <chrono>
#include <cstddef>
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
