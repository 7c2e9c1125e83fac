// Files on the removable medium. Anyone may write to the medium, so a name there may hold a link,
// a pipe or a directory planted in place of a file: the system's writes never follow a link,
// never open what already stands at a name, and never block; a picture or text that could not be
// stored completely is reported by the caller and never counted as stored. Reads are bounded
// so that a file that anyone may have put there cannot block or flood the system.
#pragma once
#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "input_files/bounded_read.h"

// Appended to a file's name for the temporary file its new content is written to first.
extern const char* const TEMPORARY_SUFFIX; // ".new"

// Writes CONTENT as the whole new file at /media path NAME: the directories on the way are opened
// without following a link, the content goes completely to a temporary file beside NAME that is
// created afresh (a leftover temporary of an interrupted write is removed first; when the name is
// still taken, by a directory or by whatever appeared there meanwhile, another is chosen), and is
// renamed over NAME. A link or pipe at NAME is replaced, never written through; a directory there
// makes the write fail. False on any failure, and then no temporary file is left behind.
bool write_file(const std::string& name, std::string_view content);
// An 8-bit picture encoded as PNG (the library's default settings). The encoder takes every such
// picture, so one that it fails on all the same throws resource_shortage_t for memory
// (resource_shortage.h).
std::vector<uchar> png_of(const cv::Mat& picture);
// Writes the encoded PNG to the /media path NAME as write_file does.
bool write_png(const std::string& name, const std::vector<uchar>& png);

// A whole file for the medium: its /media path and what it is to hold.
struct media_file_t {
    std::string name;
    std::string content;
};
// Replaces FILES as a set that stays whole at every instant, for files that are read together
// (the calibration pair). Each is written completely to its name with TEMPORARY_SUFFIX (whatever
// stood there is removed first without following it; a directory there is a failure); only when
// all are complete and no final name is a directory are they renamed over their names, in the
// given order. Until the first rename the old set is intact; after the K-th, the first K names and
// the temporaries of the rest hold the new set. SIGINT and SIGTERM that arrive during the renames
// take effect once they are done. For each file, whether it could be written: false for the ones
// that failed. When one fails before the renames, none is replaced and no temporary file is left;
// when a rename fails after others were done, the rest of the new set stays under its temporary
// names, so that a load can finish the replacement.
struct replacement_t {
    std::vector<bool> written;
    size_t renamed = 0; // how many final names hold the new content: 0 keeps the old set whole
};
replacement_t replace_files(const std::vector<media_file_t>& files);
// Completes a replacement cut short between its renames: renames the temporary file of /media
// path NAME over NAME. False when that fails.
bool finish_replacement(const std::string& name);
// Prints "Error: can not write " and the /media path.
void report_write_failure(const std::string& name);

// For tests only: called during replace_files with signals deferred, before each rename with the
// number of renames done so far, and once more after the last.
extern void (*replacement_step_hook)(size_t renamed);

// Reads the file at /media path `name` the one way in (input_files/bounded_read.h): into
// `content`, never more than `max_bytes` + 1 bytes, never blocking on a special file. A file
// that cannot be read for want of memory or descriptors throws resource_shortage_t: the
// machine's state says nothing of the file, and a caller that took it for missing could take a
// file that is there for a leftover.
read_refusal read_media_file(const std::string& name, size_t max_bytes, std::string* content);
