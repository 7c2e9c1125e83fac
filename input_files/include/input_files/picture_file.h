// A picture file from outside, read the one way in: one bounded read (bounded_read.h), its
// header's size judged (picture_header.h), its structure checked (picture_structure.h), then
// decoded by the image library from those bytes, and the decoded size judged again (the library
// turns a JPEG as its orientation tag says). The file is never reopened by name.
#pragma once
#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

#include "input_files/picture_header.h"

// The largest file of a width x height picture that is accepted. The largest such picture the
// library reads is a 16-bit RGBA PNG stored without compression: a filter byte and 8 bytes a
// pixel each row, (8 width + 1) height bytes. Storing it adds 5 bytes for every 65535 of the
// deflate stream and 12 for every IDAT chunk (encoders write chunks of 8 KiB or more): 1/64 more
// covers both. The file's other chunks (colour profile, text, EXIF) get 1 MiB. For the camera
// view (1920 x 1080) that is 17897672 bytes, for a side-by-side picture (3840 x 1080) 34745672.
// A JPEG or BMP of that size is smaller (a BMP holds at most 4 bytes a pixel).
size_t picture_file_max_bytes(int width, int height);

enum class picture_refusal {
    none,
    missing,
    not_regular, // a directory, FIFO, device or socket
    too_large,   // larger than picture_file_max_bytes of the size wanted
    unreadable,  // a read error, a header not understood, a structure that fails its checks,
                 // or a picture the library cannot decode
    other_size,  // by its header, or as decoded
    // The machine's state, not the file's (bounded_read.h): the caller reports the resource.
    no_descriptor,
    no_memory, // for its bytes, its checks or its decoding
};

struct picture_read_t {
    picture_refusal refusal = picture_refusal::none;
    cv::Mat picture;      // the decoded picture, when there is no refusal
    picture_size_t found; // the size found, for other_size
};

// The picture at host path `path`, which must be `want`, decoded with the library's imread
// flags `flags`.
picture_read_t read_picture_file(const std::string& path, picture_size_t want, int flags);
