// The structure of a picture file, judged on its bytes before any decoder sees them. A header
// of a size the caller accepts does not bound what follows it: a chunk may claim two gigabytes,
// compressed data may inflate to thousands of pictures, a JPEG may hold hundreds of thousands of
// empty scans, and the decoders spend minutes and gigabytes on each. Checked:
// - PNG: every chunk from the signature to IEND lies within the bytes (no length field claims
//   more than is left), and the IDAT data inflates to no more than the header's picture gives
//   (its width, height, bit depth, colour type and interlace, with a filter byte a row),
//   counted while inflating into a small buffer and given up as soon as it is past that.
// - JPEG: at most JPEG_MAX_SCANS start-of-scan markers, counted over the whole file. A scan
//   codes at least one band of coefficients of one component: the usual progressive script has
//   10 scans for a colour picture, and even one that gave each of the 64 coefficients of three
//   components a scan of its own would have 192.
// - BMP: nothing more; its decoder reads no more rows and colours than the header's size and
//   the format's palette give (the tests show it on crafted files).
#pragma once
#include <string>

constexpr int JPEG_MAX_SCANS = 256;

// True when the bytes of a PNG, JPEG or BMP file pass the checks above (false for any other
// format, and for bytes whose header is not understood). Throws std::bad_alloc when the
// inflater has no memory: the machine's state says nothing of the bytes.
bool picture_structure_sound(const std::string& bytes);
