// A camera view read as grey the one way in, and what the read came to, as the exit status of a
// process that reads it under a limit.
#pragma once
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "input_files/picture_file.h"

constexpr int READ = 0, NO_MEMORY = 1, NO_DESCRIPTOR = 2, OTHER = 3;

inline int read_view(const std::string& path)
{
    switch (read_picture_file(path, {1920, 1080}, cv::IMREAD_GRAYSCALE).refusal) {
    case picture_refusal::none: return READ;
    case picture_refusal::no_memory: return NO_MEMORY;
    case picture_refusal::no_descriptor: return NO_DESCRIPTOR;
    default: return OTHER;
    }
}
