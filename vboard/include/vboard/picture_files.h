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
//   least one pair, and as many left as right pictures.
// - sbs:FILE: one 3840 x 1080 picture, grey or colour.
// Grey pictures give chroma 128. A refusal names the file and, for a wrong size, the size found.
// The size is judged from the file's header before the picture is decoded, so a file claiming a
// huge size is refused at once; PNG, JPEG and BMP files are understood (picture_header.h), any
// other file cannot be read.
#pragma once
#include <string>
#include <vector>

#include <opencv2/core.hpp>

constexpr int VB_SBS_WIDTH = 3840, VB_SBS_HEIGHT = 1080;

bool vb_load_pairs(const std::string& dir, std::vector<cv::Mat>* pictures, std::string* error);
bool vb_load_sbs(const std::string& file, std::vector<cv::Mat>* pictures, std::string* error);
