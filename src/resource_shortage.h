// A resource the system could not have when it needed it: memory, threads, file descriptors or
// processes. A shortage is the machine's state, never the fault of a file or of a picture, so it
// travels as an exception of its own up to the command that met it, which stops with one line
// naming the resource and keeps the earlier state; the system goes on serving the console.
#pragma once
#include <new>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

struct resource_shortage_t : std::runtime_error {
    // `resource` as the line names it: "memory", "threads", "file descriptors", "processes".
    explicit resource_shortage_t(const std::string& resource) : std::runtime_error(resource) {}
};

constexpr const char* MEMORY = "memory";
constexpr const char* FILE_DESCRIPTORS = "file descriptors";
constexpr const char* PROCESSES = "processes";
constexpr const char* THREADS = "threads";

// Whether the library's exception `e` says that it could not allocate.
inline bool is_out_of_memory(const cv::Exception& e)
{
    return e.code == cv::Error::StsNoMem;
}
