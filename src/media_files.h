// Files on the removable medium, written so that a failure is seen: a picture or text that
// could not be stored completely is reported by the caller and never counted as stored; and read
// so that a file that anyone may have put there cannot block or flood the system.
#pragma once
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "input_files/bounded_read.h"

// Writes an 8-bit picture as PNG (the library's default settings) to the /media path `name`.
bool write_png(const std::string& name, const cv::Mat& picture);

// A whole file for the medium: its /media path and what it is to hold.
struct media_file_t {
    std::string name;
    std::string content;
};
// Replaces all `files` or none: each is written completely to a temporary file beside it
// (its name with ".new" appended) first, and only when all are complete, and every name is free
// or held by a plain file, are they renamed over the old ones; a rename that still fails puts
// the ones renamed before it back. A temporary file left by an interrupted run is overwritten by
// the next and never read. For each file, whether it could be written: false for the ones that
// failed (when any did, none is replaced).
std::vector<bool> replace_files(const std::vector<media_file_t>& files);
// Replaces the one file at /media path `name` with `content` as a whole, as above.
bool replace_file(const std::string& name, const std::string& content);
// Prints "Error: can not write " and the /media path.
void report_write_failure(const std::string& name);

// Reads the file at /media path `name` the one way in (input_files/bounded_read.h): into
// `content`, never more than `max_bytes` + 1 bytes, never blocking on a special file.
read_refusal read_media_file(const std::string& name, size_t max_bytes, std::string* content);
