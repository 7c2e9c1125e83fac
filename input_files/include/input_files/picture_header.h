// The size of a picture file from its header alone, before anything decodes it. Pictures come
// from outside (the removable medium, the virtual board's picture files), and the image library
// allocates and decodes whatever size a header claims: a few hundred bytes can ask for gigabytes
// and minutes. Callers judge the size here and decode only pictures of a size they accept.
//
// Understood:
// - PNG: the signature, then the IHDR chunk (length 13, a correct CRC, both sides from 1 to
//   2^31 - 1).
// - JPEG: the markers from the start of the file up to the first frame header (baseline,
//   progressive, lossless or arithmetic coded); at most 256 markers before it, fill bytes
//   included, so a crafted file cannot keep the reader busy. A frame that leaves its height to
//   a later marker is not understood.
// - BMP: the file header and the bitmap header (the 12-byte core header with 16-bit sides, or
//   one of 40 bytes or more with 32-bit sides; a negative height is a top-down picture).
// Anything else has no size: empty or truncated bytes, another format.
#pragma once
#include <string>

struct picture_size_t {
    int width = 0;
    int height = 0;
};

// The width and height that the header at the start of a file's `bytes` declares; false when
// the bytes have no header understood above.
bool picture_size_of(const std::string& bytes, picture_size_t* size);
