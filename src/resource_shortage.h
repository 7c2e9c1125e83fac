// A resource the system could not have when it needed it: memory, file descriptors or processes
// (threads that cannot start are done without). A shortage is the machine's state, never the
// fault of a file or of a picture, so it travels as an exception of its own up to the command
// that met it, which stops with one line naming the resource and keeps the earlier state; the
// system goes on serving the console.
#pragma once
#include <cstdio>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>

#include "bounded_program.h"
#include "resources/resource_names.h"

// Carries one of the names above and allocates nothing, as memory may be what ran short. A plain
// record, not a class with virtual calls: when descriptors are what ran short, even the
// sanitizers' check of a virtual call fails, as it needs a descriptor of its own.
struct resource_shortage_t {
    explicit resource_shortage_t(const char* resource_) : resource(resource_) {}
    const char* resource;
};

// For a handler of the library's errors that takes them for the input's fault: the error `e`
// passes on as the shortage it is when it says that the library could not allocate.
inline void throw_if_out_of_memory(const cv::Exception& e)
{
    if (is_out_of_memory(e))
        throw resource_shortage_t(MEMORY);
}

// Runs STEP; true when it ended. A resource that runs short in it stops it with one line on
// standard output: LINE_START, "not enough " and the resource; so does a program it needs that
// cannot be started at all, named with what is wrong with it. Other exceptions pass on.
template <typename Step>
bool run_unless_short(const char* line_start, Step step)
{
    const char* resource = MEMORY;
    try {
        step();
        return true;
    } catch (const resource_shortage_t& e) {
        resource = e.resource;
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception& e) {
        if (!is_out_of_memory(e))
            throw;
    } catch (const program_unstartable_t& e) {
        std::printf("%sthe program %s cannot be started: %s\n", line_start, e.path.c_str(),
                    std::strerror(e.error));
        std::fflush(stdout);
        return false;
    }
    // One call, so that no other thread's output comes into the line.
    std::printf("%snot enough %s\n", line_start, resource);
    std::fflush(stdout);
    return false;
}
