// Pictures from files for VBOARD_SOURCE=pairs:DIR and sbs:FILE, each turned into one side-by-side
// input picture: 3840 x 1080, CV_8UC2, per pixel the luma and then its chroma byte (Cb at even
// pixels, Cr at odd ones, each of the pixel pair's mean colour), as the input's YCbCr 4:2:2 lines
// in limited-range BT.709 (input_picture.h):
//   Y  = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B)
//   Cb = 128 + 224/255 (B - Y') / 1.8556,  Cr = 128 + 224/255 (R - Y') / 1.5748
// where Y' = 0.2126 R + 0.7152 G + 0.0722 B, each rounded to the nearest step. A grey level g
// gives Y = 16 + 219 g / 255 (rounded), Cb = Cr = 128.
//
// - pairs:DIR: the files of DIR whose names begin with "left" and with "right" (the names the
//   system gives its own captures, left00.png / right00.png), each sorted by name; the k-th left
//   picture pairs with the k-th right one. Every picture must be 1920 x 1080, grey or colour; at
//   least one pair, at most VB_MAX_PAIRS, and as many left as right pictures. The pairs are held
//   in memory as input pictures (8 MiB each), so the bound holds the source's memory at 256 MiB
//   whatever the directory holds.
// - sbs:FILE: one 3840 x 1080 picture, grey or colour.
// Grey pictures give chroma 128. A refusal names the file and, for a wrong size, the size found.
// Each file is read the one way in (input_files/picture_file.h): one bounded read of a regular
// file, its size judged from its header and its structure checked before it is decoded from
// memory, so a file claiming a huge size or holding a decompression bomb is refused at once; PNG,
// JPEG and BMP files are understood, any other file cannot be read. A picture the library fails
// to decode or to hold is refused too, never an abort.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

constexpr int VB_SBS_WIDTH = 3840, VB_SBS_HEIGHT = 1080;
constexpr size_t VB_MAX_PAIRS = 32;

bool vb_load_pairs(const std::string& dir, std::vector<cv::Mat>* pictures, std::string* error);
bool vb_load_sbs(const std::string& file, std::vector<cv::Mat>* pictures, std::string* error);
