// The resources that can run short, by the names the system's lines give them, and how the
// library says that memory ran short.
#pragma once
#include <new>

#include <opencv2/core.hpp>

constexpr const char* MEMORY = "memory";
constexpr const char* FILE_DESCRIPTORS = "file descriptors";
constexpr const char* PROCESSES = "processes";

// Whether the library's exception `e` says that it could not allocate.
inline bool is_out_of_memory(const cv::Exception& e)
{
    return e.code == cv::Error::StsNoMem;
}

// Runs STEP; false when memory ran short in it (std::bad_alloc, or the library's error that says
// it could not allocate). Other exceptions pass on.
template <typename Step>
bool unless_out_of_memory(Step step)
{
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception& e) {
        if (!is_out_of_memory(e))
            throw;
    }
    return false;
}
