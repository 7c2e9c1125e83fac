// The resources that can run short, by the names the system's lines give them, and how the
// library says that memory ran short.
#pragma once
#include <opencv2/core.hpp>

constexpr const char* MEMORY = "memory";
constexpr const char* FILE_DESCRIPTORS = "file descriptors";
constexpr const char* PROCESSES = "processes";

// Whether the library's exception `e` says that it could not allocate.
inline bool is_out_of_memory(const cv::Exception& e)
{
    return e.code == cv::Error::StsNoMem;
}
