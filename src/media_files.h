// Files on the removable medium, written so that a failure is seen: a picture or text that
// could not be stored completely is reported by the caller and never counted as stored.
#pragma once
#include <opencv2/core.hpp>
#include <string>

// Writes an 8-bit picture as PNG (the library's default settings) to the /media path `name`.
bool write_png(const std::string& name, const cv::Mat& picture);
// Replaces the file at /media path `name` with `content` as a whole: written to a temporary file
// in the same directory and renamed over the old one only when complete, so a crash or a full
// medium never leaves a truncated or mixed file.
bool replace_file(const std::string& name, const std::string& content);
// Prints "Error: can not write " and the /media path.
void report_write_failure(const std::string& name);
